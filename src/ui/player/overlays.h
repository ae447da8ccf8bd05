#pragma once
// The overlays: the seek flash, the volume overlay's place, the seek hint on
// the position slider and the seek-preview frame.
#include <QPoint>
#include <QString>

class QEvent;
class QVideoFrame;
class VideoPlayer;

class OverlaysMixin {
public:
    void show_seek_flash(double seconds);
    void hide_seek_flash();
    void on_seek_flash_finished();
    void start_seek_flash_animation();
    void position_seek_flash_overlay();
    void position_volume_overlay();
    void update_seek_hint(QEvent *event);
    void perform_preview_seek();
    void stop_preview_playback();
    void on_preview_frame(const QVideoFrame &frame);
    void show_seek_preview_popup(const QPoint &global_pos);
    void update_seek_preview_pixmap();
    void position_seek_preview();
    void hide_seek_preview();
    void set_preview_source(const QString &path);
    // The preview player's media status: the first seek after a new source
    // waits for the media to be loaded and seekable.
    void on_preview_media_status();
    void reload_preview_source();
    // The preview's player takes the loaded file, unless it has it already;
    // false while whether it still is a regular file is asked (the seek
    // goes on once that answers).
    bool take_preview_source();
    // Which frames may answer the preview's seek to `target_ms`.
    void bound_preview_frames(qint64 target_ms);

protected:
    ~OverlaysMixin() = default;

private:
    VideoPlayer &self();
};
