// The controls bar's visibility and placement, the shortcuts, the wheel and
// pointer moves over the video area.
#include "ui/player/controls.h"
#include "ui/player/window.h"

#include "ui/widgets/drop_shadow.h"
#include "ui/widgets/seek_flash.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QFrame>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

// Decides when the bar over the video area is seen and where it lies, and turns keys, wheel turns
// and pointer moves into seeking, playlist and volume calls on the window. A pointer move inside
// the bottom zone leads to show_controls, which stops the hide timer; a move elsewhere restarts
// that timer while media plays. Placing the bar also places the overlays and docked lists around
// it. All state lives in VideoPlayer, reached by a downcast that is valid only because this mixin
// is a base of that class.
VideoPlayer &ControlsMixin::self() { return static_cast<VideoPlayer &>(*this); }

namespace {

bool is_playing(const VideoPlayer &w)
{
    return w.player && w.player->playbackState() == QMediaPlayer::PlayingState;
}

} // namespace

void ControlsMixin::show_controls(bool force)
{
    auto &w = self();
    if (!w.controls_frame)
        return;
    const bool was_visible = w.controls_visible;
    w.controls_visible = true;
    w.controls_frame->show();
    // A bar already on screen is not placed again, so repeated pointer moves cost no layout; a
    // caller that needs fresh geometry passes `force`.
    if (force || !was_visible)
        position_controls_overlay();
    w.docked_playlist_hidden_with_controls = false;
    w.controls_frame->raise();
    if (w.controls_hide_timer)
        w.controls_hide_timer->stop();
}

void ControlsMixin::schedule_hide_controls()
{
    auto &w = self();
    if (!w.auto_hide_controls || !w.controls_hide_timer)
        return;
    // Starting a running timer begins its 2000 ms anew, so the countdown runs from the latest
    // pointer move outside the zone. When paused nothing is started.
    if (is_playing(w))
        w.controls_hide_timer->start(2000);
}

void ControlsMixin::hide_controls(bool force)
{
    auto &w = self();
    if (!has_loaded_media() || !w.controls_frame)
        return;
    // `force` overrides the setting and the playback state, but not the check above: without
    // loaded media the bar stays.
    if (!force && (!w.auto_hide_controls || !is_playing(w)))
        return;
    w.controls_visible = false;
    w.controls_frame->hide();
    if (w.controls_hide_timer)
        w.controls_hide_timer->stop();
    // Comes last, so that it runs with the bar hidden and `controls_visible` already false.
    w.position_docked_playlist();
}

bool ControlsMixin::has_loaded_media()
{
    auto &w = self();
    if (w.media_path.isEmpty())
        return false;
    if (!w.video_stack)
        return true;
    // A path alone is not enough: the stack must be showing the video page, unless the media is
    // sound only.
    return w.video_stack->currentWidget() == w.video_widget || w._sound_only;
}

bool ControlsMixin::is_mouse_in_controls_zone(const QPoint &local_pos)
{
    auto &w = self();
    if (!w.controls_frame || !w.video_frame)
        return false;
    // A hidden bar keeps its last geometry, so the zone does not shrink.
    const int zone = std::max(w.controls_frame->height() + 16, 120);
    // Only the height counts, not x. A bar 72 high gives max(88, 120) = 120, so in a frame 720
    // high the zone starts at y = 600.
    return local_pos.y() >= w.video_frame->height() - zone;
}

void ControlsMixin::handle_mouse_move(QObject *source, QEvent *event)
{
    auto &w = self();
    if (!w.auto_hide_controls || !w.video_frame)
        return;
    auto *mouse = static_cast<QMouseEvent *>(event);
    QPoint local = mouse->position().toPoint();
    // The position is relative to the widget that got the event, so it is converted to the frame's
    // coordinates first; mapTo needs the frame to be an ancestor of that widget.
    if (source != w.video_frame) {
        if (auto *widget = qobject_cast<QWidget *>(source))
            local = widget->mapTo(w.video_frame, local);
    }
    if (is_mouse_in_controls_zone(local))
        show_controls();
    else
        schedule_hide_controls();
}

void ControlsMixin::position_controls_overlay()
{
    auto &w = self();
    if (!w.controls_frame || !w.video_frame)
        return;
    w.controls_frame->adjustSize();
    const int height = std::max({w.controls_frame->sizeHint().height(), w.controls_frame->minimumSizeHint().height(), 72});
    const int width = std::max(0, w.video_frame->width() - 24);
    // Leaves 12 pixels free at the sides and below: a bar 72 high in an 800 by 600 frame gets x
    // 12, y 516, width 776. In a tiny frame the values stop at 0 instead of going negative.
    const int y = std::max(0, w.video_frame->height() - height - 12);
    w.controls_frame->setGeometry(12, y, width, height);
    w.controls_frame->raise();
    // While frames arrive the surface draws the bar from one cached picture
    // instead of Qt painting each of its widgets over every frame.
    if (w.video_widget)
        w.video_widget->set_overlay(w.controls_frame, w.controls_shadow);
    w.position_seek_flash_overlay();
    w.position_volume_overlay();
    w.position_docked_playlist();
    if (w.docked_playlist_list)
        w.update_docked_row_texts(w.docked_playlist_list);
    if (w.docked_recent_list)
        w.update_docked_row_texts(w.docked_recent_list);
    // Restarts a pending flash, so its full delay counts from this placement.
    if (w.seek_flash_show_timer && w.seek_flash_show_timer->isActive())
        w.seek_flash_show_timer->start();
}

