// The window's mouse and keyboard rules: the application-wide event filter,
// dragging the window by its video area, the docked panel's hover strip and
// resize handle, and the window's own Qt event handlers.
#include "ui/player/window.h"

#include "core/quit_signals.h"

#include "ui/widgets/background.h"
#include "ui/widgets/video_surface.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSplitterHandle>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

namespace {

// The type is tested before the cast because only mouse events may be read as QMouseEvent. A
// double click has its own event type, so its second press does not count here.
bool is_press(const QEvent *event, Qt::MouseButton button)
{
    return event->type() == QEvent::MouseButtonPress
        && static_cast<const QMouseEvent *>(event)->button() == button;
}

// button() names the button that caused this release, while buttons() would list those still held.
bool is_release(const QEvent *event, Qt::MouseButton button)
{
    return event->type() == QEvent::MouseButtonRelease
        && static_cast<const QMouseEvent *>(event)->button() == button;
}

} // namespace

// False for null and for objects that are not widgets, such as the QWindow objects an
// application-wide filter also sees. window() stops at the nearest top-level ancestor, so a dialog
// or popup parented to this window does not count as its own, while the window itself does.
bool VideoPlayer::_is_own_widget(QObject *object) const
{
    auto *widget = qobject_cast<QWidget *>(object);
    return widget && widget->window() == this;
}

// Matches by identity, so a child of one of these widgets is not video area. The null test comes
// first because a null object would otherwise equal a member pointer that is not set.
bool VideoPlayer::_is_video_area(QObject *object) const
{
    return object && (object == video_widget || object == video_frame || object == placeholder_label
                      || object == glass_panel || object == background);
}

// Gives a screen position for any event, so callers can compare points whichever widget received
// them.
QPoint VideoPlayer::_event_global_pos(QObject *source, QEvent *event) const
{
    if (event) {
        if (auto *point_event = dynamic_cast<QSinglePointEvent *>(event))
            return point_event->globalPosition().toPoint();
        // Tool tip and context menu events do not derive from QSinglePointEvent and keep their
        // global position in their own classes, so each needs its own case.
        if (event->type() == QEvent::ToolTip)
            return static_cast<QHelpEvent *>(event)->globalPos();
        if (event->type() == QEvent::ContextMenu)
            return static_cast<QContextMenuEvent *>(event)->globalPos();
    }
    if (auto *widget = qobject_cast<QWidget *>(source)) {
        if (auto *point_event = dynamic_cast<QSinglePointEvent *>(event))
            return widget->mapToGlobal(point_event->position().toPoint());
    }
    // Events that carry no position fall back to where the cursor is now, which may differ from
    // where it was when the event was made.
    return QCursor::pos();
}

bool VideoPlayer::_is_window_drag_blocked_widget(QWidget *widget) const
{
    if (!widget)
        return false;
    // Any widget can opt out by setting this dynamic property. A property never set reads as an
    // invalid QVariant, whose toBool() is false.
    if (widget->property("noWindowDrag").toBool())
        return true;
    // A press here changes the time display in _on_filtered_press; starting a drag would consume
    // that press first.
    if (widget == time_label)
        return true;
    // These widgets use the press or the drag themselves. The scroll area test also covers a plain
    // scroll area, whose content must not move the window.
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QAbstractSlider *>(widget)
        || qobject_cast<QAbstractSpinBox *>(widget) || qobject_cast<QComboBox *>(widget)
        || qobject_cast<QLineEdit *>(widget) || qobject_cast<QSplitterHandle *>(widget)
        || qobject_cast<QTabBar *>(widget) || qobject_cast<QTextEdit *>(widget)
        || qobject_cast<QPlainTextEdit *>(widget) || qobject_cast<QAbstractItemView *>(widget)
        || qobject_cast<QAbstractScrollArea *>(widget))
        return true;
    // Selecting text needs the same left-button drag, so a selectable label keeps it; other labels
    // let the window move.
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
    return false;
}

