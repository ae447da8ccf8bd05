// The lock file on Windows: Qt's lock, which there keeps the file open
// without sharing it for deletion, so a live holder's file cannot be taken
// away, and a FIFO or a link cannot stand at the name. What it never counts
// as left behind is a file it cannot read as a lock: that goes here.
#include "core/lock_file.h"

#ifdef Q_OS_WIN

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

namespace {
constexpr qint64 kWritingGraceMs = 1000;
} // namespace

struct LockFile::Private {
    QString path;
    QLockFile lock;
    bool this_machine_only = false;
    explicit Private(const QString &p) : path(p), lock(p) { lock.setStaleLockTime(0); }
};

LockFile::LockFile(const QString &path) : d_(std::make_unique<Private>(path)) {}

LockFile::~LockFile() { unlock(); }

void LockFile::set_stale_after_ms(int ms) { d_->lock.setStaleLockTime(ms); }

void LockFile::set_this_machine_only(bool only) { d_->this_machine_only = only; }

LockFile::Status LockFile::try_lock()
{
    for (int round = 0; round < 2; ++round) {
        if (d_->lock.tryLock(0))
            return Status::Locked;
        if (d_->lock.error() != QLockFile::LockFailedError)
            return Status::Unavailable;
        const QFileInfo info(d_->path);
        if (info.isSymLink() || info.isJunction()) {
            // The link goes, never what it leads to.
            if (!QFile::remove(d_->path) && !QDir().rmdir(d_->path))
                return Status::Unavailable;
            continue;
        }
        if (info.isDir()) {
            // An empty folder goes; one with something in it is left whole.
            if (!QDir().rmdir(d_->path))
                return Status::Unavailable;
            continue;
        }
        qint64 pid = 0;
        QString host;
        QString program;
        const bool readable = d_->lock.getLockInfo(&pid, &host, &program);
        const qint64 age = qAbs(info.lastModified().msecsTo(QDateTime::currentDateTime()));
        const bool unreadable_and_old = !readable && age >= kWritingGraceMs;
        const bool foreign = readable && d_->this_machine_only && !host.isEmpty()
                             && host != QSysInfo::machineHostName();
        // A live holder keeps its file open, so its removal fails here.
        if (!(unreadable_and_old || foreign) || !d_->lock.removeStaleLockFile())
            return Status::Held;
    }
    return Status::Held;
}

bool LockFile::is_locked() const { return d_->lock.isLocked(); }

void LockFile::unlock()
{
    if (d_->lock.isLocked())
        d_->lock.unlock();
}

qint64 LockFile::holder_pid() const
{
    qint64 pid = 0;
    QString host;
    QString program;
    return d_->lock.getLockInfo(&pid, &host, &program) ? pid : 0;
}

#endif // Q_OS_WIN
