#pragma once
// The widget the main video is painted on. It owns the QVideoSink the media
// player renders into, turns each accepted frame into one QImage and paints
// that image itself: scaled to fit with its aspect ratio kept, centred on
// black, clipped to rounded corners when a radius is set.
//
// The sink lives on a thread of its own (see the constructor). Per frame, on
// that thread: the frame is kept under a mutex as the latest, and a delivery
// is queued for the GUI thread only when none is pending, so frames the GUI
// thread has no time for are replaced, never piled up. Then, on the GUI
// thread (_deliver_pending):
//   1. _on_frame_changed: the frame cap (low-bandwidth mode) is tested first,
//      so a dropped frame costs nothing;
//   2. the frame is converted once, straight to the size it is shown at in
//      device pixels (FrameConverter: one pass of FFmpeg's scaler, with the
//      frame's own colour matrix and range). Formats the converter does not
//      read fall back to a full-size QVideoFrame::toImage();
//   3. update(): paintEvent draws the held image. A converted image already
//      has the letterboxed size, so it is a plain copy; paint never converts.
//   4. the controls bar floating over the video, with its shadow, is drawn by
//      paintEvent from one cached picture (OverlayPicture), after the video;
//      Qt's own paints of the bar's widgets and shadow over the frame are
//      dropped. The picture is built again only when something in the bar
//      changes (or a quarter second has passed, for changes no event
//      announces), and not at all once frames stop.
// Nothing else in the window repaints per frame.
//
// While the window is not exposed (minimised, hidden in the tray) frames are
// not converted: the latest one is kept as it came, and converted when the
// window shows again (its expose, or the surface's show), in time for that
// first paint. A paint meanwhile shows the image converted before.
//
// Low-bandwidth mode (remote sessions) caps the frames taken per second, and
// drops smooth scaling and the rounded clip.
#include "ui/widgets/frame_converter.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QWindow>
#include <QPainter>
#include <QImage>
#include <QVideoFrame>
#include <QWidget>

class DropShadowWidget;
class OverlayPicture;
class QThread;
class QVideoSink;

class VideoSurfaceWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurfaceWidget(int corner_radius = 20, QWidget *parent = nullptr);
    ~VideoSurfaceWidget() override;

    // The sink to hand to QMediaPlayer::setVideoOutput. Owned by the widget,
    // the same object for the widget's whole life; it lives on the surface's
    // sink thread. setVideoFrame() on it from the GUI thread shows the frame
    // at once.
    QVideoSink *video_sink() const;

    // On: at most max(1, max_frame_rate) frames a second, no smooth scaling,
    // corner radius 0. Off: no cap; the radius stays as it is.
    void set_low_bandwidth_mode(bool enabled, int max_frame_rate = 24);

    // Forgets the held image; the widget shows black until the next frame.
    void clear();
    // Whether a frame is held to be painted (false after clear()).
    bool holds_frame() const { return !_image.isNull() || _held_frame.isValid(); }

    // The translucent bar over the video (and its shadow, may be null) that
    // this surface draws from a cached picture while frames arrive; see
    // OverlayPicture. Setting the same bar again does nothing.
    void set_overlay(QWidget *bar, DropShadowWidget *shadow);
    OverlayPicture *overlay() const { return _overlay; }

    // How many accepted frames have reached the screen (painted at least
    // once); the bench compares it with the frames the sink delivered.
    qint64 painted_frames() const { return _painted_frames; }
    // How many frames have been converted into an image (the scaler's or
    // toImage()'s work), for the bench and the tests.
    qint64 converted_frames() const { return _converted_frames; }

public slots:
    // Each accepted frame, on the GUI thread.
    void _on_frame_changed(const QVideoFrame &frame);

private:
    // The sink's frames, on the thread that set them; see the header comment.
    void _take_frame(const QVideoFrame &frame);
    // On the GUI thread: the latest frame kept by _take_frame, if any.
    void _deliver_pending();

protected:
    bool event(QEvent *event) override;
    // The window's expose events, while a frame waits for one.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // A paused frame is converted again for the new size, so it stays sharp.
    void resizeEvent(QResizeEvent *event) override;
    // Milliseconds since the last accepted frame; tests replace the clock.
    virtual qint64 _frame_elapsed_ms() const;

    // Where an image of `image_size` pixels is drawn, letterboxed, in device
    // pixels of this widget.
    QRect _device_target(QSizeF image_size) const;
    // Converts `frame` for the current size into `image`; false when neither
    // the converter nor toImage() gives an image.
    bool _convert(const QVideoFrame &frame, QImage &image);
    // Converts and shows an accepted frame.
    void _show_frame(const QVideoFrame &frame);
    // The last converted frame converted again for the current size.
    void _convert_again();
    // Whether the window shows the surface at all (exposed, not minimised).
    bool _window_exposed() const;
    // Follows the exposure of the window the surface is in now.
    void _watch_window();
    // Once the window shows again: the held frame is converted and shown.
    void _catch_up();

    // The black corners of the rounded clip, for the converted-image paint.
    void _update_corner_masks();
    struct CornerMask {
        QPoint place;
        QImage mask;
    };
    CornerMask _corner_masks[4];
    QSize _corner_masks_for;
    int _corner_masks_radius = 0;
    qreal _corner_masks_dpr = 0;

    // Draws the bar's picture over what was painted, when it is in use.
    void _paint_overlay(QPainter &painter, const QRegion &region);
    OverlayPicture *_overlay = nullptr;

    int _corner_radius;
    QImage _image;
    bool _image_painted = true;
    // Whether anything has been painted since the last clear(): until then
    // the bars beside the picture are not on screen yet.
    bool _image_painted_once = false;
    qint64 _painted_frames = 0;
    bool _low_bandwidth_mode = false;
    int _max_frame_rate = 0;
    QElapsedTimer _frame_timer;
    QThread *_sink_thread = nullptr;
    // Lives on _sink_thread: where the sink is made.
    QObject *_sink_home = nullptr;
    QVideoSink *_video_sink = nullptr;
    QMutex _pending_mutex;
    QVideoFrame _pending_frame;  // guarded by _pending_mutex
    bool _delivery_posted = false;  // guarded by _pending_mutex
    FrameConverter _converter;
    // The last accepted frame while _image came from the converter, so a
    // resize can convert it again; null otherwise.
    QVideoFrame _converted_frame;
    // The latest frame taken while the window was not exposed, unconverted;
    // null otherwise.
    QVideoFrame _held_frame;
    QPointer<QWindow> _watched_window;
    qint64 _converted_frames = 0;
    // Where a converted _image goes (device pixels), and the widget size it
    // was converted for; a null rect when _image came from toImage().
    QRect _converted_target;
    QSize _converted_for;
};
