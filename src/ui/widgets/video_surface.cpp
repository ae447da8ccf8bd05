#include "ui/widgets/video_surface.h"

#include "ui/widgets/overlay_picture.h"

#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// The sink and the thread it lives on, owned as one: made together, and gone
// together. The player it was handed to lets it go first, then the thread
// stops, then the sink is deleted.
class VideoSinkThread {
public:
    VideoSinkThread()
    {
        // The sink is made on its own thread, so the platform sink and the
        // renderer it builds live there too: the back end's start, stop and
        // render requests are served by that thread's loop and never wait for
        // the window's thread, which may itself be waiting in a state change.
        _thread.setObjectName(QStringLiteral("video sink"));
        _home.moveToThread(&_thread);
        _thread.start();
        QMetaObject::invokeMethod(
            &_home, [this] { _sink = new QVideoSink; }, Qt::BlockingQueuedConnection);
    }
    ~VideoSinkThread()
    {
        // A player still rendering into the sink lets it go on its own
        // thread while this one still serves its renderer. Were this thread
        // stopped first, the renderer's requests would wait out their time
        // limits (most of a second of the window's thread) until the sink's
        // own end let go of the player.
        if (_player && _player->videoSink() == _sink)
            _player->setVideoOutput(static_cast<QObject *>(nullptr));
        // No frame is on its way once the thread has stopped.
        _thread.quit();
        _thread.wait();
        delete _sink;
    }
    QVideoSink *sink() const { return _sink; }
    void set_player(QMediaPlayer *player) { _player = player; }
    // A new sink made on this thread in place of the current one, which is
    // returned to the caller to delete.
    QVideoSink *replace_sink()
    {
        QVideoSink *old = _sink;
        QMetaObject::invokeMethod(
            &_home, [this] { _sink = new QVideoSink; }, Qt::BlockingQueuedConnection);
        return old;
    }
    // Runs `work` on the sink's thread after whatever that thread has
    // queued or is doing now (a frame the back end handed over included).
    void run_after_queued(std::function<void()> work)
    {
        QMetaObject::invokeMethod(&_home, std::move(work), Qt::QueuedConnection);
    }

private:
    QThread _thread;
    QObject _home;  // lives on _thread: where the sink is made
    QVideoSink *_sink = nullptr;
    QPointer<QMediaPlayer> _player;  // the one rendering into the sink
};

