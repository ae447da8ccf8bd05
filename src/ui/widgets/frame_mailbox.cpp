#include "ui/widgets/frame_mailbox.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>

namespace {

// How far past the end of a frame the next one may start and still go on
// from it as playing goes on: the decoder drops frames on a busy machine.
constexpr qint64 kRunGapUs = 300000;

// Whether `next` goes on from `before` as playing goes on (both have times).
bool goes_on_from(const QVideoFrame &before, const QVideoFrame &next)
{
    const qint64 end = std::max(before.startTime(), before.endTime());
    return next.startTime() > before.startTime() && next.startTime() <= end + kRunGapUs;
}

} // namespace

bool FrameMailbox::_kept_back(const QVideoFrame &frame) const
{
    // startTime() is -1 when the back end gave the frame no time.
    if (_hold_before_us < 0 || frame.startTime() < 0)
        return false;
    return !_offset_us || frame.startTime() - *_offset_us < _hold_before_us;
}

bool FrameMailbox::_seek_takes(const QVideoFrame &frame)
{
    if (_seek_number == 0 || !_seeks)
        return false;
    if (_seeks->made.load() >= _seek_number) {
        // Rendered since the seek was made: of the place it went to.
        _seek_number = 0;
        _seek_frame = QVideoFrame();
        return false;
    }
    const quint64 begun = _seeks->begun.load();
    // A seek begun under a later number than the one under way has a place
    // not told yet: its frame is judged when it is (see seek_to).
    if (begun > _seek_number || (begun == _seek_number && _may_be_of_seek(frame))) {
        _seek_frame = frame;  // shown once the seek is made, unless a later one comes
        _seek_frame_begun = begun;
    }
    return true;
}

bool FrameMailbox::_may_be_of_seek(const QVideoFrame &frame) const
{
    if (!_seek_place_us || !_offset_us || !frame.isValid() || frame.startTime() < 0)
        return true;
    const qint64 start = frame.startTime() - *_offset_us;
    const qint64 end = std::max(frame.startTime(), frame.endTime()) - *_offset_us;
    return end >= *_seek_place_us - kSeekPlaceSlackUs && start <= *_seek_place_us + kSeekPlaceSlackUs;
}

bool FrameMailbox::_end_seek()
{
    _seek_number = 0;
    if (!_seek_frame.isValid())
        return false;
    const QVideoFrame frame = std::exchange(_seek_frame, QVideoFrame());
    if (_hold_before_us >= 0 && _kept_back(frame)) {
        _kept = frame;
        return false;
    }
    _hold_before_us = -1;
    _frame = frame;
    _frame_begun = _seek_frame_begun;
    if (_delivery_posted)
        return false;
    _delivery_posted = true;
    return true;
}

bool FrameMailbox::_release_kept()
{
    if (_hold_before_us < 0 || !_kept.isValid() || _kept_back(_kept))
        return false;
    // The frame kept back is at the held place after all: from here every
    // frame shows. A frame waiting already came after it.
    _hold_before_us = -1;
    _held_seek.reset();
    if (_frame.isValid()) {
        _kept = QVideoFrame();
        return false;
    }
    const bool posted = _delivery_posted;
    _frame = std::exchange(_kept, QVideoFrame());
    _frame_begun = 0;
    _delivery_posted = true;
    return !posted;
}

void FrameMailbox::_learn_from(const QVideoFrame &frame)
{
    // The frame before it is the latest kept back: while the offset is not
    // known, every frame with a time is.
    if (!_kept.isValid() || !goes_on_from(_kept, frame))
        _held_seek->run_start_us = frame.startTime();
    if (!_held_seek->landed)
        return;
    // The seek has landed: this frame is of it, and so is the first of its
    // run, the one at the seek's place.
    if (_held_seek->run_start_us) {
        _offset_us = *_held_seek->run_start_us - _held_seek->place_us;
        _offset_learned = true;
        _held_seek.reset();
        return;
    }
    // It goes on from the frames shown before the seek was sent: the seek
    // landed where they were. From here every frame shows.
    _hold_before_us = -1;
    _held_seek.reset();
    _kept = QVideoFrame();
}

bool FrameMailbox::put(const QVideoFrame &frame, quint64 feed)
{
    const QMutexLocker lock(&_mutex);
    if (_closed || _shut || feed != _feed || _seek_takes(frame))
        return false;
    if (_held_seek && _hold_before_us >= 0 && frame.startTime() >= 0)
        _learn_from(frame);
    if (_hold_before_us >= 0) {
        if (_kept_back(frame)) {
            _kept = frame;
            return false;
        }
        // The first frame at the held-for time: from here every frame shows.
        _hold_before_us = -1;
        _kept = QVideoFrame();
    }
    _frame = frame;
    _frame_begun = _seeks ? _seeks->begun.load() : 0;
    if (_delivery_posted)
        return false;
    _delivery_posted = true;
    return true;
}

QVideoFrame FrameMailbox::take()
{
    const QMutexLocker lock(&_mutex);
    _delivery_posted = false;
    return std::exchange(_frame, QVideoFrame());
}

