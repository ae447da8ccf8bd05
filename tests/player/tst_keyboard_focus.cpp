// The player window for a keyboard user: Tab walks the controls bar and the
// control with the focus shows it in both looks; where no control shows the
// focus (at the start, after a click) Space plays and pauses.
#include "common/tab_focus.h"
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/paths.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <QAbstractButton>
#include <QFrame>
#include <QMediaPlayer>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// The waits here follow a load: they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

} // namespace

class KeyboardFocusTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<VideoPlayer> w;

    void load_paused(const QString &name)
    {
        w->load_media(clip(name), false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
    }
    QMediaPlayer::PlaybackState state() const { return w->player->playbackState(); }
    // Space through the platform window, and the state it leads to.
    void space_toggles()
    {
        const bool was_playing = state() == QMediaPlayer::PlayingState;
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(state(), was_playing ? QMediaPlayer::PausedState : QMediaPlayer::PlayingState, kWait);
    }
    // A point of `widget` in the coordinates of the window.
    QPoint in_window(QWidget *widget, QPoint point) const { return widget->mapTo(w.get(), point); }

private slots:
    void init()
    {
        QFile::remove(settings_path());
        w = std::make_unique<VideoPlayer>();
        w->resize(1000, 640);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    void cleanup() { w.reset(); }

    void tab_shows_every_stop_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    // Tab reaches the bar's buttons and sliders, and each one looks
    // different with the focus than without it.
    void tab_shows_every_stop()
    {
        QFETCH(QString, theme);
        w->apply_theme(theme);
        load_paused("clip_a.mp4");
        const QList<QWidget *> stops = lumora_test::tab_stops(w.get());
        for (QWidget *control : std::initializer_list<QWidget *>{w->open_button, w->play_button, w->volume_button,
                                                                 w->position_slider, w->volume_slider})
            QVERIFY2(stops.contains(control), lumora_test::describe(control));
        for (QWidget *stop : stops) {
            QVERIFY2(stop->isVisible(), lumora_test::describe(stop));
            QVERIFY2(lumora_test::shows_focus(stop, w.get()), lumora_test::describe(stop));
        }
    }

    // Before any Tab no control holds the focus: Space plays and pauses.
    void space_plays_at_the_start()
    {
        load_paused("clip_a.mp4");
        QWidget *focus = QApplication::focusWidget();
        QVERIFY2(!focus || focus == w.get(), focus ? lumora_test::describe(focus).constData() : "");
        space_toggles();
        space_toggles();
    }

    // A click on a button or slider of the bar leaves it without the focus,
    // so the mouse look stays as it was and Space plays and pauses after it.
    void a_click_leaves_no_focus_behind()
    {
        load_paused("clip_a.mp4");
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, in_window(w->play_button, w->play_button->rect().center()));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QMediaPlayer::PlayingState, kWait);
        QVERIFY(!w->play_button->hasFocus());
        space_toggles();
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, in_window(w->volume_button, w->volume_button->rect().center()));
        QVERIFY(!w->volume_button->hasFocus());
        space_toggles();
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, in_window(w->volume_slider, w->volume_slider->rect().center()));
        QVERIFY(!w->volume_slider->hasFocus());
        space_toggles();
    }

    // After Tab has put the focus on a button, a click on the video takes
    // it back to the window: Space plays and pauses again, it does not
    // press the button.
    void a_click_on_the_video_takes_the_focus_back()
    {
        load_paused("clip_a.mp4");
        w->click_toggle_controls = false;
        QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused && focused != w.get());
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, in_window(w->video_widget, QPoint(60, 60)));
        QTRY_VERIFY(!focused->hasFocus());
        space_toggles();
        space_toggles();
    }
};

LUMORA_TEST_MAIN(KeyboardFocusTest)
#include "tst_keyboard_focus.moc"
