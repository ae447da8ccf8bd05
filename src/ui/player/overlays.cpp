// The seek flash, the volume overlay's place and the seek preview.
#include "ui/player/overlays.h"
#include "ui/player/window.h"

#include "core/regular_file.h"
#include "ui/player/controls.h"
#include "ui/player/preview_player.h"
#include "ui/widgets/seek_flash.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVideoFrame>

#include <algorithm>
#include <cmath>

namespace {
// How far past its target a frame may lie and still answer a preview seek.
constexpr qint64 kPreviewFrameSlackMs = 1000;
} // namespace

VideoPlayer &OverlaysMixin::self() { return static_cast<VideoPlayer &>(*this); }

void OverlaysMixin::show_seek_flash(double seconds)
{
    auto &w = self();
    if (!w.seek_flash_overlay)
        return;
    const int value = int(py::round_to_int(seconds));  // a half goes to the even neighbour
    if (value == 0)
        return;
    w.seek_flash_pending_value = value;
    w.seek_flash_overlay->set_value(value);
    w.seek_flash_anim->stop();
    w.seek_flash_overlay->set_opacity(0.0);
    w.seek_flash_show_timer->start();
}

void OverlaysMixin::hide_seek_flash()
{
    auto &w = self();
    if (!w.seek_flash_overlay)
        return;
    w.seek_flash_anim->stop();
    w.seek_flash_show_timer->stop();
    w.seek_flash_pending_value.reset();
    w.seek_flash_overlay->set_opacity(0.0);
}

void OverlaysMixin::on_seek_flash_finished()
{
    auto &w = self();
    if (!w.seek_flash_overlay)
        return;
    w.seek_flash_overlay->hide();
    w.seek_flash_pending_value.reset();
}

void OverlaysMixin::start_seek_flash_animation()
{
    auto &w = self();
    if (!w.seek_flash_overlay || !w.seek_flash_pending_value)
        return;
    position_seek_flash_overlay();
    w.seek_flash_overlay->raise();
    w.seek_flash_anim->start();
}

void OverlaysMixin::position_seek_flash_overlay()
{
    auto &w = self();
    if (!w.seek_flash_overlay || !w.video_frame)
        return;
    w.seek_flash_overlay->setGeometry(w.video_frame->rect());
}

void OverlaysMixin::position_volume_overlay()
{
    auto &w = self();
    if (!w.volume_overlay || !w.video_frame)
        return;
    w.volume_overlay->adjustSize();
    const int width = w.volume_overlay->width();
    const int height = w.volume_overlay->height();
    if (width <= 0 || height <= 0)
        return;
    const QRect frame = w.video_frame->rect();
    // Truncated toward zero, so a label larger than the frame lands at 0.
    const int x = int((frame.width() - width) / 2.0);
    const int y = int(frame.height() * 0.38 - height / 2.0);
    w.volume_overlay->move(std::max(0, x), std::max(0, y));
}

void OverlaysMixin::update_seek_hint(QEvent *event)
{
    auto &w = self();
    if (w.duration <= 0 || !w.position_slider)
        return;
    QPoint local;
    QPoint global;
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        local = help->pos();
        global = help->globalPos();
    } else if (auto *mouse = dynamic_cast<QMouseEvent *>(event)) {
        local = mouse->position().toPoint();
        global = mouse->globalPosition().toPoint();
    } else {
        return;
    }
    const int slider_value = ControlsMixin::slider_value_from_pos(w.position_slider, local);
    const qint64 position_ms = qint64(slider_value / 1000.0 * double(w.duration));
    QToolTip::showText(global, w.format_time(double(position_ms)), w.position_slider);
    if (!w.show_seek_preview)
        return;
    w.preview_target_ms = position_ms;
    w.preview_anchor_pos = global;
    // A throttle, not a debounce: the first move starts the wait, later moves
    // only replace the target, and the seek at its end takes the latest one.
    if (!w.preview_seek_timer->isActive())
        w.preview_seek_timer->start();
    show_seek_preview_popup(global);
}

