// The window's media player on a helper thread (see threaded_player.h).
#include "ui/player/threaded_player.h"

#include "core/exact_seeks.h"
#include "core/sound_clock.h"
#include "ui/player/player_backend.h"

#include <QSemaphore>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>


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
    // Its sound plays on after seeks (core/sound_clock.h); likewise linked.
    (void)sound_clock::in_effect();
    _stuck_check = new QTimer(this);
    _stuck_check->setSingleShot(true);
    connect(_stuck_check, &QTimer::timeout, this, [this] { hand_source_to_fresh_player(); });
}

ThreadedPlayer::~ThreadedPlayer() { retire_backend(false); }

int ThreadedPlayer::stuck_players() { return PlayerBackend::stuck_count.load(); }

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
    if (PlayerBackend::stuck_count.load() >= kMaxStuckPlayers)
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
        PlayerBackend::stuck_count.fetch_add(1);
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
    _sent_place.reset();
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
    if (unanswered_ms() < kStuckAfterMs || PlayerBackend::stuck_count.load() >= kMaxStuckPlayers) {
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
    // A playing player moves on from where it was sent: it stands nowhere
    // it could be sent back to when the file's time line is told.
    if (_now.state == QMediaPlayer::PlayingState)
        _sent_place.reset();
    else
        _sent_place = std::max<qint64>(0, position_ms);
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
    _sent_place.reset();  // it plays on from there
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
    _sent_place.reset();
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
    if (to_zero)
        _sent_place.reset();  // it stands at the start, not where it was sent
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
