// What the lock does the same way on every system.
#include "core/lock_file.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {
constexpr int kRetryPauseMs = 20;
} // namespace

LockFile::Status LockFile::try_lock_for(int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        const Status status = try_lock();
        if (status != Status::Held || deadline.hasExpired())
            return status;
        QThread::msleep(kRetryPauseMs);
    }
}

LockFileSeams &lock_file_seams()
{
    static LockFileSeams seams;
    return seams;
}