void OverlaysMixin::perform_preview_seek()
{
    auto &w = self();
    if (!w.show_seek_preview || w.media_path.isEmpty())
        return;
    if (!w.preview_target_ms)
        return;
    if (!w.preview_status_connected) {
        QObject::connect(w.preview_player, &PreviewPlayer::mediaStatusChanged, &w, [&w] { w.on_preview_media_status(); });
        QObject::connect(w.preview_player, &PreviewPlayer::seekableChanged, &w, [&w] { w.on_preview_media_status(); });
        w.preview_status_connected = true;
    }
    if (!take_preview_source())
        return;
    // GStreamer drops a seek made before the new media is loaded and
    // seekable; the status change brings the waiting target here again.
    if (!w.preview_media_ready) {
        w.preview_seek_waiting = true;
        // The player may hold this very file already (a source set again is
        // no change and reports no new status): judge it as it is now.
        on_preview_media_status();
        return;
    }
    // One seek at a time: while one is decoding, the latest target waits and
    // goes next, so the decoder never works through stale targets.
    if (w.preview_pending_pause && w.preview_seek_in_flight) {
        w.preview_seek_waiting = true;
        return;
    }
    w.preview_seek_waiting = false;
    // The picture already shows this time (the tool tip's event after a rest
    // aims where the pointer stopped): a paused pipeline sent to where it
    // stands can fail, and the seek would bring nothing new.
    if (w.preview_shown_ms == w.preview_target_ms && !w.preview_image.isNull())
        return;
    w.preview_seek_in_flight = *w.preview_target_ms;
    // The back end sent to the very end of the file decodes no frame there:
    // a place at or past the end is shown by the last frame.
    const qint64 place = w.duration > 0 && *w.preview_target_ms >= w.duration
                             ? w.player->time_line().last_frame_ms(w.duration)
                             : *w.preview_target_ms;
    bound_preview_frames(place);
    w.preview_seek_answered = false;
    w.preview_player->setPosition(place);
    w.preview_pending_pause = true;
    w.preview_player->play();
    w.preview_pause_timer->start();
}

bool OverlaysMixin::take_preview_source()
{
    auto &w = self();
    if (w.preview_source_path == w.media_path)
        return true;
    // The file may have been replaced since it was loaded: a FIFO's open
    // would wait for a writer for good. Only a regular file is opened.
    // Whether it still is one is asked off this thread (its share may
    // not answer); the seek goes on once that answers.
    if (w._preview_found_regular != w.media_path) {
        const QString path = w.media_path;
        if (w._preview_looking == path)
            return false;
        w._preview_looking = path;
        w.path_worker->run<bool>(
            path, [path] { return is_regular_file(path); },
            [&w, path](quint64, bool regular) {
                if (w._preview_looking != path)
                    return;
                w._preview_looking.clear();
                if (!regular || w.media_path != path)
                    return;
                w._preview_found_regular = path;
                w.perform_preview_seek();
            });
        return false;
    }
    w._preview_found_regular.clear();
    w.preview_source_path = w.media_path;
    w.preview_media_ready = false;
    w.preview_seek_in_flight.reset();
    w.preview_frame_floor_us.reset();
    w.preview_frame_ceiling_us.reset();
    w.preview_shown_ms.reset();
    w.preview_reloads = 0;
    w.preview_player->setSource(QUrl::fromLocalFile(w.media_path));
    return true;
}

void OverlaysMixin::bound_preview_frames(qint64 target_ms)
{
    auto &w = self();
    // Frames from before the seek (still queued, or the first frame a reload
    // prerolls) must not stand in for this time, nor may those of an earlier
    // seek further on, which on a busy machine can reach this thread after
    // this seek was sent: the preview's player passes on only the frames of
    // its latest seek, whose first lies at its target. Where the file's
    // container told its frame offset, the frame's time is held to that too,
    // with one frame's length of slack before and the frames played until
    // the pause lands after: the bounds are the back end's times of those
    // places (a frame's time runs the offset ahead of its place). The check
    // may never answer (its share's reads can wait for good): the seek does
    // not wait for it.
    const std::optional<qint64> offset_us = w.picture_facts ? w.picture_facts->frame_offset_us : std::nullopt;
    w.preview_frame_floor_us.reset();
    w.preview_frame_ceiling_us.reset();
    if (offset_us) {
        w.preview_frame_floor_us = std::max<qint64>(0, target_ms - 50) * 1000 + *offset_us;
        w.preview_frame_ceiling_us = (target_ms + kPreviewFrameSlackMs) * 1000 + *offset_us;
    }
}

