// The window's own mouse and keyboard rules, driven by real events: the
// application-wide filter (one physical event acts once), dragging the window
// versus a click, the docked panel's hover strip and resize handle, and the
// window's close, minimise, resize and always-on-top handling.
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMenu>
#include <QSlider>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using lumora_test::clip;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

Json file_value(const char *key)
{
    const Settings s = load_settings();
    return s.contains(key) ? s[key] : Json();
}

// A window on a desktop that has a notification area.
class TrayWindow : public VideoPlayer {
public:
    bool _notification_area_present() const override { return true; }
};

} // namespace

class WindowRulesTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    QStringList modals;  // class names of the modal dialogs that opened (each rejected)
    QList<QWindow *> modal_parents;  // the window each of them was opened over

    void show_window(VideoPlayer *window) { QVERIFY(open_window(QSize(1000, 640), window)); }
    // Loads a clip paused and waits until it is ready.
    void load_paused(const QString &name)
    {
        w->load_media(clip(name), false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
    }
    void play(const QString &name)
    {
        w->load_media(clip(name), true);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->playbackState() == QMediaPlayer::PlayingState && w->player->position() > 300,
                                 kWait);
    }
    // A point of video_frame, in the coordinates of `target`.
    QPoint frame_point(QWidget *target, int x, int y) const { return target->mapFrom(w->video_frame, QPoint(x, y)); }
    QWidget *video_page() const { return w->video_stack->currentWidget(); }

    // The eventFilter answer for a synthetic event, when a test must know
    // whether the window consumed it.
    bool consumed(QObject *target, QEvent *event) { return w->eventFilter(target, event); }