VideoSurfaceWidget::VideoSurfaceWidget(int corner_radius, QWidget *parent)
    : QWidget(parent), _corner_radius(corner_radius), _sink(std::make_unique<VideoSinkThread>())
{
    _connect_sink();
    // Every paint covers the whole widget; nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

VideoSurfaceWidget::~VideoSurfaceWidget()
{
    disconnect(_sink->sink(), nullptr, this, nullptr);
    // A frame the sink's thread is handing over right now finds the mailbox
    // closed; then the player lets the sink go, the thread stops and the
    // sink goes.
    _mailbox->close();
    if (_sink_kept_by_player)
        (void)_sink.release();  // a player that no longer answers still renders into it
    else
        _sink.reset();
}

void VideoSurfaceWidget::_connect_sink()
{
    connect(
        _sink->sink(), &QVideoSink::videoFrameChanged, this,
        [this, feed = _feed](const QVideoFrame &frame) { _take_frame(frame, feed); }, Qt::DirectConnection);
}

QVideoSink *VideoSurfaceWidget::replace_video_sink()
{
    disconnect(_sink->sink(), nullptr, this, nullptr);
    // A frame the old sink is handing over right now, past the disconnect,
    // names the old feed and is dropped.
    _mailbox->take_from(++_feed);
    QVideoSink *old = _sink->replace_sink();
    _connect_sink();
    return old;
}

void VideoSurfaceWidget::_take_frame(const QVideoFrame &frame, quint64 feed)
{
    if (!frame.isValid())
        return;
    if (QThread::currentThread() == thread()) {
        // Set on the window's own thread (tests, a still): shown at once; an
        // older frame still on its way, and a hold, are dropped.
        _mailbox->clear();
        _on_frame_changed(frame);
        return;
    }
    // From the sink's thread: the latest frame waits in the mailbox, and at
    // most one delivery is queued for the window's thread at a time.
    if (_mailbox->put(frame, feed))
        QMetaObject::invokeMethod(this, &VideoSurfaceWidget::_deliver_pending, Qt::QueuedConnection);
}

void VideoSurfaceWidget::_deliver_pending()
{
    const QVideoFrame frame = _mailbox->take();
    if (frame.isValid())
        _on_frame_changed(frame);
}

void VideoSurfaceWidget::_reopen(quint64 shut)
{
    // The back end hands frames over through the sink's thread: one it had
    // handed over before letting its source go may still wait there, or be
    // on its way into the mailbox right now. Reopened behind it, the
    // mailbox drops it.
    _sink->run_after_queued([mailbox = _mailbox, shut] { mailbox->reopen(shut); });
}

void VideoSurfaceWidget::hold_frames_before(qint64 position_ms)
{
    // Frames start at a time in microseconds: a place later than that time
    // can hold is held at the latest it holds (every frame is kept back), and
    // one within the slack of the start holds nothing back.
    constexpr qint64 kLatestMs = std::numeric_limits<qint64>::max() / 1000;
    const qint64 place_ms = std::clamp(position_ms, kHoldSlackMs, kLatestMs);
    if (_mailbox->hold_before((place_ms - kHoldSlackMs) * 1000))
        _deliver_pending();
}

void VideoSurfaceWidget::set_frame_offset(std::optional<qint64> offset_us)
{
    if (_mailbox->set_offset(offset_us))
        _deliver_pending();
}

quint64 VideoSurfaceWidget::hold_follows_seek(qint64 place_ms)
{
    constexpr qint64 kLatestMs = std::numeric_limits<qint64>::max() / 1000;
    return _mailbox->hold_seek_sent(std::clamp<qint64>(place_ms, 0, kLatestMs) * 1000);
}

std::optional<qint64> VideoSurfaceWidget::hold_landed_place() const
{
    const std::optional<qint64> place_us = _mailbox->hold_landed_place();
    return place_us ? std::optional<qint64>(*place_us / 1000) : std::nullopt;
}

void VideoSurfaceWidget::set_pixel_aspect(double aspect)
{
    aspect = aspect > 0 ? aspect : 1.0;
    if (aspect == _pixel_aspect)
        return;
    _pixel_aspect = aspect;
    // A picture already shown (paused) takes the new shape at once; unseen,
    // once the window shows again (see _catch_up).
    if (_window_exposed())
        _convert_again();
    else
        _converted_for = QSize();
    update();
}

void VideoSurfaceWidget::follow_seeks(std::shared_ptr<const SeekProgress> progress)
{
    _mailbox->follow_seeks(std::move(progress));
}

void VideoSurfaceWidget::seek_to(quint64 number, std::optional<qint64> place_ms)
{
    _mailbox->seek_to(number, place_ms ? std::optional<qint64>(*place_ms * 1000) : std::nullopt);
}

void VideoSurfaceWidget::seek_made(quint64 number)
{
    if (_mailbox->seek_made(number))
        _deliver_pending();
}

void VideoSurfaceWidget::end_frame_hold()
{
    if (_mailbox->end_hold())
        _deliver_pending();
}

bool VideoSurfaceWidget::holds_frames_back() const
{
    return _mailbox->holding();
}

bool VideoSurfaceWidget::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    // Shown again (the window restored from minimised, or back from the
    // tray): the frame held meanwhile is converted for the next paint.
    if (event->type() == QEvent::Show)
        _catch_up();
    // A style sheet on the surface (the theme sets one) makes Qt's style
    // sheet style clear WA_OpaquePaintEvent when it polishes the widget. A
    // surface that is not opaque has everything beneath it (the backdrop, the
    // glass panel, the video frame) repainted with every video frame.
    if ((event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        && !testAttribute(Qt::WA_OpaquePaintEvent))
        setAttribute(Qt::WA_OpaquePaintEvent, true);
    return result;
}

QVideoSink *VideoSurfaceWidget::video_sink() const
{
    return _sink->sink();
}

void VideoSurfaceWidget::set_player(QMediaPlayer *player)
{
    _sink->set_player(player);
}

void VideoSurfaceWidget::set_low_bandwidth_mode(bool enabled, int max_frame_rate)
{
    _low_bandwidth_mode = enabled;
    if (enabled) {
        _max_frame_rate = std::max(1, max_frame_rate);
        _corner_radius = 0;
    } else {
        _max_frame_rate = 0;
    }
}

void VideoSurfaceWidget::set_overlay(QWidget *bar, DropShadowWidget *shadow)
{
    if (_overlay && _overlay->bar() == bar)
        return;
    delete _overlay;
    _overlay = bar ? new OverlayPicture(this, bar, shadow) : nullptr;
}

void VideoSurfaceWidget::_paint_overlay(QPainter &painter, const QRegion &region)
{
    if (!_overlay)
        return;
    painter.setClipping(false);
    _overlay->paint(painter, region);
}

void VideoSurfaceWidget::clear()
{
    // The frame waiting for delivery and the frames a hold kept back are of
    // the same picture: they go too, and a delivery already on its way
    // finds nothing. The source the player was rendering may still send
    // frames until the player's thread has let it go: none is taken in
    // until then.
    const quint64 shut = _mailbox->clear_and_shut();
    if (_release_check)
        _release_check(this, [this, shut] { _reopen(shut); });
    else
        _reopen(shut);
    _image = QImage();
    _image_start_us = -1;
    _held_frame = QVideoFrame();
    _converted_frame = QVideoFrame();
    _converted_target = QRect();
    _image_painted_once = false;
    update();
}

qint64 VideoSurfaceWidget::_frame_elapsed_ms() const
{
    return _frame_timer.elapsed();
}

void VideoSurfaceWidget::_on_frame_changed(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return;
    // The cap is tested before the conversion: a dropped frame costs nothing.
    if (_max_frame_rate > 0 && _frame_timer.isValid()) {
        const qint64 min_interval_ms = std::max<qint64>(1, qint64(1000.0 / _max_frame_rate));
        if (_frame_elapsed_ms() < min_interval_ms)
            return;
    }
    if (!_window_exposed()) {
        // A window nobody sees (minimised, in the tray) converts nothing: the
        // latest frame waits as it came, and is converted once the window
        // shows again, so the picture there is the current one at once.
        _held_frame = frame;
        _frame_timer.start();
        _watch_window();
        return;
    }
    _held_frame = QVideoFrame();
    _show_frame(frame);
}

bool VideoSurfaceWidget::_window_exposed() const
{
    const QWidget *top = window();
    if (top->isMinimized())
        return false;
    // A surface never shown in a window of its own (drawn with render())
    // converts as frames come.
    const QWindow *handle = top->windowHandle();
    return !handle || (top->isVisible() && handle->isExposed());
}

void VideoSurfaceWidget::_watch_window()
{
    QWindow *handle = window()->windowHandle();
    if (handle == _watched_window)
        return;
    if (_watched_window)
        _watched_window->removeEventFilter(this);
    _watched_window = handle;
    if (handle)
        handle->installEventFilter(this);
}

bool VideoSurfaceWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Seen before the window paints what the exposure asks for: the held
    // frame is converted and marked for that very paint.
    if (watched == _watched_window && event->type() == QEvent::Expose)
        _catch_up();
    return QWidget::eventFilter(watched, event);
}

