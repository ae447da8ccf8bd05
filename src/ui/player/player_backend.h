#pragma once
// The window's media player and its audio output on their helper thread,
// made and used only there; ThreadedPlayer (threaded_player.h) posts calls
// to it and takes its reports.
#include "ui/player/threaded_player.h"

#include "core/exact_seeks.h"
#include "core/heap.h"
#include "core/jack_guard.h"
#include "core/key_frame_seeks.h"
#include "ui/player/helper_thread.h"
#include "ui/player/sound_devices.h"
#include "ui/player/waiting_seek.h"
#include "ui/widgets/seek_progress.h"

#include <QAudioOutput>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// The player and its audio output, made and used only on the helper thread.
class PlayerBackend : public QObject {
    Q_OBJECT
public:
    // Players left running on a thread that stopped answering, across all
    // ThreadedPlayers: their number is bounded.
    static inline std::atomic<int> stuck_count{0};

    QMediaPlayer *player = nullptr;
    QAudioOutput *audio = nullptr;
    quint64 serial = 0;      // the source being played
    quint64 calls_done = 0;  // the last call answered
    // Set from the window's thread before this player is left to itself.
    std::atomic<bool> left_stuck{false};
    // The sink this player kept when it was left: it goes after the player.
    QPointer<QVideoSink> kept_sink;
    // The descriptor its source names, kept open while it is the source:
    // the back end may open the file again by that name.
    std::shared_ptr<const int> source_fd;
    // That file as this thread reads it for the back end's seeks made here
    // (core/key_frame_seeks.h).
    std::unique_ptr<key_frame_seeks::SeekFile> seek_file;
    // Where the seeks waiting in this thread's queue go (set from the
    // window's thread), and how far this thread has got with the seeks.
    WaitingSeek waiting_seek;
    std::shared_ptr<SeekProgress> seek_progress;
    // Until build() has had its answers from the sound servers (each wait
    // bounded), this player waits as expected, not stuck; then when that
    // ended (steady clock, ms).
    std::atomic<bool> in_server_waits{true};
    std::atomic<qint64> server_waits_ended{0};
    // The last call answered, and when (steady clock, ms), for the window's
    // thread to read at once: the report of that answer comes to it queued,
    // and on a busy machine it may read that report only after it has asked
    // whether the player still answers.
    std::atomic<quint64> last_answered{0};
    std::atomic<qint64> last_answered_at{0};

    static qint64 now_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void build(quint64 number)
    {
        serial = number;
        seek_file = std::make_unique<key_frame_seeks::SeekFile>(&source_fd);
        key_frame_seeks::seek_in(seek_file.get());
        jack_guard::keep_jack_only_where_ours();  // before any audio output: see core/jack_guard.h
        make_player();
        // A sound server that did not answer in time gets no audio output
        // at all: the player plays without sound. The wait is bounded, and
        // it holds only this thread.
        if (sound_devices::await() != sound_server::Verdict::PassedOver)
            give_sound();
        end_server_waits();
    }

    // The waits for a sound server's answer are bounded and expected: the
    // player is not counted as stuck while it is in one.
    void end_server_waits()
    {
        server_waits_ended = now_ms();
        in_server_waits = false;
    }

    // A player without sound because its server went away looks for one
    // again where playback starts anew: at a new source, or a play from
    // stopped. A server that answers by then gives this player its sound.
    // The player links a file's sound to its output as it loads the file:
    // a file it holds already is loaded again, where `reload` says so.
    void look_for_sound_again(bool reload)
    {
        if (audio || !sound_server::gone())
            return;
        give_sound();
        const QUrl source = player->source();
        if (audio && reload && !source.isEmpty()) {
            player->setSource(QUrl());
            player->setSource(source);  // by the descriptor still held
        }
    }

    // The volume, mute and device the window set last, for an output made
    // now or later.
    void set_output(float to_volume, bool to_muted, const QAudioDevice &to_device)
    {
        volume = to_volume;
        muted = to_muted;
        device = to_device;
        if (!audio)
            return;
        if (audio->device() != device)
            audio->setDevice(device);
        audio->setVolume(volume);
        audio->setMuted(muted);
    }