void OverlaysMixin::on_preview_media_status()
{
    auto &w = self();
    const QMediaPlayer::MediaStatus status = w.preview_player->mediaStatus();
    if (status == QMediaPlayer::InvalidMedia && !w.preview_source_path.isEmpty()) {
        reload_preview_source();
        return;
    }
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
        || status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
    const bool ready = loaded && w.preview_player->isSeekable() && !w.preview_source_path.isEmpty();
    const bool was_ready = w.preview_media_ready;
    w.preview_media_ready = ready;
    if (ready && !was_ready && w.preview_seek_waiting) {
        w.preview_seek_waiting = false;
        perform_preview_seek();
    }
}

// GStreamer's paused preview pipeline can fail on a later seek ("Internal data
// stream error") and never becomes ready again by itself: load the file anew
// and let the waiting target seek once it is loaded. A file that keeps failing
// is given up after a few tries, so a broken file cannot loop.
void OverlaysMixin::reload_preview_source()
{
    auto &w = self();
    // Any seek in flight is lost with the old pipeline: the target waits.
    auto forget_seek = [&w] {
        w.preview_pause_timer->stop();
        w.preview_pending_pause = false;
        w.preview_seek_in_flight.reset();
        w.preview_media_ready = false;
        w.preview_seek_waiting = w.preview_target_ms.has_value();
    };
    forget_seek();
    w.preview_shown_ms.reset();
    if (w.preview_reloads >= 3)
        return;
    ++w.preview_reloads;
    // Not from inside the player's own status signal. A status change that
    // slips in before then may start a seek on the old pipeline: forget it
    // again when the new load begins.
    const QString path = w.preview_source_path;
    QTimer::singleShot(0, &w, [&w, path, forget_seek] {
        if (w.preview_source_path != path)
            return;
        forget_seek();
        // A new player: the failed one is torn down on its own thread, since
        // stopping it waits on the failed pipeline.
        w.preview_player->renew();
        // Asked off this thread, as above.
        w.path_worker->run<bool>(
            path, [path] { return is_regular_file(path); },
            [&w, path](quint64, bool regular) {
                if (w.preview_source_path != path)
                    return;
                if (!regular) {
                    w.preview_source_path = QString();
                    return;
                }
                w.preview_player->setSource(QUrl::fromLocalFile(path));
            });
    });
}

void OverlaysMixin::stop_preview_playback()
{
    auto &w = self();
    w.preview_pending_pause = false;
    w.preview_pause_timer->stop();
    w.preview_player->pause();
    const std::optional<qint64> done = w.preview_seek_in_flight;
    w.preview_seek_in_flight.reset();
    // A seek the busy back end dropped brings only stale frames: send it
    // again, a couple of times at most.
    if (done && !w.preview_seek_answered && w.preview_target_ms == done && w.preview_media_ready
        && w.preview_retries < 2) {
        ++w.preview_retries;
        w.preview_seek_waiting = false;
        perform_preview_seek();
        return;
    }
    if (w.preview_seek_waiting && w.preview_media_ready) {
        w.preview_seek_waiting = false;
        if (w.preview_target_ms && w.preview_target_ms != done)
            perform_preview_seek();
    }
}

void OverlaysMixin::on_preview_frame(const QVideoFrame &frame)
{
    auto &w = self();
    if (!frame.isValid())
        return;
    if (frame.startTime() >= 0
        && ((w.preview_frame_floor_us && frame.startTime() < *w.preview_frame_floor_us)
            || (w.preview_frame_ceiling_us && frame.startTime() > *w.preview_frame_ceiling_us)))
        return;
    // The pause reaches the player on its own thread a little later, and the
    // frames it decodes until then lie past the time asked for: once a frame
    // answered the seek, the picture stays until the next seek. A first
    // frame that only comes after the 200 ms bound is still taken.
    if (w.preview_seek_answered && !w.preview_pending_pause)
        return;
    const QImage image = frame.toImage();
    if (image.isNull())
        return;
    w.preview_image = image;
    w.preview_image_start_us = frame.startTime();
    const int angle = int(frame.rotationAngle());
    w.preview_image_turned = angle == 90 || angle == 270;
    if (w.preview_seek_in_flight)
        w.preview_shown_ms = w.preview_seek_in_flight;
    w.preview_reloads = 0;
    w.preview_retries = 0;
    w.preview_seek_answered = true;
    if (w.preview_pending_pause)
        stop_preview_playback();
    if (w.seek_preview_label->isVisible() || w.preview_anchor_pos) {
        update_seek_preview_pixmap();
        position_seek_preview();
        w.seek_preview_label->show();
    }
}