void VideoSurfaceWidget::_catch_up()
{
    if (!_window_exposed())
        return;
    if (_held_frame.isValid()) {
        const QVideoFrame frame = std::exchange(_held_frame, QVideoFrame());
        _show_frame(frame);
    } else if (_converted_frame.isValid() && !_image.isNull() && _converted_for != size()) {
        // Resized while nobody saw it: converted for the size it has now.
        _convert_again();
        update();
    }
}

void VideoSurfaceWidget::_show_frame(const QVideoFrame &frame)
{
    const QRect previous_target = _converted_target;
    QImage image;
    if (!_convert(frame, image))
        return;
    _image = std::move(image);
    _image_start_us = frame.startTime();
    _image_painted = false;
    _frame_timer.start();
    if (_overlay)
        _overlay->frame_arrived();
    // A frame that lands where the last one was repaints only the picture:
    // the black bars beside it are already on screen.
    if (!_converted_target.isNull() && _converted_target == previous_target && _image_painted_once) {
        const qreal dpr = devicePixelRatioF();
        update(QRectF(_converted_target.x() / dpr, _converted_target.y() / dpr, _converted_target.width() / dpr,
                      _converted_target.height() / dpr)
                   .toAlignedRect());
    } else {
        update();
    }
}

QRect VideoSurfaceWidget::_device_target(QSizeF image_size) const
{
    if (image_size.width() <= 0 || image_size.height() <= 0 || width() <= 0 || height() <= 0)
        return QRect();
    const qreal scale = std::min(width() / image_size.width(), height() / image_size.height());
    const qreal draw_width = image_size.width() * scale, draw_height = image_size.height() * scale;
    const qreal x = (width() - draw_width) / 2, y = (height() - draw_height) / 2;
    // Edges rounded to whole device pixels, so the converted image is copied
    // without any resampling in paint.
    const qreal dpr = devicePixelRatioF();
    const int left = int(std::lround(x * dpr)), top = int(std::lround(y * dpr));
    const int right = int(std::lround((x + draw_width) * dpr)), bottom = int(std::lround((y + draw_height) * dpr));
    return QRect(left, top, right - left, bottom - top);
}

