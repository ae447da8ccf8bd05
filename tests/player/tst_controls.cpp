// The controls bar's showing, hiding and place, the six shortcuts, the mouse
// wheel, the seek flash and the volume overlay's place.
#include "common/test_env.h"

#include "core/paths.h"
#include "ui/player/window.h"
#include "ui/widgets/seek_flash.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMediaPlayer>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int kWait = 30000;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

// Counts the wheel events that get past the application's filters to the
// widget itself.
class WheelProbe : public QObject {
public:
    int seen = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel)
            ++seen;
        return false;
    }
};

// A wheel turn delivered as the window system would: to the widget under the
// pointer, through the application's filters. True when the player used it
// (the widget never saw it).
bool send_wheel(QWidget *target, QPoint angle, QPoint pixel = QPoint())
{
    WheelProbe probe;
    target->installEventFilter(&probe);
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(pos, target->mapToGlobal(pos), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(target, &event);
    target->removeEventFilter(&probe);
    return probe.seen == 0;
}

} // namespace

namespace {

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        return false;
    }
};

} // namespace

class ControlsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoPlayer> w;

    void show_window()
    {
        w->resize(1000, 700);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
    }
    void load_playing(const QString &path)
    {
        w->load_media(path, true);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->has_loaded_media(), kWait);
    }