bool VideoPlayer::_can_drag_window_from(QObject *source) const
{
    if (isFullScreen() || isMaximized())
        return false;
    auto *widget = qobject_cast<QWidget *>(source);
    if (!widget || widget->window() != this || !widget->isEnabled())
        return false;
    // The press often lands on an inner child, such as the viewport of a list, so every ancestor
    // below the window is asked too. The window itself is not tested, and a press directly on it
    // can drag.
    for (QWidget *w = widget; w && w != this; w = w->parentWidget()) {
        if (_is_window_drag_blocked_widget(w))
            return false;
    }
    return true;
}

// Works from the screen position instead of the event's source, so it also holds for widgets lying
// over the controls. Hidden controls take up no area.
bool VideoPlayer::_is_in_controls_area(const QPoint &global_pos) const
{
    if (!controls_frame || !controls_frame->isVisible())
        return false;
    return controls_frame->rect().contains(controls_frame->mapFromGlobal(global_pos));
}

// Climbs the parent chain, so any descendant of the panel counts, not just the panel itself.
bool VideoPlayer::_is_in_docked_playlist_area(QObject *source) const
{
    auto *widget = qobject_cast<QWidget *>(source);
    if (!docked_playlist_panel || !widget)
        return false;
    for (QWidget *w = widget; w && w != this; w = w->parentWidget()) {
        if (w == docked_playlist_panel)
            return true;
    }
    return false;
}

// Runs the whole press, move and release cycle of the resize handle. Returning true consumes the
// event, which keeps the same press from also starting a window drag.
bool VideoPlayer::_handle_playlist_resize(QObject *source, QEvent *event)
{
    if (!docked_playlist_resize_handle || source != docked_playlist_resize_handle)
        return false;
    if (is_press(event, Qt::LeftButton)) {
        _playlist_resize_active = true;
        // The screen x is kept because the handle moves along with the panel, which would shift
        // positions measured inside it.
        _playlist_resize_start_x = _event_global_pos(source, event).x();
        _playlist_resize_start_width = playlist_panel_width;
        return true;
    }
    if (event->type() == QEvent::MouseMove && _playlist_resize_active) {
        // Moving left widens the panel. With a start at x 1000 and width 400, a pointer at 940
        // gives delta 60 and width 460. Measuring from the start instead of the last move keeps
        // clamping from adding up to drift.
        const int delta = _playlist_resize_start_x - _event_global_pos(source, event).x();
        QWidget *host = playlist_attached_to_window ? content_frame : video_frame;
        // The upper limit leaves 48 pixels of the host free, up to 620, but never falls below the
        // minimum of 360. A host 500 wide allows 452; one 380 wide would give 332, so the limit
        // becomes 360 and the width is fixed there.
        const int largest = std::max(360, std::min(620, host->width() - 48));
        playlist_panel_width = std::max(360, std::min(largest, _playlist_resize_start_width + delta));
        position_docked_playlist();
        return true;
    }
    // The width is stored once, when the drag ends, so the moves in between do not write settings.
    if (event->type() == QEvent::MouseButtonRelease && _playlist_resize_active) {
        _playlist_resize_active = false;
        settings["playlist_panel_width"] = playlist_panel_width;
        persist_settings();
        return true;
    }
    return false;
}

// Opens the panel from a strip at the host's right edge and arranges its hiding once the pointer
// is elsewhere. It consumes nothing, so the move goes on to the other rules.
void VideoPlayer::_update_docked_playlist_hover(QObject *source, QEvent *event)
{
    if (!playlist_hover_open || !_is_own_widget(source))
        return;
    const QPoint p = _event_global_pos(source, event);
    QWidget *host = playlist_attached_to_window ? content_frame : video_frame;
    if (!host)
        return;
    const QPoint local = host->mapFromGlobal(p);
    const bool in_host = host->rect().contains(local);
    // The strip is the last 18 pixels: in a host 1000 wide, local x from 982 to 999.
    const bool in_strip = in_host && local.x() >= host->width() - 18;
    const bool in_panel = docked_playlist_panel && docked_playlist_panel->isVisible()
        && docked_playlist_panel->rect().contains(docked_playlist_panel->mapFromGlobal(p));
    if (in_strip || in_panel) {
        // Being over the strip or the panel cancels a pending hide. Only the strip opens the
        // panel; the panel's own area merely keeps it open.
        playlist_hide_timer->stop();
        if (in_strip)
            show_docked_playlist_from_hover();
        return;
    }
    // Only a panel flagged as automatically shown is hidden this way. The timer is started only
    // when idle, since restarting it on each move would put off the hiding for as long as the
    // mouse keeps moving.
    if (docked_playlist_panel && docked_playlist_panel->isVisible() && docked_playlist_auto_visible
        && !playlist_hide_timer->isActive())
        playlist_hide_timer->start(2000);
}

