#pragma once
// The widget the main video is painted on. It owns the QVideoSink the media
// player renders into, turns each accepted frame into one QImage and paints
// that image itself: scaled to fit with its aspect ratio kept, centred on
// black, clipped to rounded corners when a radius is set.
//
// The sink lives on a thread of its own (VideoSinkThread, which the surface
// owns). Per frame, on that thread: the frame goes into the mailbox
// (FrameMailbox) as the latest, unless the mailbox is shut or the frame came
// from a sink the surface has let go (two comparisons), after one comparison
// of its start time while a resume holds frames back (two more with the
// frame before while the file's frame offset is not known: see
// hold_follows_seek), with the number of the latest seek the player has
// begun (one atomic read: see seek_to), and a delivery is queued for the GUI
// thread only when none is pending, so frames the GUI thread has no time for
// are replaced, never piled up. clear() empties the mailbox: a delivery
// already queued then finds nothing. It also shuts the mailbox until the
// player has let go of what it rendered before (see set_release_check), so
// no frame of the picture cleared comes back.
// Then, on the GUI thread (_deliver_pending):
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
#include "ui/widgets/frame_mailbox.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWindow>
#include <QPainter>
#include <QImage>
#include <QVideoFrame>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DropShadowWidget;
class OverlayPicture;
class QMediaPlayer;
class QVideoSink;
class VideoSinkThread;

class VideoSurfaceWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurfaceWidget(int corner_radius = 20, QWidget *parent = nullptr);
    ~VideoSurfaceWidget() override;

    // The sink to hand to QMediaPlayer::setVideoOutput. Owned by the widget,
    // the same object until replace_video_sink(); it lives on the surface's
    // sink thread. setVideoFrame() on it from the GUI thread shows the frame
    // at once.
    QVideoSink *video_sink() const;
    // The player (one on the widget's thread) that is handed video_sink()
    // by setVideoOutput, now or later. Should the widget go while that
    // player still renders into the sink, the player lets the sink go
    // first, while the sink's thread still serves the back end's renderer.
    void set_player(QMediaPlayer *player);
    // For a player on a thread of its own that could not be made to let
    // the sink go: the sink and its thread are left running when the widget
    // goes, never deleted under the player.
    void keep_sink_for_player() { _sink_kept_by_player = true; }
    // A player left stuck with video_sink() keeps it: a fresh sink takes its
    // place (video_sink() returns it from now on), and the old one is
    // returned, no longer shown, for the caller to delete once that player
    // has let it go.
    QVideoSink *replace_video_sink();

    // On: at most max(1, max_frame_rate) frames a second, no smooth scaling,
    // corner radius 0. Off: no cap; the radius stays as it is.
    void set_low_bandwidth_mode(bool enabled, int max_frame_rate = 24);

    // Forgets the held image, and every frame of the player's on its way to
    // the widget; the widget shows black until the next frame. No frame is
    // taken in until the release check answers (below): the source the
    // player was rendering may still send frames until its thread lets it go.
    void clear();
    // How the surface learns that the player has let go of what it rendered
    // before a clear(): `check(context, done)` runs `done` on the widget's
    // thread, and never once `context` is gone, when nothing asked of the
    // player before then can render any more. Without one (a player on the
    // widget's own thread has done what it was asked when clear() comes),
    // the frames the sink's thread already has in hand are let pass by and
    // the next ones are taken.
    using ReleaseCheck = std::function<void(QObject *context, std::function<void()> done)>;
    void set_release_check(ReleaseCheck check) { _release_check = std::move(check); }
    // Whether frames from the sink are taken in (false from a clear() until
    // the player has let go of what it rendered before); for the tests.
    bool takes_frames() const { return !_mailbox->shut(); }

    // A file resumed at its saved place: frames of the player's shown before
    // `position_ms` are kept back, not shown, until one at or after it comes
    // (a frame up to kHoldSlackMs before counts as at it: a seek lands on
    // the frame that covers its target). A frame's place is its start time
    // less the file's frame offset (set_frame_offset). Called again, the
    // hold moves to the new place, and a frame kept back that is at or after
    // it shows. clear() ends it. Any place is taken: one past the latest a
    // frame's time can name keeps back every frame.
    void hold_frames_before(qint64 position_ms);
    // The back end's time of a frame of the file playing now, minus the
    // place in the file it is shown at (µs): an edit list or a late start
    // shifts them. None while the file's container has not said: a hold
    // then keeps back every frame with a time, until a seek it follows has
    // landed and the frames tell it (below). 0 until told; none forgets an
    // offset the frames told.
    void set_frame_offset(std::optional<qint64> offset_us);
    // Whether the offset is one the frames told.
    bool frame_offset_learned() const { return _mailbox->offset_learned(); }
    // A seek to `place_ms` goes to the player right after this. While the
    // offset is not known, the frames tell it once the seek has landed
    // (hold_seek_landed), so the hold lets the frames of the place show.
    // Returns the seek's number.
    quint64 hold_follows_seek(qint64 place_ms);
    // The seek numbered `seek`, the latest the hold follows, has landed and
    // the player has run it: the next frame tells the offset (see
    // FrameMailbox::seek_landed).
    void hold_seek_landed(quint64 seek) { _mailbox->hold_seek_landed(seek); }
    // The place (ms) of a landed seek whose next frame the hold waits for:
    // a paused player is to be sent there again to show one.
    std::optional<qint64> hold_landed_place() const;
    // The width of the file's stored pixels over their height: its pictures
    // are shown that much wider (then turned, as the frame says). 1 until
    // told; anything not above 0 counts as 1.
    void set_pixel_aspect(double aspect);
    double pixel_aspect() const { return _pixel_aspect; }
    // The player's progress with the seeks asked of it, shared with its
    // thread (see seek_progress.h), for seek_to.
    void follow_seeks(std::shared_ptr<const SeekProgress> progress);
    // A seek the user asked for, numbered as the player numbered it: no
    // frame the player rendered before it began the seek is shown from now
    // on, the one waiting now included. They show places the seek leaves
    // behind: frames in flight as it was asked, or the picture of an
    // earlier seek of a quick run (see FrameMailbox::seek_to). `place_ms`
    // is the place in the file it goes to, where known.
    void seek_to(quint64 number, std::optional<qint64> place_ms = std::nullopt);
    // The player's thread has run the seek `number` (its answer, queued).
    void seek_made(quint64 number);
    // Ends the hold (the resume seek was given up, or the user went
    // elsewhere): the latest frame kept back, if any, is shown.
    void end_frame_hold();
    bool holds_frames_back() const;
    static constexpr qint64 kHoldSlackMs = 500;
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
    // When the frame the held image came from starts in its file (µs), -1
    // when nothing is held or the frame had no time; for the tests.
    qint64 image_start_us() const { return _image_start_us; }