private slots:
    void init()
    {
        QFile::remove(settings_path());
        w = std::make_unique<VideoPlayer>();
    }
    void cleanup()
    {
        w.reset();
        QFile::remove(settings_path());
    }

    // ---- the bar ---------------------------------------------------------

    void bar_geometry_in_the_video_frame()
    {
        show_window();
        for (QSize size : {QSize(1000, 700), QSize(700, 500)}) {
            w->resize(size);
            QTRY_COMPARE(w->controls_frame->width(), w->video_frame->width() - 24);
            const QRect bar = w->controls_frame->geometry();
            const int height = std::max({w->controls_frame->sizeHint().height(),
                                         w->controls_frame->minimumSizeHint().height(), 72});
            QCOMPARE(bar, QRect(12, w->video_frame->height() - height - 12, w->video_frame->width() - 24, height));
            const int zone = std::max(bar.height() + 16, 120);
            const int zone_top = w->video_frame->height() - zone;
            QVERIFY(w->is_mouse_in_controls_zone(QPoint(5, zone_top)));
            QVERIFY(!w->is_mouse_in_controls_zone(QPoint(5, zone_top - 1)));
            // The pointer over the bar is always in the zone.
            QVERIFY(w->is_mouse_in_controls_zone(bar.topLeft()));
        }
        // A frame too small for the bar: width 0, placed at the top.
        w->video_frame->resize(20, 40);
        w->position_controls_overlay();
        QCOMPARE(w->controls_frame->x(), 12);
        QCOMPARE(w->controls_frame->y(), 0);
        QCOMPARE(w->controls_frame->width(), 0);
    }

    void bar_never_hides_without_media()
    {
        show_window();
        w->auto_hide_controls = true;
        w->hide_controls(true);
        QVERIFY(w->controls_visible);
        QVERIFY(w->controls_frame->isVisible());
    }

    // Auto-hide on: moves outside the zone start the countdown again, a move
    // into the zone shows the bar; pausing stops the hide.
    void auto_hide_on()
    {
        w->auto_hide_controls = true;
        show_window();
        load_playing(clip("long_a.mp4"));
        QVERIFY(w->controls_hide_timer->isActive());
        QCOMPARE(w->controls_hide_timer->interval(), 2000);

        QTest::mouseMove(w->video_widget, QPoint(50, 20));
        QVERIFY(w->controls_hide_timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!w->controls_visible, 10000);
        QVERIFY(!w->controls_frame->isVisible());

        // Still hidden after a move outside the zone; shown by one inside it.
        QTest::mouseMove(w->video_widget, QPoint(60, 20));
        QVERIFY(!w->controls_visible);
        QTest::mouseMove(w->video_widget, QPoint(60, w->video_widget->height() - 5));
        QVERIFY(w->controls_visible);
        QVERIFY(!w->controls_hide_timer->isActive());

        // Paused: the countdown may still run out, but the bar stays.
        w->player->pause();
        QTRY_COMPARE(w->player->playbackState(), QMediaPlayer::PausedState);
        w->controls_hide_timer->start(1);
        QTRY_VERIFY(!w->controls_hide_timer->isActive());  // it ran out
        QVERIFY(w->controls_visible);
        w->schedule_hide_controls();
        QVERIFY(!w->controls_hide_timer->isActive());
    }

    // Auto-hide off: moves do nothing, only the forced hide of the click
    // toggle hides the bar, and a forced show brings it back.
    void auto_hide_off()
    {
        show_window();
        load_playing(clip("long_a.mp4"));
        QVERIFY(!w->auto_hide_controls);
        w->schedule_hide_controls();
        QVERIFY(!w->controls_hide_timer->isActive());
        w->hide_controls();
        QVERIFY(w->controls_visible);
        w->hide_controls(true);
        QVERIFY(!w->controls_visible);
        QTest::mouseMove(w->video_widget, QPoint(60, w->video_widget->height() - 5));
        QVERIFY(!w->controls_visible);
        w->show_controls(true);
        QVERIFY(w->controls_visible);
        QVERIFY(w->controls_frame->isVisible());
    }

    void slider_value_from_pos()
    {
        show_window();
        QSlider *slider = w->position_slider;
        QCOMPARE(VideoPlayer::slider_value_from_pos(slider, QPoint(-50, 0)), 0);
        QCOMPARE(VideoPlayer::slider_value_from_pos(slider, QPoint(slider->width() + 50, 0)), 1000);
        const int middle = VideoPlayer::slider_value_from_pos(slider, QPoint(slider->width() / 2, 0));
        QVERIFY2(std::abs(middle - 500) <= 20, qPrintable(QString::number(middle)));
        slider->setInvertedAppearance(true);
        QCOMPARE(VideoPlayer::slider_value_from_pos(slider, QPoint(-50, 0)), 1000);
        slider->setInvertedAppearance(false);
    }

    // ---- shortcuts and wheel ------------------------------------------------

    void six_shortcuts()
    {
        QTemporaryDir dir;
        for (const char *name : {"1.mp4", "2.mp4", "3.mp4"})
            QVERIFY(QFile::copy(clip("long_a.mp4"), QDir(dir.path()).filePath(name)));
        show_window();

        // Without media: Left and Right do nothing.
        QTest::keyClick(w.get(), Qt::Key_Right);
        QVERIFY(!w->seek_flash_pending_value);

        load_playing(QDir(dir.path()).filePath("2.mp4"));
        QCOMPARE(w->playlist_index, 1);
        QTest::keyClick(w.get(), Qt::Key_Right);
        QCOMPARE(w->seek_flash_pending_value, std::optional<int>(10));
        w->seek_step_seconds = 5;  // read at every press
        QTest::keyClick(w.get(), Qt::Key_Left);
        QCOMPARE(w->seek_flash_pending_value, std::optional<int>(-5));

        const int volume = w->volume_slider->value();
        QTest::keyClick(w.get(), Qt::Key_Down);
        QCOMPARE(w->volume_slider->value(), volume - 5);
        QTest::keyClick(w.get(), Qt::Key_Up);
        QCOMPARE(w->volume_slider->value(), volume);

        // The entry's path is looked at off the window's thread first.
        QTest::keyClick(w.get(), Qt::Key_Right, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w->playlist_index, 2, kWait);
        QTest::keyClick(w.get(), Qt::Key_Right, Qt::ControlModifier);  // no wrap
        QCOMPARE(w->_path_wait.job, quint64(0));
        QCOMPARE(w->playlist_index, 2);
        QTest::keyClick(w.get(), Qt::Key_Left, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w->playlist_index, 1, kWait);

        for (QAction *a : {w->seek_back_action, w->seek_forward_action, w->playlist_previous_action,
                           w->playlist_next_action, w->volume_up_action, w->volume_down_action}) {
            QVERIFY(a);
            QVERIFY(a->text().isEmpty());
            QVERIFY(w->actions().contains(a));
        }
        QCOMPARE(w->playlist_next_action->shortcut(), QKeySequence(Qt::ControlModifier | Qt::Key_Right));
    }

    void wheel_steps_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("steps");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("60") << 60 << 1;
        QTest::newRow("-60") << -60 << -1;
        QTest::newRow("119") << 119 << 1;
        QTest::newRow("120") << 120 << 1;
        QTest::newRow("239") << 239 << 1;
        QTest::newRow("240") << 240 << 2;
        QTest::newRow("-250") << -250 << -2;
        QTest::newRow("360") << 360 << 3;
    }
    void wheel_steps()
    {
        QFETCH(int, delta);
        QFETCH(int, steps);
        QCOMPARE(VideoPlayer::wheel_steps(delta), steps);
    }

    // What a wheel turn does, with and without loaded media.
    void wheel_turns_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("volume_change");
        QTest::addColumn<int>("flash");  // the seek, 0 for none
        QTest::addColumn<bool>("used");
        QTest::newRow("up a notch") << QPoint(0, 120) << QPoint() << false << 5 << 0 << true;
        QTest::newRow("down three") << QPoint(0, -360) << QPoint() << false << -15 << 0 << true;
        QTest::newRow("partial notch") << QPoint(0, 30) << QPoint() << false << 5 << 0 << true;
        QTest::newRow("mostly vertical") << QPoint(-30, 100) << QPoint() << false << 5 << 0 << true;
        QTest::newRow("right: back") << QPoint(120, 0) << QPoint() << true << 0 << -10 << true;
        QTest::newRow("left two: forward") << QPoint(-240, 0) << QPoint() << true << 0 << 20 << true;
        QTest::newRow("tie is sideways") << QPoint(120, 120) << QPoint() << true << 0 << -10 << true;
        QTest::newRow("sideways, no media") << QPoint(120, 0) << QPoint() << false << 0 << 0 << false;
        QTest::newRow("pixels when no angle") << QPoint() << QPoint(5, 0) << true << 0 << -10 << true;
        QTest::newRow("nothing") << QPoint() << QPoint() << true << 0 << 0 << false;
    }
    void wheel_turns()
    {
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixel);
        QFETCH(bool, loaded);
        QFETCH(int, volume_change);
        QFETCH(int, flash);
        QFETCH(bool, used);
        show_window();
        if (loaded)
            load_playing(clip("long_a.mp4"));
        w->volume_slider->setValue(50);
        QCOMPARE(send_wheel(w->video_frame, angle, pixel), used);
        QCOMPARE(w->volume_slider->value(), 50 + volume_change);
        QCOMPARE(w->seek_flash_pending_value.value_or(0), flash);
    }

    // At the volume limit a vertical turn is not used: the widget under the
    // pointer gets it.
    void wheel_at_the_limit_reaches_the_widget()
    {
        show_window();
        w->volume_slider->setValue(100);
        QVERIFY(!send_wheel(w->video_frame, QPoint(0, 120)));
        QCOMPARE(w->volume_slider->value(), 100);
    }

    // ---- seek flash and volume overlay ----------------------------------------

    void seek_flash_rounding_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("shown");  // 0: nothing
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("0.4") << 0.4 << 0;
        QTest::newRow("0.5 to even 0") << 0.5 << 0;
        QTest::newRow("0.6") << 0.6 << 1;
        QTest::newRow("1.5") << 1.5 << 2;
        QTest::newRow("2.5 to even 2") << 2.5 << 2;
        QTest::newRow("-2.5") << -2.5 << -2;
        QTest::newRow("-10") << -10.0 << -10;
    }
    void seek_flash_rounding()
    {
        QFETCH(double, seconds);
        QFETCH(int, shown);
        w->show_seek_flash(seconds);
        QCOMPARE(w->seek_flash_pending_value.value_or(0), shown);
        QCOMPARE(w->seek_flash_show_timer->isActive(), shown != 0);
    }

    // A burst folds into one flash of the last step, 60 ms after the last
    // call; a zero step leaves a waiting flash alone; a cancel stops it.
    void seek_flash_timing()
    {
        show_window();
        QCOMPARE(w->seek_flash_show_timer->interval(), 60);
        QSignalSpy started(w->seek_flash_anim, &QAbstractAnimation::stateChanged);
        ShowCounter shows(w->seek_flash_overlay);
        w->show_seek_flash(10);
        w->show_seek_flash(10);
        w->show_seek_flash(-5);
        w->show_seek_flash(0.2);
        QCOMPARE(w->seek_flash_pending_value, std::optional<int>(-5));
        QVERIFY(!w->seek_flash_overlay->isVisible());
        // Counted as they happen: on a busy machine the short animation can
        // start and end between two looks at it.
        QTRY_VERIFY(std::any_of(started.cbegin(), started.cend(), [](const QList<QVariant> &args) {
            return args.at(0).value<QAbstractAnimation::State>() == QAbstractAnimation::Running;
        }));
        QCOMPARE(w->seek_flash_overlay->geometry(), w->video_frame->rect());
        QTRY_VERIFY(shows.count > 0);
        QTRY_VERIFY(!w->seek_flash_pending_value);
        QVERIFY(!w->seek_flash_overlay->isVisible());

        w->show_seek_flash(10);
        w->hide_seek_flash();
        QVERIFY(!w->seek_flash_show_timer->isActive());
        w->start_seek_flash_animation();
        QCOMPARE(w->seek_flash_anim->state(), QAbstractAnimation::Stopped);
        QVERIFY(!w->seek_flash_overlay->isVisible());
    }

    void volume_overlay_place_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("overlay");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("centred, 38% down") << QSize(800, 450) << QSize(200, 60) << QPoint(300, 141);
        QTest::newRow("odd width") << QSize(801, 450) << QSize(200, 60) << QPoint(300, 141);
        QTest::newRow("larger than the frame") << QSize(100, 50) << QSize(200, 60) << QPoint(0, 0);
    }
    void volume_overlay_place()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, overlay);
        QFETCH(QPoint, place);
        w->video_frame->setFixedSize(frame);
        w->volume_overlay->setFixedSize(overlay);
        w->position_volume_overlay();
        QCOMPARE(w->volume_overlay->pos(), place);
    }
};

LUMORA_TEST_MAIN(ControlsTest)
#include "tst_controls.moc"