void VideoPlayer::_toggle_controls_on_click()
{
    if (!controls_visible) {
        show_controls(true);
        schedule_hide_controls();
    } else {
        hide_controls(true);
    }
}

// Chooses at press time what a click will do if no drag follows; an empty string means nothing.
// With toggling enabled, media loaded and the point outside the controls, toggling wins, except in
// the docked playlist, where the click belongs to the list.
QString VideoPlayer::_resolve_window_click_action(QObject *source, const QPoint &global_pos) const
{
    auto &self = const_cast<VideoPlayer &>(*this);
    const bool loaded = self.has_loaded_media();
    if (click_toggle_controls && loaded && !_is_in_controls_area(global_pos))
        return _is_in_docked_playlist_area(source) ? QString() : QStringLiteral("toggle_controls");
    // The chooser only when nothing is loaded nor loading: a file stopped,
    // failed or passed over keeps the surface from opening it.
    if (_is_video_area(source) && media_path.isEmpty())
        return QStringLiteral("open_file");
    return QString();
}

// An engaged _window_drag_offset is what marks a press as pending: both the move and the release
// step test it. Clearing the action with it keeps an old click from running on a later release.
void VideoPlayer::_reset_window_drag_state()
{
    _window_drag_offset.reset();
    _window_drag_start_pos.reset();
    _window_drag_pending_action.clear();
    _window_drag_active = false;
}

// Records a left press that may become either a drag or a click. Returning true consumes it, so
// the later left-button rules in _on_filtered_press run only where dragging is refused, as in full
// screen, maximised or on a blocked widget.
bool VideoPlayer::_start_window_drag(QObject *source, QEvent *event)
{
    if (!_can_drag_window_from(source))
        return false;
    const QPoint global_pos = _event_global_pos(source, event);
    // Measured from the frame, title bar included, because move() places a top-level window by its
    // frame. A press at (500, 300) on a frame at (400, 200) gives (100, 100); a pointer at (560,
    // 310) then puts the frame at (460, 210).
    _window_drag_offset = global_pos - frameGeometry().topLeft();
    _window_drag_start_pos = global_pos;
    _window_drag_source = source;
    _window_drag_active = false;
    _window_drag_pending_action = _resolve_window_click_action(source, global_pos);
    return true;
}

bool VideoPlayer::_update_window_drag(QObject *source, QEvent *event)
{
    if (!_window_drag_offset || !_window_drag_start_pos)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Moves also arrive with no button held, and those must not pull the window along.
    if (!(mouse->buttons() & Qt::LeftButton))
        return false;
    const QPoint global_pos = _event_global_pos(source, event);
    // Below the threshold the press is still a click. The distance is the sum of both axes, so 3
    // across and 4 down counts as 7. Once the drag is active the test is skipped, and coming back
    // near the start does not end it.
    if (!_window_drag_active && (global_pos - *_window_drag_start_pos).manhattanLength() >= _window_drag_threshold) {
        // The platform's own move is smoother and respects the window manager.
        if (QWindow *handle = windowHandle(); handle && handle->startSystemMove()) {
            // The platform now steers the move, and the release may not come back here. Clearing
            // the record keeps the pending click action from running later.
            _reset_window_drag_state();
            return true;
        }
        // Without a system move, the window is moved by hand from here on, on each further mouse
        // move.
        _window_drag_active = true;
    }
    if (!_window_drag_active)
        return false;
    move(global_pos - *_window_drag_offset);
    return true;
}

