// The window's media player on a helper thread (see threaded_player.h).
#include "ui/player/threaded_player.h"

#include "core/exact_seeks.h"
#include "core/key_frame_seeks.h"

#include "core/heap.h"
#include "core/jack_guard.h"
#include "ui/player/helper_thread.h"
#include "ui/player/sound_devices.h"
#include "ui/player/waiting_seek.h"
#include "ui/widgets/seek_progress.h"

#include <QAudioOutput>
#include <QSemaphore>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace {
std::atomic<int> stuck_count{0};
}

// The player and its audio output, made and used only on the helper thread.
class PlayerBackend : public QObject {
    Q_OBJECT
public:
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
    // Where the seek waiting in this thread's queue goes (set from the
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

    // The latest place the window asked for, unless an earlier call went
    // there already. The back end does not wait for an older seek's picture
    // first: this seek replaces it.
    void seek_to_latest()
    {
        const std::optional<WaitingSeek::Seek> seek = waiting_seek.take();
        if (!seek)
            return;
        seek_progress->begun.store(seek->number);
        {
            const exact_seeks::NewestSeekWins newest;
            player->setPosition(seek->place);
        }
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

ThreadedAudioOutput::ThreadedAudioOutput(ThreadedPlayer *player) : QObject(player), _player(player) {}

void ThreadedAudioOutput::setVolume(float volume)
{
    _volume = volume;
    _player->apply_audio();
}

void ThreadedAudioOutput::setMuted(bool muted)
{
    _muted = muted;
    _player->apply_audio();
}

void ThreadedAudioOutput::setDevice(const QAudioDevice &device)
{
    _device = device;
    _player->apply_audio();
}

ThreadedPlayer::ThreadedPlayer(QObject *parent) : QObject(parent), _audio(new ThreadedAudioOutput(this))
{
    qRegisterMetaType<PlayerReport>();
    // Seeks land on the frame asked for (core/exact_seeks.h); the call links
    // the back end's accurate seeks into every program with a player.
    (void)exact_seeks::in_effect();
    _stuck_check = new QTimer(this);
    _stuck_check->setSingleShot(true);
    connect(_stuck_check, &QTimer::timeout, this, [this] { hand_source_to_fresh_player(); });
}

ThreadedPlayer::~ThreadedPlayer() { retire_backend(false); }

int ThreadedPlayer::stuck_players() { return stuck_count.load(); }

template <typename F> void ThreadedPlayer::call(F &&work)
{
    ensure_backend();
    _seek_replaceable = false;  // the caller says otherwise
    if (calls_answered() == _calls_posted)
        _waiting.start();
    const quint64 number = ++_calls_posted;
    post_to_helper(_backend, [number, work = std::forward<F>(work)](PlayerBackend *b) mutable {
        // A player left to itself does nothing more of what it was asked:
        // its place and its source are a fresh player's, and a source still
        // queued here would only have the file opened once more.
        if (b->left_stuck)
            return;
        work(b);
        b->answered(number);
    });
}

void ThreadedPlayer::ensure_backend()
{
    if (_backend)
        return;
    _backend = new PlayerBackend;
    _backend->seek_progress = _seek_progress;
    _calls_posted = 0;
    _calls_answered = 0;
    _seek_replaceable = false;
    connect(_backend, &PlayerBackend::report, this, &ThreadedPlayer::on_report, Qt::QueuedConnection);
    connect(_backend, &PlayerBackend::failed, this, &ThreadedPlayer::on_error, Qt::QueuedConnection);
    connect(_backend, &PlayerBackend::source_taken, this, &ThreadedPlayer::on_source_taken, Qt::QueuedConnection);
    connect(
        _backend, &PlayerBackend::calls_run, this, [this](quint64 mark) { on_calls_run(mark); },
        Qt::QueuedConnection);
    connect(
        _backend, &PlayerBackend::sound_lost, this,
        [this](quint64 number) {
            if (number == _serial)
                emit soundServerLost();
        },
        Qt::QueuedConnection);
    connect(
        _backend, &PlayerBackend::meta_data, this,
        [this](quint64 number) {
            if (number == _serial)
                emit metaDataChanged();
        },
        Qt::QueuedConnection);
    connect(
        _backend, &PlayerBackend::buffer_progress, this,
        [this](quint64 number, float progress) {
            if (number == _serial)
                emit bufferProgressChanged(progress);
        },
        Qt::QueuedConnection);
    start_helper_thread(_backend, QStringLiteral("media player"));
    // The audio output is set up before anything plays: what the window
    // set last, and the video sink the window handed over.
    QVideoSink *sink = _sink;
    call([number = _serial, sink, volume = _audio->_volume, muted = _audio->_muted,
          device = _audio->_device](PlayerBackend *b) {
        b->set_output(volume, muted, device);
        b->build(number);
        if (sink)
            b->player->setVideoOutput(sink);
    });
}

qint64 ThreadedPlayer::unanswered_ms() const
{
    if (!_backend || calls_answered() == _calls_posted)
        return 0;
    // A new player first waits for the sound servers' answers, each wait
    // bounded (up to sound_server::kAnswerBound, longer than kStuckAfterMs):
    // that wait is expected, and a player counts as not answering only from
    // its end. Left to itself, it would open its file a second time.
    if (_backend->in_server_waits)
        return 0;
    const qint64 now = PlayerBackend::now_ms();
    qint64 unanswered = std::min<qint64>(_waiting.elapsed(), now - _backend->server_waits_ended);
    // The call the player is on began no earlier than its last answer.
    if (_backend->last_answered > 0)
        unanswered = std::min<qint64>(unanswered, now - _backend->last_answered_at);
    return unanswered;
}

quint64 ThreadedPlayer::calls_answered() const
{
    // The player's own count, not only what its reports have told so far:
    // a player whose answers wait in this thread's queue is not stuck.
    if (!_backend)
        return _calls_answered;
    return std::max(_calls_answered, _backend->last_answered.load());
}

void ThreadedPlayer::renew_if_stuck()
{
    if (unanswered_ms() < kStuckAfterMs)
        return;
    if (stuck_count.load() >= kMaxStuckPlayers)
        return;  // enough threads are held already: this source waits its turn
    retire_backend(true);
}

void ThreadedPlayer::retire_backend(bool stuck, bool keep_source)
{
    if (!_backend)
        return;
    PlayerBackend *old = std::exchange(_backend, nullptr);
    disconnect(old, nullptr, this, nullptr);
    ++_serial;
    drop_void_waiters();
    if (stuck) {
        stuck_count.fetch_add(1);
        old->left_stuck = true;
        // Its pipeline keeps the sink it was given: the next player gets a
        // fresh one, and the kept one goes with this player.
        if (_sink && _renew_sink) {
            old->kept_sink = _sink.data();
            _sink = _renew_sink();
        }
        if (!keep_source) {
            // The next player starts with no source: whatever is set next is new to it.
            _source = QUrl();
            _source_fd.reset();
            PlayerReport nothing;
            nothing.serial = _serial;
            publish(nothing);
        }
    }
    // Its answers no longer come: who waits for it to have done what it
    // was asked waits no more (what it still renders goes into the sink it
    // kept). Its end is nobody's business.
    on_calls_run(~quint64(0), stuck);
    post_to_helper(old, [](PlayerBackend *b) { b->shut_down(); });
}

void ThreadedPlayer::apply_audio()
{
    if (!_backend)
        return;  // a player made later takes the output as it is then
    post_to_helper(_backend, [volume = _audio->_volume, muted = _audio->_muted,
                              device = _audio->_device](PlayerBackend *b) { b->set_output(volume, muted, device); });
}

void ThreadedPlayer::setAudioOutput(ThreadedAudioOutput *output)
{
    if (output == _audio)
        apply_audio();
    else if (!output && _backend)
        call([](PlayerBackend *b) { b->player->setAudioOutput(nullptr); });  // no sound at all
}

void ThreadedPlayer::setVideoOutput(QObject *output)
{
    QVideoSink *sink = qobject_cast<QVideoSink *>(output);
    if (sink == _sink)
        return;
    _sink = sink;
    if (_backend)
        call([sink](PlayerBackend *b) { b->player->setVideoOutput(sink); });
}

bool ThreadedPlayer::release_video_sink(QVideoSink *sink, int wait_ms)
{
    if (!_backend || !sink)
        return true;
    if (_sink == sink)
        _sink = nullptr;
    auto done = std::make_shared<QSemaphore>();
    post_to_helper(_backend, [done, sink](PlayerBackend *b) {
        if (b->player && b->player->videoSink() == sink)
            b->player->setVideoOutput(static_cast<QObject *>(nullptr));
        done->release();
    });
    return done->tryAcquire(1, wait_ms);
}

void ThreadedPlayer::setSource(const QUrl &source) { set_source(source, nullptr); }

void ThreadedPlayer::setSource(const MediaSourceCopy &source) { set_source(source.url, source.fd); }

void ThreadedPlayer::set_source(const QUrl &source, std::shared_ptr<const int> held)
{
    // As QMediaPlayer's: the player stops first, and the same source again
    // is no change. A player that no longer answers is left to itself here,
    // before anything else waits behind it.
    const QUrl was = _source;
    renew_if_stuck();
    stop();
    if (source == _source) {
        // The player left to itself took its source along: asked for no
        // source, the change is still this call's to report.
        if (source != was)
            emit sourceChanged(source);
        return;
    }
    _source = source;
    _at_back_end_zero = false;  // a new source starts at its first timestamp
    _source_fd = held;
    ++_serial;
    drop_void_waiters();
    PlayerReport next;
    next.serial = _serial;
    next.status = source.isEmpty() ? QMediaPlayer::NoMedia : QMediaPlayer::LoadingMedia;
    // The call owns the descriptor the URL names: until the back end has
    // opened it, nothing on this thread can close it or put another file
    // under its number.
    post_source();
    publish(next);
    emit sourceChanged(source);
    watch_source_call();
}

void ThreadedPlayer::post_source()
{
    call([number = _serial, source = _source, held = _source_fd](PlayerBackend *b) mutable {
        b->serial = number;
        if (!source.isEmpty())
            b->look_for_sound_again(false);
        b->player->setSource(source);
        b->source_fd = std::move(held);  // the previous source's goes now
    });
    _source_call = _calls_posted;
}

void ThreadedPlayer::watch_source_call()
{
    // The player may be busy with a call that never returns (the stop of a
    // pipeline stuck on a share), begun too recently to count as stuck: the
    // source waits behind it until it does count, then goes to a fresh
    // player, so that it is never left queued behind a player that is gone.
    if (_source.isEmpty() || !_backend || calls_answered() >= _source_call)
        return;
    _stuck_check->start(std::max<qint64>(0, kStuckAfterMs - unanswered_ms()) + 1);
}

void ThreadedPlayer::hand_source_to_fresh_player()
{
    if (_source.isEmpty() || !_backend || calls_answered() >= _source_call)
        return;  // taken meanwhile, or let go
    if (unanswered_ms() < kStuckAfterMs || stuck_count.load() >= kMaxStuckPlayers) {
        // Not stuck yet, or enough threads are held already: look again later.
        _stuck_check->start(kStuckAfterMs);
        return;
    }
    const quint64 was = _serial;
    std::vector<TakenWaiter> waiters;
    for (TakenWaiter &waiter : _taken_waiters)
        if (waiter.serial == was)
            waiters.push_back(std::move(waiter));
    const QMediaPlayer::PlaybackState state = _now.state;
    const qint64 position = _now.position;
    retire_backend(true, true);
    // The same source, with its own descriptor, to the fresh player, as
    // the window last asked for it; what it reports now counts.
    post_source();
    if (position > 0)
        call([position](PlayerBackend *b) { b->player->setPosition(position); });
    if (state == QMediaPlayer::PlayingState)
        call([](PlayerBackend *b) { b->player->play(); });
    else if (state == QMediaPlayer::PausedState)
        call([](PlayerBackend *b) { b->player->pause(); });
    _now.serial = _serial;
    for (TakenWaiter &waiter : waiters) {
        waiter.serial = _serial;
        _taken_waiters.push_back(std::move(waiter));
    }
    if (!waiters.empty())
        post_to_helper(_backend, [number = _serial](PlayerBackend *b) {
            if (!b->left_stuck && b->serial == number)
                emit b->source_taken(number);
        });
}

void ThreadedPlayer::after_source_taken(QObject *context, std::function<void()> then)
{
    if (!_backend)
        return;
    // The player's calls run in order: this one runs once setSource has
    // returned. Both ends check that it is still for the source set last:
    // a player left to itself, or a later source, makes it void.
    const quint64 number = _serial;
    _taken_waiters.push_back(TakenWaiter{number, QPointer<QObject>(context), std::move(then)});
    post_to_helper(_backend, [number](PlayerBackend *b) {
        if (!b->left_stuck && b->serial == number)
            emit b->source_taken(number);
    });
}

void ThreadedPlayer::on_source_taken(quint64 number)
{
    std::vector<TakenWaiter> waiters = std::exchange(_taken_waiters, {});
    for (TakenWaiter &waiter : waiters) {
        if (waiter.serial != number)
            _taken_waiters.push_back(std::move(waiter));  // for a source set later, or void (dropped below)
        else if (number == _serial && waiter.context)
            waiter.then();
    }
    drop_void_waiters();
}

void ThreadedPlayer::drop_void_waiters()
{
    const quint64 now = _serial;
    _taken_waiters.erase(std::remove_if(_taken_waiters.begin(), _taken_waiters.end(),
                                        [now](const TakenWaiter &w) { return w.serial != now; }),
                         _taken_waiters.end());
}

void ThreadedPlayer::after_calls_run(QObject *context, std::function<void()> then)
{
    if (!_backend) {
        then();  // no player: nothing renders
        return;
    }
    // The player's calls run in order: this mark is answered once every call
    // posted before it has returned.
    const quint64 mark = ++_run_marks;
    _run_waiters.push_back(RunWaiter{mark, QPointer<QObject>(context), std::move(then)});
    post_to_helper(_backend, [mark](PlayerBackend *b) { emit b->calls_run(mark); });
}

void ThreadedPlayer::on_calls_run(quint64 number, bool run)
{
    std::vector<RunWaiter> due;
    for (auto it = _run_waiters.begin(); it != _run_waiters.end();) {
        if (it->mark <= number) {
            due.push_back(std::move(*it));
            it = _run_waiters.erase(it);
        } else {
            ++it;
        }
    }
    // Taken out first: a waiter may ask again.
    if (run)
        for (RunWaiter &waiter : due)
            if (waiter.context)
                waiter.then();
}

void ThreadedPlayer::setPosition(qint64 position_ms)
{
    if (_source.isEmpty())
        return;
    // A seek still waiting its turn goes to this place instead (see
    // ui/player/waiting_seek.h), unless something other than a play or a
    // pause was asked after it: a new source, a stop.
    const qint64 back_end_ms = _line.back_end_ms(std::max<qint64>(0, position_ms));
    _at_back_end_zero = false;
    const WaitingSeek::Seek seek{back_end_ms, ++_seeks_asked};
    const bool replaced = _backend && _seek_replaceable && _backend->waiting_seek.replace(seek);
    if (!replaced) {
        ensure_backend();
        _backend->waiting_seek.put(seek);
        call([](PlayerBackend *b) { b->seek_to_latest(); });
        _seek_replaceable = true;
    }
    if (!_now.seekable)
        return;  // QMediaPlayer ignores a seek it cannot make
    PlayerReport next = _now;
    next.position = back_end_ms;
    // A seek away from the end has the media loaded again, as the player
    // itself reports it.
    if (next.status == QMediaPlayer::EndOfMedia)
        next.status = QMediaPlayer::LoadedMedia;
    publish(next);
}

void ThreadedPlayer::play()
{
    if (_source.isEmpty())
        return;
    start_on_time_line();
    // A seek waiting before a play may still go elsewhere: made later, the
    // play still follows it.
    const bool replaceable = _seek_replaceable;
    call([](PlayerBackend *b) {
        if (b->player->playbackState() == QMediaPlayer::StoppedState)
            b->look_for_sound_again(true);
        b->player->play();
    });
    _seek_replaceable = replaceable;
    PlayerReport next = _now;
    if (next.status == QMediaPlayer::EndOfMedia)
        next.position = 0;  // played through: it starts over
    next.state = QMediaPlayer::PlayingState;
    publish(next);
}

void ThreadedPlayer::pause()
{
    if (_source.isEmpty())
        return;
    start_on_time_line();
    const bool replaceable = _seek_replaceable;  // as for a play
    call([](PlayerBackend *b) { b->player->pause(); });
    _seek_replaceable = replaceable;
    PlayerReport next = _now;
    next.state = QMediaPlayer::PausedState;
    publish(next);
}

void ThreadedPlayer::stop()
{
    if (_source.isEmpty())
        return;
    call([](PlayerBackend *b) { b->player->stop(); });
    _at_back_end_zero = true;
    PlayerReport next = _now;
    next.state = QMediaPlayer::StoppedState;
    next.position = 0;
    publish(next);
}

void ThreadedPlayer::start_on_time_line()
{
    // Stopped, or played through, the player stands at (or goes back to)
    // the back end's own 0 on the next play or pause. Before a transport
    // stream's first timestamp, that makes the back end count positions
    // from there on (its demuxer moves the start to the first timestamp and
    // leaves the time at 0): they would run the time line's shift behind
    // the pictures. It goes to the file's start on the time line instead.
    const bool to_zero = _at_back_end_zero || _now.status == QMediaPlayer::EndOfMedia;
    _at_back_end_zero = false;
    if (!to_zero || _line.shift_us <= 0)
        return;
    const qint64 start_ms = _line.back_end_ms(0);
    call([start_ms](PlayerBackend *b) { b->player->setPosition(start_ms); });
}

void ThreadedPlayer::on_report(const PlayerReport &report)
{
    if (report.calls_done > _calls_answered) {
        _calls_answered = report.calls_done;
        _waiting.start();
    }
    // What the player said before it answered the calls made since is
    // older than what those calls made this object report.
    if (report.serial != _serial || report.calls_done != _calls_posted)
        return;
    publish(report);
}

void ThreadedPlayer::on_error(const PlayerReport &report)
{
    if (report.serial != _serial)
        return;
    if (report.calls_done == _calls_posted) {
        publish(report);
    } else {
        PlayerReport next = _now;
        next.error = report.error;
        next.error_text = report.error_text;
        publish(next);
    }
    emit errorOccurred(report.error, report.error_text);
}

void ThreadedPlayer::publish(const PlayerReport &next)
{
    // Changes as the window sees them: on the file's time line.
    const qint64 was_duration = duration();
    const qint64 was_position = position();
    const PlayerReport was = std::exchange(_now, next);
    _now.serial = _serial;
    if (was.state != _now.state)
        emit playbackStateChanged(_now.state);
    if (duration() != was_duration)
        emit durationChanged(duration());
    if (position() != was_position)
        emit positionChanged(position());
    if (was.has_video != _now.has_video)
        emit hasVideoChanged(_now.has_video);
    if (was.has_audio != _now.has_audio)
        emit hasAudioChanged(_now.has_audio);
    if (was.seekable != _now.seekable)
        emit seekableChanged(_now.seekable);
    if (was.status != _now.status)
        emit mediaStatusChanged(_now.status);
}

#include "threaded_player.moc"