public slots:
    // Each accepted frame, on the GUI thread.
    void _on_frame_changed(const QVideoFrame &frame);

private:
    // The sink's frames, on the thread that set them; see the header comment.
    // `feed` names the sink it came from.
    void _take_frame(const QVideoFrame &frame, quint64 feed);
    // The player has let go of what it rendered before the clear that shut
    // the mailbox with `shut`: once the frames the sink's thread has in hand
    // have gone by, the mailbox takes frames again.
    void _reopen(quint64 shut);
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
    // The size `frame` is watched at: its pixels' shape, then its turn.
    QSizeF _shown_size(const QVideoFrame &frame) const;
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
    double _pixel_aspect = 1.0;
    QImage _image;
    // The pixel shape _image was made for, when it came from toImage() (it
    // keeps the stored pixels, drawn that much wider).
    double _image_pixel_aspect = 1.0;
    bool _image_painted = true;
    // Whether anything has been painted since the last clear(): until then
    // the bars beside the picture are not on screen yet.
    bool _image_painted_once = false;
    qint64 _painted_frames = 0;
    bool _low_bandwidth_mode = false;
    int _max_frame_rate = 0;
    QElapsedTimer _frame_timer;
    // Shared with the calls that reopen it on the sink's thread, which may
    // outlive the widget when a player keeps the sink.
    std::shared_ptr<FrameMailbox> _mailbox = std::make_shared<FrameMailbox>();
    ReleaseCheck _release_check;
    quint64 _feed = 0;  // the current sink's number
    // Declared after the mailbox: the sink's thread hands frames to it.
    void _connect_sink();
    std::unique_ptr<VideoSinkThread> _sink;
    bool _sink_kept_by_player = false;
    FrameConverter _converter;
    // The last accepted frame while _image came from the converter, so a
    // resize can convert it again; null otherwise.
    QVideoFrame _converted_frame;
    // The latest frame taken while the window was not exposed, unconverted;
    // null otherwise.
    QVideoFrame _held_frame;
    QPointer<QWindow> _watched_window;
    qint64 _converted_frames = 0;
    qint64 _image_start_us = -1;
    // Where a converted _image goes (device pixels), and the widget size it
    // was converted for; a null rect when _image came from toImage().
    QRect _converted_target;
    QSize _converted_for;
};