// Ends the pending press: a drag just stops, while a press that never became one runs the action
// chosen when it began.
bool VideoPlayer::_finish_window_drag()
{
    if (!_window_drag_offset)
        return false;
    // Both values are copied because the reset clears them. Resetting before the action means that
    // events handled while it runs find no press pending.
    const bool dragged = _window_drag_active;
    const QString action = _window_drag_pending_action;
    _reset_window_drag_state();
    if (dragged)
        return true;
    if (action == QLatin1String("toggle_controls")) {
        _toggle_controls_on_click();
        return true;
    }
    if (action == QLatin1String("open_file")) {
        open_file();
        return true;
    }
    return false;
}

// Back and forward seek by the configured step. With nothing loaded the press is left for the
// widget under the pointer.
bool VideoPlayer::_handle_side_mouse_button(QObject *source, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (!_is_own_widget(source) || !has_loaded_media())
        return false;
    if (mouse->button() == Qt::BackButton) {
        seek_by_seconds(-seek_step_seconds);
        return true;
    }
    if (mouse->button() == Qt::ForwardButton) {
        seek_by_seconds(seek_step_seconds);
        return true;
    }
    return false;
}

// Each event type the window's rules look at, with the one handler that holds
// those rules. Installed on the application, the filter sees every event of
// the program, each video frame's paint among them: a type not listed here
// costs one look through this short table.
VideoPlayer::InputHandler VideoPlayer::_input_handler_for(QEvent::Type type)
{
    static constexpr struct {
        QEvent::Type type;
        InputHandler handle;
    } handlers[] = {
        {QEvent::MouseButtonPress, &VideoPlayer::_on_filtered_press},
        {QEvent::MouseButtonRelease, &VideoPlayer::_on_filtered_release},
        {QEvent::MouseButtonDblClick, &VideoPlayer::_on_filtered_double_click},
        {QEvent::MouseMove, &VideoPlayer::_on_filtered_move},
        {QEvent::Wheel, &VideoPlayer::_on_filtered_wheel},
        {QEvent::Enter, &VideoPlayer::_on_filtered_enter},
        {QEvent::Leave, &VideoPlayer::_on_filtered_leave},
        {QEvent::ToolTip, &VideoPlayer::_on_filtered_tool_tip},
        {QEvent::Resize, &VideoPlayer::_on_filtered_resize},
        {QEvent::WindowBlocked, &VideoPlayer::_on_filtered_window_blocked},
    };
    for (const auto &entry : handlers)
        if (entry.type == type)
            return entry.handle;
    return nullptr;
}