QSizeF VideoSurfaceWidget::_shown_size(const QVideoFrame &frame) const
{
    const QSizeF stored(frame.width() * _pixel_aspect, frame.height());
    const int angle = int(frame.rotationAngle());
    return angle == 90 || angle == 270 ? stored.transposed() : stored;
}

bool VideoSurfaceWidget::_convert(const QVideoFrame &frame, QImage &image)
{
    ++_converted_frames;
    const QRect target = _device_target(_shown_size(frame));
    if (!target.isEmpty() && FrameConverter::supports(frame.pixelFormat())) {
        // The held image is handed to the converter to be written in place:
        // paint has drawn it already, and nothing else keeps it.
        image = std::move(_image);
        _image = QImage();
        const bool converted = _converter.convert(frame, target.size(), !_low_bandwidth_mode, image);
        if (converted) {
            _image_pixel_aspect = 1.0;  // converted to the shape it is shown at
            _converted_frame = frame;
            _converted_target = target;
            _converted_for = size();
            return true;
        }
        _image = std::move(image);
    }
    image = frame.toImage();
    if (image.isNull())
        return false;
    _image_pixel_aspect = _pixel_aspect;
    _converted_frame = QVideoFrame();
    _converted_target = QRect();
    return true;
}

void VideoSurfaceWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Unseen, it waits for the window to show again (see _catch_up).
    if (_window_exposed())
        _convert_again();
}

void VideoSurfaceWidget::_convert_again()
{
    if (_converted_frame.isValid() && !_image.isNull()) {
        const QVideoFrame frame = _converted_frame;
        QImage image;
        if (_convert(frame, image))
            _image = std::move(image);
    }
}

