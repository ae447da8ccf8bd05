#include "core/media_load.h"

#include <QPointer>
#include <QTimer>

#include <atomic>

#include <algorithm>
#include <chrono>

#if __has_include(<libintl.h>)
#include <libintl.h>
#define LUMORA_HAVE_GETTEXT 1
#endif

namespace {

// The back end's words come from GStreamer in the language of the session:
// the message is compared with its English text and with its translation
// in the domain GStreamer translates it in.
bool says(const QString &text, const char *domain, const char *message)
{
    if (text.contains(QLatin1String(message)))
        return true;
#ifdef LUMORA_HAVE_GETTEXT
    const char *translated = dgettext(domain, message);
    if (translated && translated != message && text.contains(QString::fromUtf8(translated)))
        return true;
#else
    (void)domain;
#endif
    return false;
}

} // namespace

bool back_end_text_says_codec_missing(const QString &text)
{
    // GStreamer's own missing-plugin error, which Qt passes on as a resource
    // error; and the text Qt gives to its format error (a stream for which
    // no decoder was found).
    return says(text, "gstreamer-1.0", "Your GStreamer installation is missing a plug-in.")
           || text.contains(QLatin1String("Cannot play stream of type"));
}

bool back_end_text_says_data_damaged(const QString &text)
{
    // A decoder that reached the end of the file without one good frame, or
    // that could not decode or demultiplex what it was given.
    return says(text, "gst-plugins-base-1.0", "No valid frames decoded before end of stream")
           || says(text, "gstreamer-1.0", "Could not decode stream.")
           || says(text, "gstreamer-1.0", "Could not demultiplex stream.");
}

static quint64 next_load_number()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

MediaLoad::MediaLoad(QObject *parent, Clock clock)
    : QObject(parent), _clock(std::move(clock)), _number(next_load_number()), _timer(new QTimer(this))
{
    qRegisterMetaType<MediaLoad::Outcome>();
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, [this] { wake(); });
}

MediaLoad::~MediaLoad() = default;