void ControlsMixin::set_bar_icon(QToolButton *button, const QIcon &icon)
{
    // Copies of one icon share a cache key; icons built separately differ even when they look
    // alike, and are set again.
    if (!button || button->icon().cacheKey() == icon.cacheKey())
        return;
    button->setIcon(icon);
}

int ControlsMixin::slider_value_from_pos(QSlider *slider, const QPoint &local_pos)
{
    // The option the slider fills for its own painting (QSlider keeps its
    // filler protected, so the same fields are set here).
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.maximum = slider->maximum();
    option.minimum = slider->minimum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // Must be worked out before `direction` is overwritten below, as it reads the right-to-left
    // layout that initFrom took from the slider. A plain horizontal slider in such a layout gets
    // true: its minimum is on the right.
    option.upsideDown = slider->orientation() == Qt::Horizontal
        ? (slider->invertedAppearance() != (option.direction == Qt::RightToLeft))
        : !slider->invertedAppearance();
    // The mirroring is already in `upsideDown`; left-to-right here keeps the style from mirroring
    // the rectangles a second time.
    option.direction = Qt::LeftToRight;
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;

    QStyle *style = slider->style();
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const int slider_min = groove.x();
    // The furthest x of the handle's left edge. With a groove from 0, 200 wide, and a handle of
    // 10, this is 199 - 10 + 1 = 190; on a range of 0 to 1000, x = 57 then gives 300, or 700 when
    // upside down.
    const int slider_max = groove.right() - handle.width() + 1;
    const int pos = local_pos.x() - slider_min;
    const int span = std::max(1, slider_max - slider_min);
    const int value = QStyle::sliderValueFromPosition(slider->minimum(), slider->maximum(), pos, span, option.upsideDown);
    return std::clamp(value, slider->minimum(), slider->maximum());
}

void ControlsMixin::setup_shortcuts()
{
    auto &w = self();
    auto make = [&w](const QKeySequence &keys, auto handler) {
        auto *action = new QAction(&w);
        action->setShortcut(keys);
        // Anywhere in the player window, the floating docked panel included,
        // but not in other windows: Qt's own file dialog (used where the
        // platform has none) needs its arrow keys for its lists.
        action->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(action, &QAction::triggered, &w, handler);
        w.addAction(action);
        return action;
    };
    // The handlers read the step when triggered, so a changed setting applies without making the
    // actions again.
    w.seek_back_action = make(QKeySequence(Qt::Key_Left), [&w] { w.seek_by_seconds(-w.seek_step_seconds); });
    w.seek_forward_action = make(QKeySequence(Qt::Key_Right), [&w] { w.seek_by_seconds(w.seek_step_seconds); });
    w.playlist_previous_action = make(QKeySequence(QStringLiteral("Ctrl+Left"), QKeySequence::PortableText), [&w] { w.play_previous_in_playlist(true); });
    w.playlist_next_action = make(QKeySequence(QStringLiteral("Ctrl+Right"), QKeySequence::PortableText), [&w] { w.play_next_in_playlist(true); });
    w.volume_up_action = make(QKeySequence(Qt::Key_Up), [&w] { w.adjust_volume_by_steps(1); });
    w.volume_down_action = make(QKeySequence(Qt::Key_Down), [&w] { w.adjust_volume_by_steps(-1); });
}

int ControlsMixin::wheel_steps(int delta)
{
    if (delta == 0)
        return 0;
    // 300 gives 2 and the remaining 60 is dropped; -30 gives 0 here and becomes -1 below.
    const int steps = delta / 120;  // truncates toward zero
    if (steps == 0)
        return delta > 0 ? 1 : -1;
    return steps;
}

bool ControlsMixin::handle_wheel_event(QWheelEvent *event)
{
    auto &w = self();
    QPoint delta = event->angleDelta();
    // Some devices report pixels only; these go through the same division by 120, so a move of 40
    // pixels is one step.
    if (delta.isNull())
        delta = event->pixelDelta();
    if (delta.isNull())
        return false;
    // Mostly sideways (a tie counts as sideways): seek; a positive turn goes
    // back. Anything else: volume, away from the user is louder.
    if (delta.x() != 0 && std::abs(delta.x()) >= std::abs(delta.y())) {
        // The sign is turned here: x = 240 gives -2, which with a step of 10 seconds seeks back
        // 20.
        const int steps = -wheel_steps(delta.x());
        // Without media a sideways turn is reported as unhandled and does not fall through to the
        // volume.
        if (!has_loaded_media())
            return false;
        w.seek_by_seconds(double(w.seek_step_seconds) * steps);
        return true;
    }
    return w.adjust_volume_by_steps(wheel_steps(delta.y()));
}