void VideoSurfaceWidget::paintEvent(QPaintEvent *event)
{
    if (_held_frame.isValid() && _window_exposed()) {
        // Shown before the expose came through: the held frame is what
        // there is to show. (A paint while nobody sees the window, which
        // some platforms still send, keeps to the image there is.)
        const QVideoFrame frame = std::exchange(_held_frame, QVideoFrame());
        QImage image;
        if (_convert(frame, image)) {
            _image = std::move(image);
            _image_start_us = frame.startTime();
            _image_painted = false;
        }
    }
    if (!_image_painted && !_image.isNull()) {
        _image_painted = true;
        _image_painted_once = true;
        ++_painted_frames;
    }
    QPainter painter(this);
    if (!_low_bandwidth_mode)
        painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const qreal widget_dpr = devicePixelRatioF();
    if (!_image.isNull() && !_converted_target.isNull() && _converted_for == size()
        && _converted_target.size() == _image.size()) {
        // Converted for this very size: black only on the bars, the image
        // copied without resampling, and the rounded corners masked from a
        // cached image instead of clipping every pixel of the frame.
        const QRectF shown(_converted_target.x() / widget_dpr, _converted_target.y() / widget_dpr,
                           _converted_target.width() / widget_dpr, _converted_target.height() / widget_dpr);
        const qreal w = width(), h = height();
        const QRegion region = event->region();
        const auto fill = [&](const QRectF &bar) {
            if (region.intersects(bar.toAlignedRect()))
                painter.fillRect(bar, Qt::black);
        };
        if (shown.top() > 0)
            fill(QRectF(0, 0, w, shown.top() + 1));
        if (shown.bottom() < h)
            fill(QRectF(0, shown.bottom() - 1, w, h - shown.bottom() + 1));
        if (shown.left() > 0)
            fill(QRectF(0, 0, shown.left() + 1, h));
        if (shown.right() < w)
            fill(QRectF(shown.right() - 1, 0, w - shown.right() + 1, h));
        painter.drawImage(shown, _image);
        if (_corner_radius > 0) {
            _update_corner_masks();
            for (const CornerMask &corner : _corner_masks)
                if (region.intersects(QRect(corner.place, corner.mask.deviceIndependentSize().toSize())))
                    painter.drawImage(corner.place, corner.mask);
        }
        _paint_overlay(painter, region);
        return;
    }

    painter.fillRect(rect(), Qt::black);
    if (_corner_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), _corner_radius, _corner_radius);
        painter.setClipPath(clip);
    }
    if (_image.isNull()) {
        _paint_overlay(painter, event->region());
        return;
    }

    qreal dpr = _image.devicePixelRatio();
    if (dpr == 0)
        dpr = 1.0;
    const qreal img_width = _image.width() / dpr * _image_pixel_aspect;
    const qreal img_height = _image.height() / dpr;
    if (img_width <= 0 || img_height <= 0) {
        _paint_overlay(painter, event->region());
        return;
    }

    const QRect target = rect();
    const qreal scale = std::min(target.width() / img_width, target.height() / img_height);
    const qreal draw_width = img_width * scale;
    const qreal draw_height = img_height * scale;
    const qreal x = (target.width() - draw_width) / 2;
    const qreal y = (target.height() - draw_height) / 2;
    painter.drawImage(QRectF(x, y, draw_width, draw_height), _image);
    _paint_overlay(painter, event->region());
}

void VideoSurfaceWidget::_update_corner_masks()
{
    const qreal dpr = devicePixelRatioF();
    if (_corner_masks_for == size() && _corner_masks_radius == _corner_radius && _corner_masks_dpr == dpr)
        return;
    _corner_masks_for = size();
    _corner_masks_radius = _corner_radius;
    _corner_masks_dpr = dpr;
    // Each mask is the black that the rounded clip leaves in one corner,
    // drawn with that same clip, so the corners match the clipped paint.
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), _corner_radius, _corner_radius);
    const int side = std::min({_corner_radius + 2, width(), height()});
    const QPoint places[4] = {QPoint(0, 0), QPoint(width() - side, 0), QPoint(0, height() - side),
                              QPoint(width() - side, height() - side)};
    for (int i = 0; i < 4; ++i) {
        QImage mask(QSize(side, side) * dpr, QImage::Format_ARGB32_Premultiplied);
        mask.setDevicePixelRatio(dpr);
        mask.fill(Qt::black);
        QPainter p(&mask);
        p.translate(-places[i]);
        p.setClipPath(rounded);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(rect(), Qt::transparent);
        p.end();
        _corner_masks[i] = {places[i], mask};
    }
}
