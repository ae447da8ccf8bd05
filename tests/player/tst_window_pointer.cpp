// The pointer as the platform hands it to the window: every event enters
// through the native window, where Qt keeps its own mouse grab, before it
// reaches a widget. A click action or a drag of the window must leave that
// grab to Qt, so hover, Enter and the slider's moves keep working afterwards,
// and a press whose release is lost to a modal dialog must act on nothing
// later.
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QMediaPlayer>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using lumora_test::clip;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

// Counts the events of some types that reach one widget (after the window's
// application-wide filter let them through).
class EventCounter : public QObject {
public:
    explicit EventCounter(QObject *target) : QObject(target) { target->installEventFilter(this); }
    int count(QEvent::Type type) const { return counts.value(type); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        counts[event->type()] += 1;
        return false;
    }

private:
    QHash<QEvent::Type, int> counts;
};

} // namespace

class WindowPointerTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    QStringList modals;                    // class names of the modal dialogs that opened (each rejected)
    std::function<void(QWidget *)> on_modal;  // runs inside the first modal dialog, before it is rejected

    QWidget *video_page() const { return w->video_stack->currentWidget(); }

    void load_paused(const QString &name)
    {
        w->load_media(clip(name), false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
    }

private slots:
    void init()
    {
        QFile::remove(settings_path());
        modals.clear();
        on_modal = nullptr;
        modal_watch.start([this](QWidget *modal) {
            modals << modal->metaObject()->className();
            if (auto act = std::exchange(on_modal, nullptr))
                act(modal);
            lumora_test::dismiss(modal);
        });
        QVERIFY(open_window(QSize(1000, 640)));
        QVERIFY(handle());
    }

    void cleanup() { close_all(); }

    // After a click action or a drag of the window, moving over the position
    // slider reaches the slider (its time tip and preview follow the pointer)
    // and moving over a button enters it (hover and tool tip).
    void hover_after_click_actions_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("two clicks toggle the bar twice") << "two clicks";
        QTest::newRow("a double click toggles play") << "double click";
        QTest::newRow("a drag moves the window") << "drag";
        QTest::newRow("clicks without a click action") << "clicks, action off";
    }
    void hover_after_click_actions()
    {
        QFETCH(QString, gesture);
        load_paused("clip_a.mp4");
        QVERIFY(w->controls_visible);
        const QPoint p = centre_of(video_page()) - QPoint(0, 100);

        if (gesture == "two clicks" || gesture == "clicks, action off") {
            w->click_toggle_controls = gesture == "two clicks";
            QTest::mouseClick(handle(), Qt::LeftButton, {}, p);
            QCOMPARE(w->controls_visible, gesture != "two clicks");
            QTest::mouseClick(handle(), Qt::LeftButton, {}, p + QPoint(30, 0));
            QVERIFY(w->controls_visible);
        } else if (gesture == "double click") {
            QTest::mouseDClick(handle(), Qt::LeftButton, {}, p);
            QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
            w->toggle_play();
            w->show_controls(true);
        } else {
            const QPoint start = w->frameGeometry().topLeft();
            const QPoint shift(w->_window_drag_threshold + 10, 3);
            QTest::mousePress(handle(), Qt::LeftButton, {}, p);
            QTest::mouseMove(handle(), p + shift);
            QTRY_VERIFY(w->frameGeometry().topLeft() != start);
            // The window moved under the pointer: the pointer is back over
            // the press's spot of the window.
            QTest::mouseRelease(handle(), Qt::LeftButton, {}, p);
            QVERIFY(w->controls_visible);
        }
        QVERIFY(w->controls_visible);
        QVERIFY(w->position_slider->isVisible() && w->play_button->isVisible());

        auto *slider = new EventCounter(w->position_slider);
        auto *button = new EventCounter(w->play_button);
        QTest::mouseMove(handle(), centre_of(w->position_slider) - QPoint(40, 0));
        QTest::mouseMove(handle(), centre_of(w->position_slider));
        QTest::mouseMove(handle(), centre_of(w->position_slider) + QPoint(40, 0));
        QVERIFY2(slider->count(QEvent::MouseMove) >= 2,
                 qPrintable(QStringLiteral("slider got %1 moves").arg(slider->count(QEvent::MouseMove))));
        QVERIFY(slider->count(QEvent::Enter) >= 1);

        QTest::mouseMove(handle(), centre_of(w->play_button));
        QTest::mouseMove(handle(), centre_of(w->play_button) + QPoint(1, 1));
        QCOMPARE(button->count(QEvent::Enter), 1);
        QVERIFY(w->play_button->underMouse());
        QVERIFY(slider->count(QEvent::Leave) >= 1);

        // The button still takes a click of its own.
        QSignalSpy clicked(w->play_button, &QAbstractButton::clicked);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(w->play_button));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(modals, QStringList());
    }

    // A left press on the video is held while a modal dialog opens; its
    // release then lands in the dialog, or on the blocked window where Qt
    // drops it. Neither that release nor a later click in the window runs the
    // press's click action or moves the window: a button of the window clicked
    // afterwards gets its own click.
    void press_before_modal_dialog_is_dropped_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("release");
        for (const bool loaded : {false, true}) {
            for (const char *release : {"in the dialog", "after a move in the dialog", "on the blocked window"}) {
                QTest::addRow("%s, released %s", loaded ? "file loaded: a modal dialog" : "nothing loaded: Space opens the chooser",
                              release)
                    << loaded << QString::fromLatin1(release);
            }
        }
    }
    void press_before_modal_dialog_is_dropped()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, release);
        if (loaded)
            load_paused("clip_a.mp4");
        const QPoint p = centre_of(video_page()) - QPoint(0, 100);
        const QPoint start = w->frameGeometry().topLeft();
        const bool bar_before = w->controls_visible;

        bool released = false;
        on_modal = [&](QWidget *dialog) {
            QVERIFY(dialog->windowHandle());
            const QPoint inside = dialog->rect().center();
            if (release == "on the blocked window") {
                QTest::mouseRelease(handle(), Qt::LeftButton, {}, p);
            } else {
                if (release == "after a move in the dialog")
                    QTest::mouseMove(dialog->windowHandle(), inside + QPoint(w->_window_drag_threshold + 5, 0));
                QTest::mouseRelease(dialog->windowHandle(), Qt::LeftButton, {}, inside);
            }
            released = true;
        };
        QTest::mousePress(handle(), Qt::LeftButton, {}, p);
        if (loaded) {
            QDialog dialog(w.get());
            dialog.resize(300, 200);
            dialog.setModal(true);
            dialog.exec();
        } else {
            QTest::keyClick(handle(), Qt::Key_Space);
        }
        QVERIFY(released);
        QCOMPARE(modals.size(), 1);  // the release opened no second chooser
        QCOMPARE(w->controls_visible, bar_before);
        QCOMPARE(w->frameGeometry().topLeft(), start);

        // Back in the window: a click on a button is the button's alone.
        QSignalSpy clicked(w->volume_button, &QAbstractButton::clicked);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(w->volume_button));
        QCOMPARE(clicked.count(), 1);
        QTest::qWait(100);
        QCOMPARE(modals.size(), 1);
        QCOMPARE(w->controls_visible, bar_before);
        QCOMPARE(w->frameGeometry().topLeft(), start);
    }

    // A right press while the left is held opens the window menu, which then
    // takes the left release: the left press's click action is void.
    void press_released_in_the_window_menu_is_dropped()
    {
        load_paused("clip_a.mp4");
        const QPoint p = centre_of(video_page()) - QPoint(0, 100);
        QTest::mousePress(handle(), Qt::LeftButton, {}, p);
        QTest::mousePress(handle(), Qt::RightButton, Qt::NoModifier, p);
        QTRY_VERIFY(w->context_menu->isVisible());
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, p);
        QTest::mouseRelease(handle(), Qt::RightButton, {}, p);
        w->context_menu->close();
        QTRY_VERIFY(!w->context_menu->isVisible());
        QVERIFY(w->controls_visible);

        QSignalSpy clicked(w->volume_button, &QAbstractButton::clicked);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(w->volume_button));
        QCOMPARE(clicked.count(), 1);
        QVERIFY(w->controls_visible);
        QCOMPARE(modals, QStringList());
    }
};

LUMORA_TEST_MAIN(WindowPointerTest)
#include "tst_window_pointer.moc"