qint64 MediaLoad::now() const
{
    if (_clock)
        return _clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void MediaLoad::expect_check(quint64 check)
{
    _check = check;
    _reading = ContainerReading();
    _check_answered = false;
}

MediaLoad::Outcome MediaLoad::begin(bool autoplay, bool moved_on, BackEndState state)
{
    if (_closed)
        return {};
    _begun = true;
    _autoplay = autoplay;
    _moved_on = moved_on;
    _state = state;
    _reached = state == BackEndState::Loaded;
    watch();
    if (autoplay) {
        for (int delay : timings.start_checks)
            schedule(delay, Alarm::Start);
    }
    // A check made with a load started early may have answered already.
    return verdict(_check, _reading);
}

MediaLoad::Outcome MediaLoad::give_up(LoadReason reason)
{
    if (_closed || _unplayable)
        return {};
    _refused = reason;
    return end_unplayable();
}

MediaLoad::Outcome MediaLoad::retry()
{
    if (_closed)
        return {};
    return take(Alarm::Retry);
}

MediaLoad::Outcome MediaLoad::verdict(quint64 check, const ContainerReading &reading)
{
    if (_closed || check == 0 || check != _check)
        return {};  // the check of a file let go since
    _reading = reading;
    _check_answered = true;
    if (!_begun || (reading.verdict != ContainerVerdict::Damaged && reading.verdict != ContainerVerdict::Unreadable))
        return {};  // the back end decides
    if (_reached)
        return {};  // the back end plays what the check could not read
    if (_unplayable)
        return {Step::Explain, reason()};
    // Nothing in it can be played, whatever the back end has or has not
    // reported (it can lose a damaged file's failure and stay "loading").
    return end_unplayable();
}

MediaLoad::Outcome MediaLoad::status(BackEndState state, bool near_end, bool still_a_file)
{
    if (_closed)
        return {};
    _state = state;
    if (!_begun) {
        // A load started early reports before the window takes it over:
        // what it reached counts, nothing is decided yet.
        _reached = _reached || state == BackEndState::Loaded;
        return {};
    }
    if (state != BackEndState::Loading && state != BackEndState::Idle)
        _watch_due = -1;  // the load has resolved, one way or the other
    switch (state) {
    case BackEndState::Loaded:
        _reached = true;
        return {Step::Start};
    case BackEndState::Invalid:
        return on_invalid(near_end, still_a_file);
    case BackEndState::Idle:
    case BackEndState::Loading:
    case BackEndState::Stalled:
    case BackEndState::Ended:
        break;
    }
    arm_timer();
    return {};
}

MediaLoad::Outcome MediaLoad::on_invalid(bool near_end, bool still_a_file)
{
    if (_unplayable)
        return {};  // already ended
    // Under load the back end's video sink can give up on the very last
    // frames of a file that played through: the file did reach its end.
    if (_reached && near_end)
        return {Step::PlayedThrough};
    // The same give-up can strike a file that had loaded, at its start or
    // in its middle: tried again a few times, a little later each time.
    if (_reached && _retries < timings.max_retries && still_a_file) {
        ++_retries;
        schedule(timings.retry_step * _retries, Alarm::Retry);
        return {Step::HoldForRetry, LoadReason::None, true};
    }
    if (may_retry_first_start(still_a_file)) {
        _first_retried = true;
        schedule(timings.first_retry, Alarm::Retry);
        return {Step::HoldForRetry, LoadReason::None, false};
    }
    return end_unplayable();
}

bool MediaLoad::may_retry_first_start(bool still_a_file) const
{
    // On a busy machine the back end gives up on good files before they
    // load (its video sink fails to start when the window's thread is slow
    // to answer, and the pipeline ends with a stream error): such a file
    // gets one more start. Not when the failure is the file's own: what its
    // container holds, what the back end said of its data or of a missing
    // codec, a refusal to let it be read, or a path that names no file now.
    // The pause before the second start also lets a check still reading
    // give its verdict first.
    if (_reached || _first_retried || _retries > 0 || !still_a_file)
        return false;
    if (_reading.verdict == ContainerVerdict::Damaged || _reading.verdict == ContainerVerdict::Unreadable)
        return false;
    return !_codec_missing && !_data_damaged && _failure != BackEndFailure::Access;
}

MediaLoad::Outcome MediaLoad::error(BackEndFailure failure)
{
    if (_closed)
        return {};
    _failed = true;
    _failure = failure;
    // (Before the load begins, a failure is kept for the reason only.)
    // The back end reports a failure in a few words at once (a decoder's,
    // then the stream's): what said the most about the file is kept.
    if (failure == BackEndFailure::CodecMissing)
        _codec_missing = true;
    if (failure == BackEndFailure::Damaged)
        _data_damaged = true;
    return _unplayable ? Outcome{Step::Explain, reason()} : Outcome{};
}

void MediaLoad::progress()
{
    if (watching())
        watch();
}

void MediaLoad::stop()
{
    clear_steps();
    _autoplay = false;
}

void MediaLoad::close()
{
    clear_steps();
    _autoplay = false;
    _closed = true;
}

void MediaLoad::clear_steps()
{
    _due.clear();
    _watch_due = -1;
    _timer->stop();
}

LoadReason MediaLoad::reason() const
{
    // What the file holds says more than the back end's words.
    if (_reading.verdict == ContainerVerdict::Damaged)
        return LoadReason::Damaged;
    if (_reading.verdict == ContainerVerdict::Unreadable)
        return LoadReason::Unreadable;
    if (_refused != LoadReason::None)
        return _refused;
    if (!_failed)
        return LoadReason::None;
    // "Not supported" only where the back end said a codec or format is
    // missing; a file whose data it could not read is damaged, whatever
    // its container shows.
    if (_codec_missing)
        return LoadReason::Format;
    switch (_failure) {
    case BackEndFailure::Access:
        return LoadReason::Access;
    case BackEndFailure::Unreadable:
        return LoadReason::Unreadable;
    case BackEndFailure::CodecMissing:
        return LoadReason::Format;
    case BackEndFailure::Damaged:
    case BackEndFailure::Other:
        break;
    }
    return LoadReason::Damaged;
}

bool MediaLoad::take_log_turn()
{
    if (_logged)
        return false;
    _logged = true;
    return true;
}

MediaLoad::Outcome MediaLoad::end_unplayable()
{
    clear_steps();
    _unplayable = true;
    _autoplay = false;
    // Moving on through a folder goes past it, as past a missing file.
    if (_moved_on)
        schedule(0, Alarm::MoveOn);
    return {Step::Unplayable, reason()};
}

void MediaLoad::watch()
{
    _watch_due = now() + timings.watchdog;
    arm_timer();
}

MediaLoad::Outcome MediaLoad::expire()
{
    // Only a watched load expires: one stopped, resolved or ended is not
    // watched, whatever expiry still comes.
    const bool watched = _watch_due >= 0;
    _watch_due = -1;
    arm_timer();
    if (!watched || _closed || _unplayable || _state != BackEndState::Loading)
        return {};  // the load has resolved
    ++_expiries;
    // The reload did not resolve either, or this was already the second
    // start of a file whose first one failed: the file counts as
    // unplayable, for the reason a failed start gave, if any.
    if (_expiries >= 2 || _first_retried)
        return end_unplayable();
    // A stuck load mostly resolves when made afresh. The start waits for
    // the media to report itself loaded: a play or a seek right after the
    // source is set is what can leave a pipeline stuck.
    _reached = false;
    watch();
    return {Step::Reload};
}

void MediaLoad::schedule(int delay, Alarm alarm)
{
    _due.push_back({now() + delay, alarm});
    std::stable_sort(_due.begin(), _due.end(), [](const Due &a, const Due &b) { return a.at < b.at; });
    arm_timer();
}

qint64 MediaLoad::next_due() const
{
    qint64 next = _watch_due;
    if (!_due.empty() && (next < 0 || _due.front().at < next))
        next = _due.front().at;
    return next;
}

void MediaLoad::arm_timer()
{
    const qint64 next = next_due();
    if (next < 0) {
        _timer->stop();
        return;
    }
    _timer->start(int(std::clamp<qint64>(next - now(), 0, 24 * 3600 * 1000)));
}

MediaLoad::Outcome MediaLoad::take(Alarm alarm)
{
    switch (alarm) {
    case Alarm::Start:
        return {Step::Start};
    case Alarm::Nudge:
        return _autoplay ? Outcome{Step::Nudge} : Outcome{};
    case Alarm::MoveOn:
        return _unplayable ? Outcome{Step::MoveOn} : Outcome{};
    case Alarm::Retry:
        if (_unplayable)
            return {};  // a load ended meanwhile stays ended
        // A retried load can stick as the first one can, and is watched as
        // a first load is: an expiry before this start does not count.
        _expiries = 0;
        watch();
        // Status reports of the failed pipeline may still be queued and
        // would use up this start; so it is also checked on a timer, once
        // the new pipeline has had time to load.
        for (int delay : timings.retry_checks)
            schedule(delay, Alarm::Nudge);
        return {Step::Retry};
    }
    return {};
}

void MediaLoad::wake()
{
    const QPointer<MediaLoad> alive(this);
    while (alive && !_closed) {
        const qint64 at = now();
        Outcome outcome;
        if (_watch_due >= 0 && _watch_due <= at && (_due.empty() || _watch_due <= _due.front().at)) {
            outcome = expire();
        } else if (!_due.empty() && _due.front().at <= at) {
            const Alarm alarm = _due.front().alarm;
            _due.erase(_due.begin());
            outcome = take(alarm);
        } else {
            break;
        }
        if (outcome.step != Step::Nothing)
            emit stepped(outcome);  // the window may stop, close or let go of this load
    }
    if (alive)
        arm_timer();
}
