#pragma once
// Watches a video surface paint: the start time of every frame it paints,
// in the order painted, as the frames came from the file.
#include "ui/widgets/video_surface.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace lumora_test {

class PaintedStarts : public QObject {
public:
    explicit PaintedStarts(VideoSurfaceWidget *surface) : _surface(surface) { surface->installEventFilter(this); }
    ~PaintedStarts() override
    {
        if (_surface)
            _surface->removeEventFilter(this);
    }

    // Start times in ms; a frame without one counts as -1.
    const QList<qint64> &starts() const { return _starts; }
    // The painted frames that start before `ms`, as text for a failure message.
    QStringList before(qint64 ms) const
    {
        QStringList out;
        for (const qint64 start : _starts)
            if (start < ms)
                out << QString::number(start);
        return out;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Seen just before the surface paints its image: what it paints.
        if (watched == _surface && event->type() == QEvent::Paint && _surface->holds_frame()) {
            const qint64 start_us = _surface->image_start_us();
            const qint64 start = start_us < 0 ? -1 : start_us / 1000;
            if (_starts.isEmpty() || _starts.last() != start)
                _starts << start;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<VideoSurfaceWidget> _surface;
    QList<qint64> _starts;
};

} // namespace lumora_test
