#pragma once
// The place a seek still waiting in a player thread's queue goes to.
//
// Quick seeks (a key held down, a pointer moving over the slider) come
// faster than the back end makes them, and in a file whose key frames lie
// seconds apart each one decodes for as long. A seek asked for while the
// one before still waits its turn takes that one's place instead of queueing
// behind it: the back end never makes a seek already replaced, and the
// latest place is the next one it goes to.
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <optional>
#include <utility>

class WaitingSeek {
public:
    // A place, and the number the seek to it was asked under (see
    // ui/widgets/seek_progress.h).
    struct Seek {
        qint64 place = 0;
        quint64 number = 0;
    };
    // On the window's thread: true when a seek still waits and now goes
    // there instead.
    bool replace(Seek seek)
    {
        const QMutexLocker lock(&_mutex);
        if (!_seek)
            return false;
        _seek = seek;
        return true;
    }
    // On the window's thread, before the call that makes the seek is posted.
    void put(Seek seek)
    {
        const QMutexLocker lock(&_mutex);
        _seek = seek;
    }
    // On the player's thread, as that call runs: the latest seek, once.
    std::optional<Seek> take()
    {
        const QMutexLocker lock(&_mutex);
        return std::exchange(_seek, std::nullopt);
    }

private:
    QMutex _mutex;
    std::optional<Seek> _seek;
};