    // The seek this call was posted for, at the latest place the window
    // asked for it (see waiting_seek.h). The back end does not wait for an
    // older seek's picture first: this seek replaces it.
    void seek_to_latest()
    {
        const std::optional<WaitingSeek::Seek> seek = waiting_seek.take();
        if (!seek)
            return;
        seek_progress->begun.store(seek->number);
        // A file that played to its end stands stopped there, and a stopped
        // player shows nothing of a seek. The window pauses such a seek at
        // its place, but the seek may have been asked as the end came, its
        // report still on the way (Left as the last picture shows): the
        // player's own word decides here.
        const bool ended = player->mediaStatus() == QMediaPlayer::EndOfMedia
                           && player->playbackState() == QMediaPlayer::StoppedState;
        {
            const exact_seeks::NewestSeekWins newest;
            player->setPosition(seek->place);
        }
        if (ended)
            player->pause();
        seek_progress->made.store(seek->number);
    }

    void answered(quint64 call)
    {
        calls_done = call;
        last_answered_at = now_ms();
        last_answered = call;
        // What the window asks of the player made anew counts over the
        // resume it interrupts.
        if (resume.pending && !resume.rebuild_queued) {
            resume = Resume();
            held_for_resume = false;
        }
        if (player && !held_for_resume)
            emit report(snapshot());
    }

    // The player goes first (its pipeline stops here, however long that
    // takes), then what it kept, then this object with the thread's end.
    void shut_down()
    {
        // Nothing the player says while it is torn down is read back from
        // it: its parts go one by one, and a report made of it then would
        // read what is already gone.
        if (player)
            disconnect(player, nullptr, this, nullptr);
        delete player;
        player = nullptr;
        key_frame_seeks::seek_in(nullptr);
        seek_file.reset();
        source_fd.reset();
        delete audio;
        audio = nullptr;
        link.reset();
        if (kept_sink)
            kept_sink->deleteLater();  // on the sink's own thread
        if (left_stuck)
            stuck_count.fetch_sub(1);
        // What its pipeline used goes back to the system, on this thread.
        return_freed_memory();
        end_helper_thread(this);
    }

signals:
    void sound_lost(quint64 serial);
    void report(const PlayerReport &report);
    void source_taken(quint64 serial);
    void calls_run(quint64 mark);
    void failed(const PlayerReport &report);
    void meta_data(quint64 serial);
    void buffer_progress(quint64 serial, float progress);

private:
    // How long a player made anew may take to find that it can seek, once
    // it has loaded, before playback takes up where it is.
    static constexpr int kSeekableBound = 3000;
    // How long the sound server may take to answer our own client.
    static constexpr std::chrono::milliseconds kServerBound = sound_server::kAnswerBound;

    // What the window set last for the audio output.
    float volume = 1.0f;
    bool muted = false;
    QAudioDevice device;
    // Our own connection to the sound server while `audio` sends it sound:
    // it tells a failure of the sound output from one of the file.
    std::unique_ptr<sound_server::Link> link;
    // Playback to take up again in a player made anew without sound: where
    // it stood, and whether it played. Until it is taken up, nothing the new
    // player says reaches the window, which still shows where it stood.
    struct Resume {
        bool pending = false;
        bool rebuild_queued = false;  // the failed player is still there
        quint64 calls_then = 0;       // the window's calls answered when it failed
        qint64 position = 0;
        QMediaPlayer::PlaybackState state = QMediaPlayer::StoppedState;
        bool awaits_seek = false;  // loaded, held paused until it can seek
    };
    Resume resume;
    bool held_for_resume = false;
    qint64 last_position = 0;  // as last reported to the window

    void make_player()
    {
        player = new QMediaPlayer(this);
        // A report the player queued before it was torn down may still
        // come: by then there is no player to read.
        const auto send = [this] {
            if (!player || held_for_resume)
                return;
            last_position = player->position();
            emit report(snapshot());
        };
        connect(player, &QMediaPlayer::positionChanged, this, send);
        connect(player, &QMediaPlayer::durationChanged, this, send);
        connect(player, &QMediaPlayer::playbackStateChanged, this, send);
        connect(player, &QMediaPlayer::mediaStatusChanged, this, [this, send] {
            if (resume.pending && !resume.rebuild_queued)
                take_up_resume();
            send();
        });
        connect(player, &QMediaPlayer::seekableChanged, this, [this](bool seekable) {
            if (seekable && resume.awaits_seek)
                finish_resume();
        });
        connect(player, &QMediaPlayer::hasVideoChanged, this, send);
        connect(player, &QMediaPlayer::hasAudioChanged, this, send);
        connect(player, &QMediaPlayer::seekableChanged, this, send);
        connect(player, &QMediaPlayer::errorOccurred, this, [this] { on_player_error(); });
        connect(player, &QMediaPlayer::metaDataChanged, this, [this] { emit meta_data(serial); });
        connect(player, &QMediaPlayer::bufferProgressChanged, this,
                [this](float progress) { emit buffer_progress(serial, progress); });
    }