void FrameMailbox::clear()
{
    const QMutexLocker lock(&_mutex);
    // A delivery already posted stays posted and finds nothing; the frames
    // that follow are put in as usual, so they need no new one.
    _frame = QVideoFrame();
    _kept = QVideoFrame();
    _hold_before_us = -1;
    _seek_number = 0;
    _seek_frame = QVideoFrame();
    _held_seek.reset();
}

void FrameMailbox::close()
{
    const QMutexLocker lock(&_mutex);
    _closed = true;
    _frame = QVideoFrame();
    _kept = QVideoFrame();
    _hold_before_us = -1;
    _seek_number = 0;
    _seek_frame = QVideoFrame();
    _held_seek.reset();
}

quint64 FrameMailbox::clear_and_shut()
{
    const QMutexLocker lock(&_mutex);
    _frame = QVideoFrame();
    _kept = QVideoFrame();
    _hold_before_us = -1;
    _seek_number = 0;
    _seek_frame = QVideoFrame();
    _held_seek.reset();
    _shut = true;
    return ++_shut_number;
}

void FrameMailbox::reopen(quint64 shut)
{
    const QMutexLocker lock(&_mutex);
    if (shut == _shut_number)
        _shut = false;
}

bool FrameMailbox::shut() const
{
    const QMutexLocker lock(&_mutex);
    return _shut;
}

void FrameMailbox::take_from(quint64 feed)
{
    const QMutexLocker lock(&_mutex);
    _feed = feed;
}

bool FrameMailbox::hold_before(qint64 place_us)
{
    const QMutexLocker lock(&_mutex);
    _hold_before_us = std::max<qint64>(0, place_us);
    if (_frame.isValid() && _kept_back(_frame))
        _kept = std::exchange(_frame, QVideoFrame());
    return _release_kept();
}

void FrameMailbox::follow_seeks(std::shared_ptr<const SeekProgress> progress)
{
    const QMutexLocker lock(&_mutex);
    _seeks = std::move(progress);
}

void FrameMailbox::seek_to(quint64 number, std::optional<qint64> place_us)
{
    const QMutexLocker lock(&_mutex);
    if (!_seeks || _seeks->made.load() >= number)
        return;
    _seek_number = number;
    _seek_place_us = place_us;
    // The seek is told here only after it was asked, and the back end may
    // have begun it meanwhile: what it rendered since then is of either
    // place, as a frame that comes while the seek is made, and is kept
    // until then. Only what came before shows a place the seek leaves.
    if (_frame.isValid() && _frame_begun >= number) {
        _seek_frame = _frame;
        _seek_frame_begun = _frame_begun;
    }
    if (_seek_frame_begun < number || (_seek_frame_begun == number && !_may_be_of_seek(_seek_frame)))
        _seek_frame = QVideoFrame();
    _frame = QVideoFrame();  // a delivery already posted finds nothing
}

bool FrameMailbox::seek_made(quint64 number)
{
    const QMutexLocker lock(&_mutex);
    if (_seek_number == 0 || number < _seek_number)
        return false;
    return _end_seek();
}

bool FrameMailbox::set_offset(std::optional<qint64> offset_us)
{
    const QMutexLocker lock(&_mutex);
    if (!offset_us && !_offset_us)
        return false;  // still not known: what a seek's frames told so far stays
    _offset_us = offset_us;
    _offset_learned = false;
    _held_seek.reset();
    return _release_kept();
}

bool FrameMailbox::offset_learned() const
{
    const QMutexLocker lock(&_mutex);
    return _offset_learned;
}

quint64 FrameMailbox::hold_seek_sent(qint64 place_us)
{
    const QMutexLocker lock(&_mutex);
    const quint64 number = ++_held_seeks_sent;
    if (_hold_before_us < 0 || _offset_us) {
        _held_seek.reset();
        return number;
    }
    if (!_held_seek || _held_seek->place_us != place_us) {
        _held_seek = HeldSeek();
        _held_seek->place_us = place_us;
    }
    _held_seek->number = number;
    _held_seek->landed = false;
    return number;
}

void FrameMailbox::hold_seek_landed(quint64 seek)
{
    const QMutexLocker lock(&_mutex);
    // Not for a seek sent later, nor once the offset is told or the hold over.
    if (_held_seek && _held_seek->number == seek)
        _held_seek->landed = true;
}

std::optional<qint64> FrameMailbox::hold_landed_place() const
{
    const QMutexLocker lock(&_mutex);
    if (!_held_seek || !_held_seek->landed)
        return std::nullopt;
    return _held_seek->place_us;
}

bool FrameMailbox::end_hold()
{
    const QMutexLocker lock(&_mutex);
    if (_hold_before_us < 0)
        return false;
    _hold_before_us = -1;
    _held_seek.reset();
    if (!_kept.isValid())
        return false;
    _frame = std::exchange(_kept, QVideoFrame());
    _frame_begun = 0;
    return true;
}

bool FrameMailbox::holding() const
{
    const QMutexLocker lock(&_mutex);
    return _hold_before_us >= 0;
}
