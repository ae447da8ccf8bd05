#pragma once
// The places the seeks still waiting in a player thread's queue go to.
//
// Quick seeks (a key held down, a pointer moving over the slider) come
// faster than the back end makes them, and in a file whose key frames lie
// seconds apart each one decodes for as long. A seek asked for while the
// one before still waits its turn takes that one's place instead of queueing
// behind it: the back end never makes a seek already replaced, and the
// latest place is the next one it goes to. Only the player knows whether a
// call asked in between changes what a seek means (a stop, a new source):
// it then puts the seek in as one of its own, which waits behind the one
// before, so that each runs where the calls were asked.
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <deque>
#include <optional>

class WaitingSeek {
public:
    // A place, and the number the seek to it was asked under (see
    // ui/widgets/seek_progress.h).
    struct Seek {
        qint64 place = 0;
        quint64 number = 0;
    };
    // On the window's thread: true when the seek put in last still waits
    // and now goes there instead.
    bool replace(Seek seek)
    {
        const QMutexLocker lock(&_mutex);
        if (_seeks.empty())
            return false;
        _seeks.back() = seek;
        return true;
    }
    // On the window's thread, before the call that makes the seek is
    // posted: one seek for each such call.
    void put(Seek seek)
    {
        const QMutexLocker lock(&_mutex);
        _seeks.push_back(seek);
    }
    // On the player's thread, as such a call runs: its seek, at the latest
    // place asked for it. The calls run in the order they were posted.
    std::optional<Seek> take()
    {
        const QMutexLocker lock(&_mutex);
        if (_seeks.empty())
            return std::nullopt;
        const Seek seek = _seeks.front();
        _seeks.pop_front();
        return seek;
    }

private:
    QMutex _mutex;
    // The seeks whose calls have not run yet, oldest first.
    std::deque<Seek> _seeks;
};