bool VideoPlayer::eventFilter(QObject *watched, QEvent *event)
{
    // A handler returning true stops the event before its target sees it. After false, or a caught
    // exception, the event continues through the base class, and whatever the handler had already
    // changed stays changed.
    if (const InputHandler handle = _input_handler_for(event->type())) {
        try {
            if ((this->*handle)(watched, event))
                return true;
        } catch (const std::exception &) {
            // A rule that fails must not take the event loop down with it.
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Qt first hands every real pointer event to the platform window
// (QWidgetWindow), which keeps the mouse grab: the pressed widget gets every
// move until the release reaches it. The press record, the drag and the click
// actions therefore act only on the window's own widgets, after that grab
// handling; consuming a release one level up would leave the grab, and with
// it hover and tool tips, stuck on the pressed widget.

bool VideoPlayer::_on_filtered_press(QObject *watched, QEvent *event)
{
    // The resize handle is asked first, since a press on it could otherwise be taken as the start
    // of a window drag.
    if (_handle_playlist_resize(watched, event) || _handle_side_mouse_button(watched, event))
        return true;
    const bool own_widget = _is_own_widget(watched);
    const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();

    if (button == Qt::RightButton && own_widget) {
        // Passed on, so that the playlist can answer a right click itself.
        if (_is_in_docked_playlist_area(watched))
            return false;
        if (context_menu)
            context_menu->popup(_event_global_pos(watched, event));
        return true;
    }

    if (button == Qt::LeftButton) {
        if (_start_window_drag(watched, event))
            return true;
        // Reached only when no drag could start, so this toggles on the press itself instead of
        // waiting for the release.
        if (click_toggle_controls && has_loaded_media() && own_widget) {
            if (_is_in_docked_playlist_area(watched))
                return false;
            const QPoint global_pos = _event_global_pos(watched, event);
            // A press that a widget ignores is offered to its parent, and the filter sees it again
            // with the same time and position. Remembering the pair keeps one click from toggling
            // twice, which would show the controls and hide them at once.
            const auto press = std::make_pair(static_cast<QMouseEvent *>(event)->timestamp(), global_pos);
            if (!_is_in_controls_area(global_pos) && _last_click_toggle_press != press) {
                _last_click_toggle_press = press;
                _toggle_controls_on_click();
            }
        }
        if (time_label && watched == time_label) {
            // Cycles through modes 0 to 3: from 3 the next is 4, which wraps to 0.
            time_display_mode = int(py::floor_mod(time_display_mode + 1, 4));
            settings["time_display_mode"] = time_display_mode;
            persist_settings();
            update_time_label();
            return true;
        }
    }

    if (!_is_video_area(watched))
        return false;
    // Serves the video area where dragging is refused, such as in a maximised window; elsewhere
    // _finish_window_drag opens the chooser on release.
    if (button == Qt::LeftButton && media_path.isEmpty()) {
        open_file();
        return true;
    }
    if (button == Qt::MiddleButton && middle_click_fullscreen) {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
        return true;
    }
    return false;
}

bool VideoPlayer::_on_filtered_release(QObject *watched, QEvent *event)
{
    if (_handle_playlist_resize(watched, event))
        return true;
    if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // The QWidget test below matters: the platform window, which is no QWidget, sees the
        // release before the pressed widget does. Resetting for it would drop the click before
        // _finish_window_drag could run it.
        const bool own_widget = _is_own_widget(watched);
        if (own_widget && _finish_window_drag())
            return true;
        // The release went to another window (a popup or a dialog): the
        // press ended there and its action is void.
        if (!own_widget && qobject_cast<QWidget *>(watched))
            _reset_window_drag_state();
    }
    if (position_slider && watched == position_slider)
        hide_seek_preview();
    return false;
}

// Qt sends this in place of the second press, so no new press record exists and the release after
// it runs no click action. The first click has already had its effect by then.
bool VideoPlayer::_on_filtered_double_click(QObject *watched, QEvent *event)
{
    if (_is_video_area(watched) && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
        && double_click_toggle) {
        toggle_play();
        return true;
    }
    return false;
}

bool VideoPlayer::_on_filtered_move(QObject *watched, QEvent *event)
{
    if (_handle_playlist_resize(watched, event))
        return true;
    // Comes before the drag step, which may consume the move and return.
    _update_docked_playlist_hover(watched, event);
    if (_is_own_widget(watched) && _update_window_drag(watched, event))
        return true;
    // Passed on for these widgets without consuming the move, so they still get it themselves.
    if (watched == video_widget || watched == video_frame || watched == placeholder_label || watched == controls_frame)
        handle_mouse_move(watched, event);
    if (position_slider && watched == position_slider)
        update_seek_hint(event);
    return false;
}

// Limited to the window's own widgets, so popups and dialogs keep their own scrolling. The event
// is consumed only if handle_wheel_event returns true.
bool VideoPlayer::_on_filtered_wheel(QObject *watched, QEvent *event)
{
    return _is_own_widget(watched) && handle_wheel_event(static_cast<QWheelEvent *>(event));
}

bool VideoPlayer::_on_filtered_enter(QObject *watched, QEvent *)
{
    if (watched == controls_frame)
        show_controls();
    return false;
}

bool VideoPlayer::_on_filtered_leave(QObject *watched, QEvent *)
{
    if (position_slider && watched == position_slider)
        hide_seek_preview();
    return false;
}

bool VideoPlayer::_on_filtered_tool_tip(QObject *watched, QEvent *event)
{
    if (!position_slider || watched != position_slider)
        return false;
    // The seek hint takes the place of the slider's ordinary tool tip, which returning true
    // suppresses.
    update_seek_hint(event);
    return true;
}

bool VideoPlayer::_on_filtered_resize(QObject *watched, QEvent *)
{
    // The video frame can change size while the window does not, for example when the layout
    // inside shifts, so resizeEvent alone would not keep the overlay in place.
    if (watched == video_frame)
        position_controls_overlay();
    return false;
}

bool VideoPlayer::_on_filtered_window_blocked(QObject *watched, QEvent *)
{
    // A modal dialog takes the pointer: the held press's release never
    // reaches this window, so its drag or click action must not wait for a
    // later one.
    if (watched == this)
        _reset_window_drag_state();
    return false;
}

// ---------------------------------------------------------------------------
// Qt event handlers
// ---------------------------------------------------------------------------

void VideoPlayer::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    position_controls_overlay();
    show_controls(true);
}

void VideoPlayer::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    position_controls_overlay();
    // Shown or hidden by the program, not minimised or restored by the desktop.
    if (!event->spontaneous())
        show_dialogs_with_window();
}

