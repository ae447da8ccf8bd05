#pragma once
// The seek preview's media player, run on a thread of its own.
//
// The back end waits on its pipeline inside ordinary calls: a stop, a pause
// or a new source on a pipeline that failed waits about a second for a state
// change that never comes, and a FIFO's open waits for a writer for good. The
// preview must never stop the window, so its QMediaPlayer and video sink live
// on a helper thread and this object only posts the calls there. Everything
// it reports (status, seekable, frames) comes back queued to the GUI thread.
//
// `renew()` lets the current player go and starts afresh: the old one is torn
// down on its own thread, whatever its pipeline is waiting for, and nothing
// it still reports reaches this object's signals.
#include "core/media_time_line.h"

#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

class QAudioOutput;
class QVideoFrame;
class PreviewBackend;

class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    explicit PreviewPlayer(QObject *parent = nullptr);
    ~PreviewPlayer() override;

    // As QMediaPlayer's, but none of them waits for the back end. A source set
    // again is no change; a new one reads as loading until the player says.
    // After setPosition, videoFrameChanged brings only frames of that seek:
    // the first lies at its place (the back end's seeks are accurate).
    void setSource(const QUrl &source);
    QUrl source() const { return current_source; }
    // The file's own time line (core/media_time_line.h): a place asked for
    // is the file's, and goes to the back end on its time line.
    void set_time_line(const MediaTimeLine &line) { time_line = line; }
    void setPosition(qint64 position_ms);
    void play();
    void pause();
    void stop();
    QMediaPlayer::MediaStatus mediaStatus() const { return status; }
    bool isSeekable() const { return seekable; }
    // The preview is silent: it has no audio output at all.
    QAudioOutput *audioOutput() const { return nullptr; }

    // Drops the current player (torn down on its own thread) with its source;
    // the next call that needs one makes a new player.
    void renew();

signals:
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void seekableChanged(bool seekable);
    void videoFrameChanged(const QVideoFrame &frame);

private:
    void ensure_backend();
    void retire_backend();
    void on_report(quint64 serial, int status, bool seekable);
    template <typename F> void post(F &&call);

    PreviewBackend *backend = nullptr;  // lives on its own thread
    // Every source and every player gets a new number; a report or a frame
    // with an older one belongs to what was dropped and is ignored.
    quint64 serial = 0;
    quint64 seeks = 0;  // seeks asked, for every player
    QUrl current_source;
    MediaTimeLine time_line;
    // A seek waits in the player's queue with only plays and pauses asked
    // after it: a later seek may take its place.
    bool seek_replaceable = false;
    QMediaPlayer::MediaStatus status = QMediaPlayer::NoMedia;
    bool seekable = false;
};
