#pragma once
// The window's media player, run on a thread of its own.
//
// The back end waits on its pipeline inside ordinary calls: a new source
// whose file does not answer (a share gone to sleep) waits in the back end's
// open or type-finding for good, and a stop or a new source waits for that
// pipeline. The window must never wait with it, so the QMediaPlayer and its
// QAudioOutput live on a helper thread and this object only posts the calls
// there, answering from what the player last reported. The calls and
// signals are QMediaPlayer's, and they behave as its own do where the window
// relies on it: a call changes what this object reports at once (a new
// source reads as loading, a stop as stopped, a play as playing) and emits
// the change, and the player's own reports follow, queued.
//
// A player that has not answered a call for kStuckAfterMs when a new source
// is set, or before it takes a source set while it was busy, is left to
// itself: it does nothing more of what it was asked, it is torn down on its
// own thread whenever it gets there, a fresh one takes its place, and
// nothing the old one still reports reaches this object's signals. Whether
// it answered is the player's own word, read at once: its reports come
// queued, and a window's thread held up on a busy machine may not have read
// them yet. At most kMaxStuckPlayers are left so at once; beyond that the
// new source waits behind the current player.
// A new player's bounded wait for the sound server is expected, not stuck:
// the time counts from its end.
#include <QAudioDevice>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVideoSink>

#include "core/media_time_line.h"
#include "core/regular_file.h"
#include "ui/widgets/seek_progress.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PlayerBackend;
class ThreadedPlayer;

// What the player reported, with the number of the source and of the last
// call it had answered then.
struct PlayerReport {
    quint64 serial = 0;
    quint64 calls_done = 0;
    QMediaPlayer::MediaStatus status = QMediaPlayer::NoMedia;
    QMediaPlayer::PlaybackState state = QMediaPlayer::StoppedState;
    QMediaPlayer::Error error = QMediaPlayer::NoError;
    QString error_text;
    qint64 position = 0;
    qint64 duration = 0;
    bool has_video = false;
    bool has_audio = false;
    bool seekable = false;
};
Q_DECLARE_METATYPE(PlayerReport)

// The player's audio output as the window sees it: what was set last, handed
// on to the player's own output on its thread.
class ThreadedAudioOutput : public QObject {
    Q_OBJECT
public:
    float volume() const { return _volume; }
    void setVolume(float volume);
    bool isMuted() const { return _muted; }
    void setMuted(bool muted);
    QAudioDevice device() const { return _device; }
    void setDevice(const QAudioDevice &device);

private:
    friend class ThreadedPlayer;
    explicit ThreadedAudioOutput(ThreadedPlayer *player);
    ThreadedPlayer *_player;
    float _volume = 1.0f;
    bool _muted = false;
    QAudioDevice _device;
};

class ThreadedPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kStuckAfterMs = 500;
    static constexpr int kMaxStuckPlayers = 3;

    explicit ThreadedPlayer(QObject *parent = nullptr);
    ~ThreadedPlayer() override;

    void setSource(const QUrl &source);
    // A held file as the source: the call owns its copy of the descriptor,
    // so the back end opens that very file however late the call runs, and
    // the player keeps it open while the file is its source.
    void setSource(const MediaSourceCopy &source);
    // Runs `then` on `context`'s thread once the player has taken the
    // source set last: the back end has opened what it names by then. Not
    // a signal: it holds even while this object's signals are blocked. It
    // never runs once another source has been set since, nor for a player
    // left to itself.
    void after_source_taken(QObject *context, std::function<void()> then);
    // Runs `then` on `context`'s thread once the player's thread has run
    // every call made so far: a source let go (a stop, another source)
    // renders nothing more by then. A player left to itself before it gets
    // there renders into the sink it keeps, not the one in use (see
    // set_sink_renewer): `then` runs as it is left. Not a signal: it holds
    // even while this object's signals are blocked. Never once `context`
    // is gone.
    void after_calls_run(QObject *context, std::function<void()> then);
    QUrl source() const { return _source; }
    // Quick seeks replace each other while they wait for the player's
    // thread (see waiting_seek.h): the back end goes to the latest place.
    void setPosition(qint64 position_ms);
    // The number the latest seek was asked under, and how far the player's
    // thread has got with the seeks (see ui/widgets/seek_progress.h).
    quint64 seeks_asked() const { return _seeks_asked; }
    std::shared_ptr<const SeekProgress> seek_progress() const { return _seek_progress; }
    void play();
    void pause();
    void stop();
    // Only a QVideoSink, or nothing.
    void setVideoOutput(QObject *output);
    QVideoSink *videoSink() const { return _sink; }
    QObject *videoOutput() const { return _sink; }
    ThreadedAudioOutput *audioOutput() const { return _audio; }
    // The output is this player's own: setting it again hands what it holds
    // to the player once more; none takes the current player's output away.
    void setAudioOutput(ThreadedAudioOutput *output);

    // The file's own time line (core/media_time_line.h): the positions and
    // the length this object reports, and the places it seeks to, are the
    // file's; the player's are the back end's. Until one is set they agree.
    // A player paused where it was sent before the line was set stood at
    // that place on the back end's count: it goes to the place on the new
    // line.
    void set_time_line(const MediaTimeLine &line);
    const MediaTimeLine &time_line() const { return _line; }

    qint64 position() const;
    qint64 duration() const { return _line.length_ms(_now.duration); }
    QMediaPlayer::PlaybackState playbackState() const { return _now.state; }
    QMediaPlayer::MediaStatus mediaStatus() const { return _now.status; }
    QMediaPlayer::Error error() const { return _now.error; }
    QString errorString() const { return _now.error_text; }
    bool hasVideo() const { return _now.has_video; }
    bool hasAudio() const { return _now.has_audio; }
    bool isSeekable() const { return _now.seekable; }

    // Called when a player is left to itself while it holds the video sink:
    // the pipeline it is stuck in keeps that sink, so the window hands over a
    // fresh one for the next player (the old one goes with the old player).
    void set_sink_renewer(std::function<QVideoSink *()> renew) { _renew_sink = std::move(renew); }
    // Has the player let `sink` go, waiting at most `wait_ms` for it; true
    // once no player of this object's renders into it. For the surface's end.
    bool release_video_sink(QVideoSink *sink, int wait_ms);
    // How many players left to themselves have not ended yet (all objects).
    static int stuck_players();