void VideoPlayer::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    if (!event->spontaneous())
        hide_dialogs_with_window();
}

void VideoPlayer::keyPressEvent(QKeyEvent *event)
{
    // Only plain keys are handled; with Ctrl, Shift or Alt held they go to the base class. Numeric
    // keypad keys carry KeypadModifier and go there too.
    if (event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Space:
            toggle_play();
            event->accept();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right:
            seek_by_seconds(event->key() == Qt::Key_Left ? -seek_step_seconds : seek_step_seconds);
            event->accept();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // When the volume step reports false, the key is not accepted here and falls through
            // to the base class.
            if (adjust_volume_by_steps(event->key() == Qt::Key_Up ? 1 : -1)) {
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void VideoPlayer::closeEvent(QCloseEvent *event)
{
    // Comes before the choice below, so the geometry is stored whether the window goes to the tray
    // or closes.
    if (remember_window_position)
        save_window_geometry();
    // Hiding needs a notification area to come back from: without one (none
    // at start, or its host gone since) closing really closes.
    if (minimize_to_tray && !allow_close && tray_icon && _notification_area_present()) {
        save_playback_position(false, true);
        // Ignoring the event cancels the close, so the window object and its players live on
        // behind the tray icon.
        event->ignore();
        minimize_window_to_tray();
        return;
    }
    // The window goes for good: should anything below, or the end after
    // it, wait on a share that stopped answering, the program still ends
    // and lets go of what a next start waits for.
    quit_signals::quit_begins();
    // Must stay ahead of cleanup_media_players, so that the position is saved before the players
    // are cleaned up.
    save_playback_position(false, true);
    cleanup_media_players();
    if (tray_icon)
        tray_icon->hide();
    if (seek_preview_label)
        seek_preview_label->hide();
    QMainWindow::closeEvent(event);
}

// Asks the desktop afresh on each call instead of keeping an answer from startup.
bool VideoPlayer::_notification_area_present() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void VideoPlayer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && pause_on_minimize) {
        if (isMinimized()) {
            if (player->playbackState() == QMediaPlayer::PlayingState) {
                // Set only when playback was actually running, so a video the user had paused
                // stays paused after restoring.
                was_playing_before_minimize = true;
                player->pause();
            }
        } else if (was_playing_before_minimize) {
            // Cleared as playback resumes, so a later state change, such as maximising, does not
            // start a video paused in the meantime.
            was_playing_before_minimize = false;
            player->play();
        }
    }
    QMainWindow::changeEvent(event);
}
