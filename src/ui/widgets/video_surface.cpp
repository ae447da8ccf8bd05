#include "ui/widgets/video_surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

VideoSurfaceWidget::VideoSurfaceWidget(int corner_radius, QWidget *parent)
    : QWidget(parent), _corner_radius(corner_radius), _video_sink(new QVideoSink(this))
{
    connect(_video_sink, &QVideoSink::videoFrameChanged, this, &VideoSurfaceWidget::_on_frame_changed);
    // Every paint covers the whole widget; nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QVideoSink *VideoSurfaceWidget::video_sink() const
{
    return _video_sink;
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

void VideoSurfaceWidget::clear()
{
    _image = QImage();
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
    QImage image = frame.toImage();
    if (image.isNull())
        return;
    _image = std::move(image);
    _frame_timer.start();
    update();
}

void VideoSurfaceWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!_low_bandwidth_mode)
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), Qt::black);

    if (_corner_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), _corner_radius, _corner_radius);
        painter.setClipPath(clip);
    }
    if (_image.isNull())
        return;

    qreal dpr = _image.devicePixelRatio();
    if (dpr == 0)
        dpr = 1.0;
    const qreal img_width = _image.width() / dpr;
    const qreal img_height = _image.height() / dpr;
    if (img_width <= 0 || img_height <= 0)
        return;

    const QRect target = rect();
    const qreal scale = std::min(target.width() / img_width, target.height() / img_height);
    const qreal draw_width = img_width * scale;
    const qreal draw_height = img_height * scale;
    const qreal x = (target.width() - draw_width) / 2;
    const qreal y = (target.height() - draw_height) / 2;
    painter.drawImage(QRectF(x, y, draw_width, draw_height), _image);
}