signals:
    void sourceChanged(const QUrl &source);
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void hasVideoChanged(bool has_video);
    void hasAudioChanged(bool has_audio);
    void seekableChanged(bool seekable);
    void errorOccurred(QMediaPlayer::Error error, const QString &text);
    void metaDataChanged();
    void bufferProgressChanged(float progress);
    // The sound server went away while the player sent it sound: playback
    // goes on without sound from where it stood, and the next start of
    // playback looks for a server again. Not a failure of the file.
    void soundServerLost();

private:
    friend class ThreadedAudioOutput;
    void ensure_backend();
    // How long the player has left a call unanswered, not counting the
    // bounded waits for the sound servers a new player makes first.
    qint64 unanswered_ms() const;
    // The last call the player has answered, told or not yet told here.
    quint64 calls_answered() const;
    void renew_if_stuck();
    void retire_backend(bool stuck, bool keep_source = false);
    void post_source();
    void watch_source_call();
    void hand_source_to_fresh_player();
    void apply_audio();
    void set_source(const QUrl &source, std::shared_ptr<const int> held);
    void on_source_taken(quint64 number);
    // Runs the waiters of after_calls_run up to mark `number` (all of them
    // with ~0), or drops them all when `run` is false.
    void on_calls_run(quint64 number, bool run = true);
    void drop_void_waiters();
    // Posts `call` to the player's thread as a call it answers.
    template <typename F> void call(F &&work);
    void on_report(const PlayerReport &report);
    void on_error(const PlayerReport &report);
    // Makes `next` what this object reports, emitting each change.
    void publish(const PlayerReport &next);
    // Before a play or a pause: a player stopped or played through goes to
    // the start of the file's time line, not the back end's own.
    void start_on_time_line();

    PlayerBackend *_backend = nullptr;  // lives on its own thread
    ThreadedAudioOutput *_audio = nullptr;
    QPointer<QVideoSink> _sink;
    std::function<QVideoSink *()> _renew_sink;
    QUrl _source;
    std::shared_ptr<const int> _source_fd;  // what `_source` names, while it is set
    quint64 _source_call = 0;               // the call that set it
    class QTimer *_stuck_check = nullptr;
    PlayerReport _now;  // in the back end's counts
    MediaTimeLine _line;
    // The place (the file's, ms) the player was last sent to, while it
    // stands there: sent while not playing, until a play, a stop or a new
    // source.
    std::optional<qint64> _sent_place;
    bool _at_back_end_zero = false;  // stopped: the back end went to its own 0
    // Each source and each player gets a new number; a report of an older
    // one belongs to what was let go and is ignored.
    quint64 _serial = 0;
    quint64 _calls_posted = 0;
    quint64 _calls_answered = 0;
    // A seek waits in the player's queue with only plays and pauses asked
    // after it: a later seek may take its place.
    bool _seek_replaceable = false;
    quint64 _seeks_asked = 0;
    std::shared_ptr<SeekProgress> _seek_progress = std::make_shared<SeekProgress>();
    QElapsedTimer _waiting;  // since the oldest call not answered
    // Who waits for the back end to take the source numbered `serial`.
    struct TakenWaiter {
        quint64 serial;
        QPointer<QObject> context;
        std::function<void()> then;
    };
    std::vector<TakenWaiter> _taken_waiters;
    // Who waits for the calls made before mark `mark` to have run.
    struct RunWaiter {
        quint64 mark;
        QPointer<QObject> context;
        std::function<void()> then;
    };
    std::vector<RunWaiter> _run_waiters;
    quint64 _run_marks = 0;
};