    // An audio output, where a server answers our own client now, or where
    // there is none to answer (the output then finds its own way out). A
    // server that went away and is still gone, or has stopped answering,
    // gets none: the output would fail the file, or wait on it.
    void give_sound()
    {
        in_server_waits = true;
        const auto ended = qScopeGuard([this] { end_server_waits(); });
        link = std::make_unique<sound_server::Link>(kServerBound);
        const sound_server::Answer answer = link->answer();
        if (answer == sound_server::Answer::Answered)
            sound_server::set_gone(false);
        else
            link.reset();
        if (answer == sound_server::Answer::Silent
            || (answer == sound_server::Answer::None && sound_server::gone()))
            return;
        audio = new QAudioOutput(this);
        audio->setDevice(device);
        audio->setVolume(volume);
        audio->setMuted(muted);
        player->setAudioOutput(audio);
    }

    void on_player_error()
    {
        if (!player || resume.rebuild_queued)
            return;  // the failed player tells more of its failure: it goes anyway
        if (held_for_resume) {
            // The player made anew without sound fails too: that is the file's failure.
            resume = Resume();
            held_for_resume = false;
        }
        // The server our sound went to no longer answers our own client: it
        // ended, was started anew, or froze. The failure is the sound
        // output's, not the file's: playback goes on without sound, in a
        // player made anew once this one has finished telling its failure.
        if (audio && link && !link->holds(kServerBound)) {
            held_for_resume = true;
            resume.pending = true;
            resume.rebuild_queued = true;
            resume.calls_then = calls_done;
            resume.position = last_position;
            resume.state = player->playbackState();
            QMetaObject::invokeMethod(this, [this] { play_on_without_sound(); }, Qt::QueuedConnection);
            return;
        }
        emit failed(snapshot());
    }

    void play_on_without_sound()
    {
        if (!player || !resume.pending)
            return;
        resume.rebuild_queued = false;
        if (calls_done != resume.calls_then) {
            // The window's calls that came meanwhile went to the failed
            // player: where they left it is where playback goes on.
            resume.position = player->position();
            resume.state = player->playbackState();
        }
        QVideoSink *sink = player->videoSink();
        const QUrl source = player->source();
        disconnect(player, nullptr, this, nullptr);
        delete player;
        player = nullptr;
        delete audio;
        audio = nullptr;
        link.reset();
        sound_server::set_gone(true);
        emit sound_lost(serial);
        make_player();
        if (sink)
            player->setVideoOutput(sink);
        player->setSource(source);  // the same file, by the descriptor still held
    }

    // Once the player made anew has loaded the file: back to where it stood,
    // playing or paused as it was. A player that has just loaded may not
    // know yet that it can seek, and ignores a seek till then: it is held
    // paused until it does (bounded), so that playback never starts over
    // from the file's start.
    void take_up_resume()
    {
        const QMediaPlayer::MediaStatus status = player->mediaStatus();
        if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia || resume.awaits_seek)
            return;
        const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
                            || status == QMediaPlayer::BufferingMedia;
        if (loaded && resume.position > 0 && !player->isSeekable()) {
            resume.awaits_seek = true;
            player->pause();
            QTimer::singleShot(kSeekableBound, this, [this, player = player] {
                if (this->player == player && resume.awaits_seek)
                    finish_resume();
            });
            return;
        }
        if (!loaded) {
            resume = Resume();  // it failed: that failure is the file's
            held_for_resume = false;
            return;
        }
        finish_resume();
    }

    void finish_resume()
    {
        const Resume was = std::exchange(resume, Resume());
        if (was.position > 0)
            player->setPosition(was.position);
        if (was.state == QMediaPlayer::PlayingState)
            player->play();
        else if (was.state == QMediaPlayer::PausedState)
            player->pause();
        held_for_resume = false;
        emit report(snapshot());
    }

    PlayerReport snapshot() const
    {
        PlayerReport r;
        r.serial = serial;
        r.calls_done = calls_done;
        r.status = player->mediaStatus();
        r.state = player->playbackState();
        r.error = player->error();
        r.error_text = player->errorString();
        r.position = player->position();
        r.duration = player->duration();
        r.has_video = player->hasVideo();
        r.has_audio = player->hasAudio();
        r.seekable = player->isSeekable();
        return r;
    }
};