private slots:
    void init()
    {
        QFile::remove(settings_path());
        modals.clear();
        modal_parents.clear();
        modal_watch.start([this](QWidget *modal) {
            modals << modal->metaObject()->className();
            modal_parents << (modal->windowHandle() ? modal->windowHandle()->transientParent() : nullptr);
            lumora_test::dismiss(modal);
        });
        show_window(new VideoPlayer);
    }

    void cleanup() { close_all(); }

    // ---- the filter: one physical event acts once ---------------------------

    // Back and Forward seek by one step, with a file loaded; without one they
    // are let through and nothing opens.
    void side_buttons_seek_once()
    {
        QTest::mouseClick(video_page(), Qt::BackButton, {}, QPoint(50, 50));
        QTest::mouseClick(video_page(), Qt::ForwardButton, {}, QPoint(50, 50));
        QVERIFY(modals.isEmpty());

        load_paused("long_a.mp4");
        w->player->setPosition(12000);
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(w->player->position() - 12000) < 300, kWait);
        QTest::mouseClick(w->video_widget, Qt::BackButton, {}, QPoint(50, 50));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(w->player->position() - 2000) < 300, kWait);
        QTest::mouseClick(w->video_widget, Qt::ForwardButton, {}, QPoint(50, 50));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(w->player->position() - 12000) < 300, kWait);
        // A side button on a control of the bar seeks as well.
        QTest::mouseClick(w->play_button, Qt::ForwardButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > 19000, kWait);
        QCOMPARE(w->player->playbackState(), QMediaPlayer::PausedState);
    }

    // Each press on the time label moves the display on by one and saves it.
    void time_label_cycles_once_per_press()
    {
        QCOMPARE(w->time_display_mode, 0);
        for (int expected : {1, 2, 3, 0}) {
            QTest::mouseClick(w->time_label, Qt::LeftButton);
            QCOMPARE(w->time_display_mode, expected);
            QCOMPARE(file_value("time_display_mode"), Json(expected));
        }
    }

    // The label keeps one width through all its modes, so two clicks on the
    // same spot both land on it, never on the slider's moved end.
    void time_label_keeps_its_width()
    {
        for (const char *name : {"clip_a.mp4", "long_a.mp4"}) {
            load_paused(QString::fromLatin1(name));
            QTRY_VERIFY(w->time_label->isVisible());
            const QPoint spot = w->time_label->mapTo(w.get(), w->time_label->rect().center());
            const int width = w->time_label->width();
            const int slider_end = w->position_slider->geometry().right();
            for (int press = 1; press <= 4; ++press) {
                const int before = w->time_display_mode;
                QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, spot);
                QCOMPARE(w->time_display_mode, (before + 1) % 4);
                QTRY_COMPARE(w->time_label->width(), width);
                QCOMPARE(w->position_slider->geometry().right(), slider_end);
                QVERIFY(w->time_label->width() >= w->time_label->sizeHint().width());
            }
        }
    }

    // The middle button toggles full screen once per press, on the video
    // area only, and only while the option is on.
    void middle_press_toggles_full_screen()
    {
        QTest::mouseClick(video_page(), Qt::MiddleButton, {}, QPoint(40, 40));
        QTRY_VERIFY(w->isFullScreen());
        QTest::mouseClick(video_page(), Qt::MiddleButton, {}, QPoint(40, 40));
        QTRY_VERIFY(!w->isFullScreen());
        w->middle_click_fullscreen = false;
        QTest::mouseClick(video_page(), Qt::MiddleButton, {}, QPoint(40, 40));
        QTest::qWait(50);
        QVERIFY(!w->isFullScreen());
    }

    // A double click on the video toggles play and pause once.
    void double_click_toggles_play_once()
    {
        load_paused("clip_a.mp4");
        QTest::mouseDClick(w->video_widget, Qt::LeftButton, {}, QPoint(60, 60));
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
        QTest::mouseDClick(w->video_widget, Qt::LeftButton, {}, QPoint(60, 60));
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
        QVERIFY(modals.isEmpty());
    }

    // The right button opens the window menu anywhere in the window but on
    // the docked panel, whose widgets get the press.
    void right_press_opens_the_menu()
    {
        QTest::mouseClick(video_page(), Qt::RightButton, {}, QPoint(30, 30));
        QTRY_VERIFY(w->context_menu->isVisible());
        w->context_menu->hide();
        QTest::mouseClick(w->play_button, Qt::RightButton);
        QTRY_VERIFY(w->context_menu->isVisible());
        w->context_menu->hide();

        w->set_docked_playlist_visible(true);
        QTest::mouseClick(w->docked_playlist_list->viewport(), Qt::RightButton, {}, QPoint(20, 20));
        QTest::qWait(50);
        QVERIFY(!w->context_menu->isVisible());
    }

    // A click on the video toggles the controls bar at the release, once; a
    // click inside the bar never does.
    void click_toggles_controls_at_release()
    {
        load_paused("clip_a.mp4");
        QVERIFY(w->controls_visible);
        QTest::mousePress(w->video_widget, Qt::LeftButton, {}, QPoint(80, 80));
        QVERIFY(w->controls_visible);
        QTest::mouseRelease(w->video_widget, Qt::LeftButton, {}, QPoint(80, 80));
        QVERIFY(!w->controls_visible);
        QTest::mouseClick(w->video_widget, Qt::LeftButton, {}, QPoint(90, 80));
        QVERIFY(w->controls_visible);
        QTest::mouseClick(w->controls_frame, Qt::LeftButton, {}, QPoint(4, 4));
        QVERIFY(w->controls_visible);

        w->click_toggle_controls = false;
        QTest::mouseClick(w->video_widget, Qt::LeftButton, {}, QPoint(90, 80));
        QVERIFY(w->controls_visible);
        QVERIFY(modals.isEmpty());
    }

    // Travel of the threshold (Manhattan length) drags the window and runs no
    // click action; one pixel less is still a click.
    void drag_versus_click_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("file loaded") << true;
        QTest::newRow("nothing loaded") << false;
    }
    void drag_versus_click()
    {
        QFETCH(bool, loaded);
        if (loaded)
            load_paused("clip_a.mp4");
        QWidget *page = video_page();
        const int t = w->_window_drag_threshold;
        QVERIFY(t >= 4);
        const QPoint start = w->frameGeometry().topLeft();
        const QPoint p(100, 100);

        // Below the threshold: nothing moves and the click action runs.
        QTest::mousePress(page, Qt::LeftButton, {}, p);
        QTest::mouseMove(page, p + QPoint(t - 2, 1));
        QCOMPARE(w->frameGeometry().topLeft(), start);
        QTest::mouseRelease(page, Qt::LeftButton, {}, p + QPoint(t - 2, 1));
        if (loaded) {
            QVERIFY(!w->controls_visible);
            w->show_controls(true);
        } else {
            QTRY_COMPARE(modals.size(), 1);  // the file chooser
        }

        // At the threshold: the window follows the pointer; no click action.
        QTest::mousePress(page, Qt::LeftButton, {}, p);
        QTest::mouseMove(page, p + QPoint(t - 1, 1));
        QTRY_COMPARE(w->frameGeometry().topLeft(), start + QPoint(t - 1, 1));
        QTest::mouseRelease(page, Qt::LeftButton, {}, p);
        QTest::qWait(100);
        QVERIFY(w->controls_visible);
        QCOMPARE(modals.size(), loaded ? 0 : 1);
        QVERIFY(!w->_window_drag_offset && !w->_window_drag_active);
    }

    // Presses on controls and on anything inside them record no drag.
    void blocked_widgets_record_no_press_data()
    {
        QTest::addColumn<QString>("target");
        for (const char *name : {"play button", "time label", "position slider", "volume slider", "pin button",
                                 "resize handle", "list viewport", "tab bar", "disabled frame", "selectable label"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void blocked_widgets_record_no_press()
    {
        QFETCH(QString, target);
        w->set_docked_playlist_visible(true);
        QWidget *widget = nullptr;
        if (target == "play button")
            widget = w->play_button;
        else if (target == "time label")
            widget = w->time_label;
        else if (target == "position slider")
            widget = w->position_slider;
        else if (target == "volume slider")
            widget = w->volume_slider;
        else if (target == "pin button")
            widget = w->docked_playlist_pin_button;
        else if (target == "resize handle")
            widget = w->docked_playlist_resize_handle;
        else if (target == "list viewport")
            widget = w->docked_playlist_list->viewport();
        else if (target == "tab bar")
            widget = w->docked_media_tabs->findChild<QTabBar *>();
        else if (target == "disabled frame") {
            auto *inner = new QFrame(w->video_frame);
            inner->setGeometry(20, 20, 60, 60);
            inner->setEnabled(false);
            inner->show();
            widget = inner;
        } else {
            auto *label = new QLabel(QStringLiteral("text"), w->video_frame);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setGeometry(20, 20, 60, 30);
            label->show();
            widget = label;
        }
        QVERIFY(widget && widget->isVisible());
        QVERIFY(!w->_can_drag_window_from(widget));
        // Qt hands a press on a disabled widget on to its parent, which may
        // drag; every other press is taken by the widget itself.
        if (target != "disabled frame") {
            QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(3, 3));
            QVERIFY(!w->_window_drag_offset);
            QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(3, 3));
        }
        // The plain frames of the bar and the panel can drag the window.
        QVERIFY(w->_can_drag_window_from(w->controls_frame));
        QVERIFY(w->_can_drag_window_from(w->docked_playlist_panel));
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        QVERIFY(!w->_can_drag_window_from(w->controls_frame));
    }

    // ---- keys and wheel -----------------------------------------------------

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("volume_after");
        QTest::newRow("left, nothing loaded") << int(Qt::Key_Left) << 0 << 50 << true << 50;
        QTest::newRow("right, nothing loaded") << int(Qt::Key_Right) << 0 << 50 << true << 50;
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << 50 << true << 55;
        QTest::newRow("down") << int(Qt::Key_Down) << 0 << 50 << true << 45;
        QTest::newRow("up at 100") << int(Qt::Key_Up) << 0 << 100 << false << 100;
        QTest::newRow("down at 0") << int(Qt::Key_Down) << 0 << 0 << false << 0;
        QTest::newRow("keypad up") << int(Qt::Key_Up) << int(Qt::KeypadModifier) << 50 << false << 50;
        QTest::newRow("ctrl up") << int(Qt::Key_Up) << int(Qt::ControlModifier) << 50 << false << 50;
        QTest::newRow("ctrl space") << int(Qt::Key_Space) << int(Qt::ControlModifier) << 50 << false << 50;
        QTest::newRow("other key") << int(Qt::Key_A) << 0 << 50 << false << 50;
    }
    // The window's key handler, fed with real key events (no shortcut in the
    // way): which keys it takes, with which modifiers.
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, volume);
        QFETCH(bool, accepted);
        QFETCH(int, volume_after);
        w->volume_slider->setValue(volume);
        // The application-wide arrow shortcuts would take these keys first.
        for (QAction *shortcut : {w->seek_back_action, w->seek_forward_action, w->volume_up_action,
                                  w->volume_down_action})
            shortcut->setEnabled(false);
        QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QApplication::sendEvent(w.get(), &event);
        QCOMPARE(event.isAccepted(), accepted);
        QCOMPARE(w->volume_slider->value(), volume_after);
        QVERIFY(modals.isEmpty());
    }

    // Space plays and pauses, and with nothing loaded opens the file chooser.
    void space_key()
    {
        w->activateWindow();
        QTest::keyClick(w.get(), Qt::Key_Space);
        QTRY_COMPARE(modals, QStringList{QStringLiteral("QFileDialog")});
        load_paused("clip_a.mp4");
        QTest::keyClick(w.get(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
        QTest::keyClick(w.get(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
    }

    // A vertical wheel turn over the docked list changes the volume like
    // anywhere in the window; at 100 an upward turn goes to the list. A
    // horizontal turn without a file is not taken.
    void wheel_over_the_docked_list()
    {
        w->set_docked_playlist_visible(true);
        QWidget *viewport = w->docked_playlist_list->viewport();
        w->volume_slider->setValue(50);
        auto wheel = [&](QPoint angle) {
            const QPointF local(20, 20);
            return QWheelEvent(local, viewport->mapToGlobal(local), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
        };
        QWheelEvent up = wheel(QPoint(0, 120));
        QApplication::sendEvent(viewport, &up);
        QCOMPARE(w->volume_slider->value(), 55);
        QCOMPARE(file_value("volume_level"), Json(55));
        w->volume_slider->setValue(100);
        QWheelEvent at_top = wheel(QPoint(0, 120));
        QVERIFY(!consumed(viewport, &at_top));
        QWheelEvent sideways = wheel(QPoint(-240, 0));
        QVERIFY(!consumed(viewport, &sideways));
        QCOMPARE(w->volume_slider->value(), 100);
    }

    // ---- docked panel: hover strip and resize handle ----------------------

    // The strip is the host's rightmost 18 columns; leaving a hover-shown
    // panel hides it 2 s after the first move outside, unless the pointer
    // comes back.
    void hover_strip()
    {
        QFrame *panel = w->docked_playlist_panel;
        const int width = w->video_frame->width();
        QWidget *page = video_page();
        QTest::mouseMove(page, frame_point(page, width - 1, 300));
        QVERIFY(panel->isHidden());  // the option is off

        w->playlist_hover_open = true;
        QTest::mouseMove(page, frame_point(page, width - 19, 300));
        QVERIFY(panel->isHidden());
        QTest::mouseMove(page, frame_point(page, width - 18, 300));
        QVERIFY(!panel->isHidden());
        QVERIFY(w->docked_playlist_auto_visible);
        QVERIFY(!w->playlist_hide_timer->isActive());

        QTest::mouseMove(page, frame_point(page, 40, 300));
        QVERIFY(w->playlist_hide_timer->isActive());
        const int remaining = w->playlist_hide_timer->remainingTime();
        QTest::qWait(30);
        QTest::mouseMove(page, frame_point(page, 45, 300));
        QVERIFY(w->playlist_hide_timer->remainingTime() < remaining);  // counted from the first move out
        QTest::mouseMove(w->docked_playlist_list->viewport(), QPoint(30, 30));
        QVERIFY(!w->playlist_hide_timer->isActive());
        QTest::mouseMove(page, frame_point(page, 40, 300));
        QVERIFY(w->playlist_hide_timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(panel->isHidden(), 10000);
        QVERIFY(!w->playlist_button->isChecked());

        // A panel opened by the button never hides by itself.
        w->toggle_docked_playlist();
        QTest::mouseMove(page, frame_point(page, width - 5, 300));
        QTest::mouseMove(page, frame_point(page, 40, 300));
        QVERIFY(!w->playlist_hide_timer->isActive());
        QVERIFY(!w->docked_playlist_auto_visible);
    }

    // Dragging the handle left widens the panel, right narrows it, within
    // 360 px and the host's width less 48 px (at most 620); the width is
    // saved only at the release, wherever that happens.
    void resize_handle()
    {
        w->toggle_docked_playlist();
        QFrame *handle = w->docked_playlist_resize_handle;
        QCOMPARE(w->playlist_panel_width, 430);
        const int largest = std::max(360, std::min(620, w->video_frame->width() - 48));
        // The handle moves with the panel's left edge: the pointer is placed
        // in the video frame's coordinates, which stay put.
        const QPoint p = handle->mapTo(w->video_frame, QPoint(5, 100));
        // Qt sends the moves of a drag to the pressed widget, the handle.
        auto to_handle = [&](QPoint frame_point) { return handle->mapFrom(w->video_frame, frame_point); };

        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 100));
        QVERIFY(w->_playlist_resize_active);
        QTest::mouseMove(handle, to_handle(p - QPoint(100, 0)));
        QCOMPARE(w->playlist_panel_width, std::min(largest, 530));
        QCOMPARE(w->docked_playlist_panel->width(), w->playlist_panel_width);
        QVERIFY(file_value("playlist_panel_width") == Json(430));
        QTest::mouseMove(handle, to_handle(p - QPoint(600, 0)));
        QCOMPARE(w->playlist_panel_width, largest);
        QTest::mouseMove(handle, to_handle(p + QPoint(400, 0)));
        QCOMPARE(w->playlist_panel_width, 360);
        QTest::mouseMove(handle, to_handle(p - QPoint(40, 0)));
        QCOMPARE(w->playlist_panel_width, 470);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, to_handle(p - QPoint(300, 200)));
        QVERIFY(!w->_playlist_resize_active);
        QCOMPARE(file_value("playlist_panel_width"), Json(470));

        // A right press is no drag; a release without a drag saves nothing.
        QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease};
        for (QEvent::Type type : types) {
            QMouseEvent event(type, QPointF(p), handle->mapToGlobal(QPointF(p)), Qt::RightButton, Qt::RightButton,
                              Qt::NoModifier);
            QVERIFY(!w->_handle_playlist_resize(handle, &event));
        }
        QVERIFY(!w->_playlist_resize_active);
    }

    // ---- window events ----------------------------------------------------

    // Without a notification area a close really closes: the position and the
    // geometry are saved and both players let go of the file.
    void close_without_tray()
    {
        play("long_a.mp4");
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        QVERIFY(file_value("window_geometry").is_string());
        const Json positions = file_value("positions");
        QCOMPARE(positions.size(), size_t(1));
        QVERIFY(py::int_or(positions.begin().value()["pos"], 0) > 0);
        QVERIFY(w->player->source().isEmpty());
        QVERIFY(!w->position_save_timer->isActive());
    }

    // With a notification area and minimise-to-tray on, a close hides the
    // window, pauses and keeps the file; with the option off it closes.
    void close_with_tray_data()
    {
        QTest::addColumn<bool>("to_tray");
        QTest::addColumn<bool>("remember");
        QTest::newRow("hide, remember") << true << true;
        QTest::newRow("hide, forget") << true << false;
        QTest::newRow("close") << false << true;
    }
    void close_with_tray()
    {
        QFETCH(bool, to_tray);
        QFETCH(bool, remember);
        auto *window = new TrayWindow;
        show_window(window);
        w->settings["window_geometry"] = "older";
        save_settings(w->settings);
        w->tray_icon = new QSystemTrayIcon(w.get());
        w->minimize_to_tray = to_tray;
        w->remember_window_position = remember;
        play("long_a.mp4");
        const QUrl source = w->player->source();

        QCOMPARE(w->close(), !to_tray);
        QVERIFY(!w->isVisible());
        QCOMPARE(file_value("window_geometry") != Json("older"), remember);
        const Json positions = file_value("positions");
        QVERIFY(py::int_or(positions.begin().value()["pos"], 0) > 0);
        if (to_tray) {
            QCOMPARE(w->player->source(), source);
            QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
            QVERIFY(w->was_playing_before_minimize);
        } else {
            QVERIFY(w->player->source().isEmpty());
        }
    }

    // Minimising pauses a playing file and restoring (or maximising) resumes
    // it; a paused file stays paused.
    void minimise_pauses_and_restore_resumes()
    {
        play("long_a.mp4");
        w->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
        QVERIFY(w->was_playing_before_minimize);
        w->showMaximized();
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
        QVERIFY(!w->was_playing_before_minimize);

        w->player->pause();
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
        w->showMinimized();
        QVERIFY(w->isMinimized());
        w->showNormal();
        QVERIFY(!w->isMinimized());
        QVERIFY(lumora_test::run_queued());  // what the two changes queued has run
        QCOMPARE(w->player->playbackState(), QMediaPlayer::PausedState);

        w->pause_on_minimize = false;
        w->player->play();
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
        w->showMinimized();
        QVERIFY(w->isMinimized());
        QVERIFY(lumora_test::run_queued());
        QCOMPARE(w->player->playbackState(), QMediaPlayer::PlayingState);
    }

    // Always-on-top keeps the window in the state it was in; a hidden window
    // only gets the flag.
    void always_on_top_keeps_the_state()
    {
        w->always_on_top = true;
        w->showFullScreen();
        QTRY_VERIFY(w->isFullScreen());
        w->apply_window_flags();
        QTRY_VERIFY(w->isVisible() && w->isFullScreen());
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        w->always_on_top = false;
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        w->apply_window_flags();
        QTRY_VERIFY(w->isVisible() && w->isMaximized());
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        w->showNormal();
        w->hide();
        w->always_on_top = true;
        w->apply_window_flags();
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!w->isVisible());
    }

    // With the window on top of all others, each dialog of the program opens
    // over it: each is a transient window of the player's window, which the
    // window manager keeps above it.
    void dialogs_open_over_a_window_on_top()
    {
        w->always_on_top = true;
        w->apply_window_flags();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QList<std::function<void()>> openers{
            [this] { w->open_settings(); },
            [this] { w->open_about_dialog(); },
            [this] { w->open_file(); },
            [this] { w->open_directory(); },
            [this] { w->open_media_library_dialog(); },
            [this] { w->open_recent_dialog(); },
            [this] { w->take_delete_offer_check(clip("clip_a.mp4"), true, FolderIdentity(), FileIdentity()); },
        };
        for (const auto &open : openers)
            open();  // each runs modally until the watch rejects it
        QCOMPARE(modals.size(), openers.size());
        for (int i = 0; i < modal_parents.size(); ++i)
            QVERIFY2(modal_parents.at(i) == w->windowHandle(), qPrintable(modals.at(i)));
    }

    // Every resize shows the controls bar, also while it was hidden.
    void resize_shows_the_controls()
    {
        load_paused("clip_a.mp4");
        w->hide_controls(true);
        QVERIFY(!w->controls_visible);
        w->resize(900, 600);
        QTRY_VERIFY(w->controls_visible);
    }

    // A stored geometry that is not Base64 text is ignored without a word.
    void odd_geometry_is_ignored_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("junk") << QByteArray(R"("!!!")");
        QTest::newRow("not ascii") << QByteArray("\"\\u00e9\\u00e9\\u00e9\\u00e9\"");
        QTest::newRow("number") << QByteArray("5");
        QTest::newRow("empty") << QByteArray(R"("")");
    }
    void odd_geometry_is_ignored()
    {
        QFETCH(QByteArray, stored);
        const QSize before = w->size();
        w->settings["window_geometry"] = Json::parse(stored.toStdString());
        w->restore_window_geometry();
        QCOMPARE(w->size(), before);
    }
};

LUMORA_TEST_MAIN(WindowRulesTest)
#include "tst_window_rules.moc"
