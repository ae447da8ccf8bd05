#pragma once
// The widget the main video is painted on. It owns the QVideoSink the media
// player renders into, turns each accepted frame into one QImage and paints
// that image itself: scaled to fit with its aspect ratio kept, centred on
// black, clipped to rounded corners when a radius is set.
//
// Low-bandwidth mode (remote sessions) caps the frames taken per second, and
// drops smooth scaling and the rounded clip. A frame over the cap is dropped
// before it is converted, so it costs nothing.
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

class QVideoFrame;
class QVideoSink;

class VideoSurfaceWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurfaceWidget(int corner_radius = 20, QWidget *parent = nullptr);

    // The sink to hand to QMediaPlayer::setVideoOutput. Owned by the widget,
    // the same object for the widget's whole life.
    QVideoSink *video_sink() const;

    // On: at most max(1, max_frame_rate) frames a second, no smooth scaling,
    // corner radius 0. Off: no cap; the radius stays as it is.
    void set_low_bandwidth_mode(bool enabled, int max_frame_rate = 24);

    // Forgets the held image; the widget shows black until the next frame.
    void clear();

public slots:
    // The sink's frames arrive here (queued onto the GUI thread when the
    // back end emits from its own thread).
    void _on_frame_changed(const QVideoFrame &frame);

protected:
    void paintEvent(QPaintEvent *event) override;
    // Milliseconds since the last accepted frame; tests replace the clock.
    virtual qint64 _frame_elapsed_ms() const;

    int _corner_radius;
    QImage _image;
    bool _low_bandwidth_mode = false;
    int _max_frame_rate = 0;
    QElapsedTimer _frame_timer;
    QVideoSink *_video_sink = nullptr;
};