void OverlaysMixin::show_seek_preview_popup(const QPoint &global_pos)
{
    auto &w = self();
    if (w.preview_image.isNull())
        return;
    w.preview_anchor_pos = global_pos;
    update_seek_preview_pixmap();
    position_seek_preview();
    w.seek_preview_label->show();
}

void OverlaysMixin::update_seek_preview_pixmap()
{
    auto &w = self();
    if (w.preview_image.isNull())
        return;
    // Scaled once, to the device pixels the popup shows it at: a picture
    // scaled to its logical size would be stretched again on a scaled screen.
    QScreen *screen = w.preview_anchor_pos ? QGuiApplication::screenAt(*w.preview_anchor_pos) : nullptr;
    const qreal dpr = screen ? screen->devicePixelRatio() : w.seek_preview_label->devicePixelRatioF();
    const QSize bounds(int(std::lround(180 * dpr)), int(std::lround(102 * dpr)));
    // The picture has the shape the file is watched at: its stored pixels
    // may be wider (or narrower) than they are tall. The image of a frame
    // turned a quarter is turned already, the stored pixels' width running
    // down it.
    const double aspect = w.picture_facts ? w.picture_facts->pixel_aspect : 1.0;
    QSizeF watched(w.preview_image.width(), w.preview_image.height());
    if (w.preview_image_turned)
        watched.setHeight(watched.height() * aspect);
    else
        watched.setWidth(watched.width() * aspect);
    watched.scale(QSizeF(bounds), Qt::KeepAspectRatio);
    const QSize size(std::max(1, int(std::lround(watched.width()))), std::max(1, int(std::lround(watched.height()))));
    QPixmap pixmap = QPixmap::fromImage(w.preview_image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    w.seek_preview_label->setPixmap(pixmap);
    w.seek_preview_label->adjustSize();
}

void OverlaysMixin::position_seek_preview()
{
    auto &w = self();
    if (!w.preview_anchor_pos)
        return;
    const QPoint anchor = *w.preview_anchor_pos;
    QLabel *label = w.seek_preview_label;
    const int width = label->width();
    const int height = label->height();
    int x = anchor.x() - width / 2;
    int y = anchor.y() - height - 12;
    if (QScreen *screen = QGuiApplication::screenAt(anchor)) {
        // right() and bottom() are inclusive: a label pushed to those edges
        // stops one pixel short of them. The lower bounds win.
        const QRect bounds = screen->availableGeometry();
        x = std::max(bounds.left(), std::min(x, bounds.right() - width));
        y = std::max(bounds.top(), std::min(y, bounds.bottom() - height));
    }
    label->move(x, y);
}

void OverlaysMixin::hide_seek_preview()
{
    auto &w = self();
    w.preview_anchor_pos.reset();
    w.preview_target_ms.reset();
    if (w.seek_preview_label && w.seek_preview_label->isVisible())
        w.seek_preview_label->hide();
    QToolTip::hideText();
}

void OverlaysMixin::set_preview_source(const QString &path)
{
    auto &w = self();
    // Whatever the old player still decodes belongs to the file it had: a new
    // player takes the next file, so none of its frames can become the
    // picture of the file loaded now.
    auto drop_player = [&w] {
        w.preview_source_path = QString();
        w.preview_media_ready = false;
        w.preview_seek_waiting = false;
        w.preview_pending_pause = false;
        w.preview_pause_timer->stop();
        w.preview_seek_in_flight.reset();
        w.preview_shown_ms.reset();
        w.preview_player->renew();
        w.preview_image = QImage();
        w.preview_image_start_us = -1;
        w.preview_image_turned = false;
    };
    if (!w.show_seek_preview) {
        drop_player();
        hide_seek_preview();
        return;
    }
    if (path.isEmpty())
        return;
    if (w.preview_source_path == path)
        return;
    drop_player();
}
