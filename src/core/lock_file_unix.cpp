// The lock file on Unix: every step works on what lstat and an open
// descriptor say, never on what a path might lead to.
#include "core/lock_file.h"

#ifdef Q_OS_UNIX

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>

#include <QDeadlineTimer>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A holder writes its lock right after making it: text missing for longer
// than this is not a lock being written.
constexpr qint64 kWritingGraceMs = 1000;
// The longest text a lock holds; anything longer is not one.
constexpr qsizetype kMaxLockBytes = 4096;
constexpr int kRetryPauseMs = 20;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &o) const { return device == o.device && inode == o.inode; }
};

Identity identity_of(const struct stat &st) { return {st.st_dev, st.st_ino}; }

qint64 age_ms(const struct stat &st)
{
    const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    // A time in the future (a clock set back) is as far off as one in the past.
    return qAbs(QDateTime::currentMSecsSinceEpoch() - modified);
}

// The program a process runs, as Qt's lock names it: the file name of its
// executable, or empty when that cannot be known (another user's process).
QString process_name(qint64 pid)
{
#ifdef Q_OS_LINUX
    char target[4096];
    const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(exe.constData(), target, sizeof(target) - 1);
    if (n <= 0)
        return QString();
    QString path = QFile::decodeName(QByteArray(target, qsizetype(n)));
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return QFileInfo(path).fileName();
#else
    Q_UNUSED(pid);
    return QString();
#endif
}

bool process_runs(qint64 pid, const QString &program)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    // The number may have gone to a process of another program since.
    const QString running = process_name(pid);
    return running.isEmpty() || program.isEmpty() || running == program;
}

QByteArray lock_text()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return QByteArray::number(pid) + '\n' + process_name(pid).toUtf8() + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
           + QSysInfo::bootUniqueId() + '\n';
}

struct LockInfo {
    qint64 pid = 0;
    QString program;
    QString host;
    QByteArray host_id;
    QByteArray boot_id;
};

bool parse_lock(const QByteArray &text, LockInfo &info)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3)
        return false;
    bool ok = false;
    info.pid = lines.at(0).toLongLong(&ok);
    if (!ok || info.pid <= 0)
        return false;
    info.program = QString::fromUtf8(lines.at(1));
    info.host = QString::fromUtf8(lines.at(2));
    if (lines.size() > 3)
        info.host_id = lines.at(3).trimmed();
    if (lines.size() > 4)
        info.boot_id = lines.at(4).trimmed();
    return true;
}

bool written_here(const LockInfo &info)
{
    const QByteArray own_id = QSysInfo::machineUniqueId();
    if (!info.host_id.isEmpty() && !own_id.isEmpty())
        return info.host_id == own_id;  // a renamed host is still this one
    return info.host.isEmpty() || info.host == QSysInfo::machineHostName();
}

// Reads the regular file `at` named (checked again on the descriptor): false
// when it is no longer what lstat saw.
bool read_lock_text(const QByteArray &path, const Identity &seen, QByteArray &text, bool &unreadable)
{
    unreadable = false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP)
            return false;  // gone or swapped for a link: look again
        unreadable = true;
        return true;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(identity_of(st) == seen)) {
        ::close(fd);
        return false;
    }
    text.resize(kMaxLockBytes + 1);
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            unreadable = true;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    text.resize(done);
    if (done > kMaxLockBytes)
        unreadable = true;
    return true;
}

enum class Verdict { Live, Stale, Gone, Unknowable };

// Moves an entry back to `path` only where nothing has taken that name since.
void put_back(const QByteArray &aside, const QByteArray &path)
{
#ifdef Q_OS_LINUX
    ::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE);
#else
    if (::link(aside.constData(), path.constData()) == 0)
        ::unlink(aside.constData());
#endif
}

} // namespace

struct LockFile::Private {
    QByteArray path;
    int fd = -1;
    Identity own;
    int stale_after_ms = 0;
    bool this_machine_only = false;

    Verdict judge(Identity &judged) const;
    bool take_away(const Identity &judged) const;
    Status create();
};

// What is at the name now, and whether it is a lock that stands.
Verdict LockFile::Private::judge(Identity &judged) const
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? Verdict::Gone : Verdict::Unknowable;
    judged = identity_of(st);
    // A folder, a link, a FIFO, a device or a socket is never a lock, and is
    // never opened: a FIFO would block the open for good.
    if (!S_ISREG(st.st_mode))
        return Verdict::Stale;
    QByteArray text;
    bool unreadable = false;
    if (!read_lock_text(path, judged, text, unreadable))
        return Verdict::Gone;
    LockInfo info;
    if (unreadable || !parse_lock(text, info)) {
        // A holder that has just made the file may not have written it yet.
        return age_ms(st) < kWritingGraceMs ? Verdict::Live : Verdict::Stale;
    }
    if (written_here(info)) {
        if (!info.boot_id.isEmpty() && info.boot_id != QSysInfo::bootUniqueId())
            return Verdict::Stale;  // written before the machine restarted
        if (!process_runs(info.pid, info.program))
            return Verdict::Stale;
    } else if (this_machine_only) {
        return Verdict::Stale;
    }
    if (stale_after_ms > 0 && age_ms(st) > stale_after_ms)
        return Verdict::Stale;
    return Verdict::Live;
}

// Moves the entry at the name aside and removes it there, so what is removed
// is the entry that was judged: should another start have replaced it with
// its own fresh lock meanwhile, that one is put back instead.
bool LockFile::Private::take_away(const Identity &judged) const
{
    const QByteArray aside = path + ".stale." + QByteArray::number(qint64(::getpid())) + '.'
                             + QByteArray::number(QRandomGenerator::global()->generate(), 36);
    if (::rename(path.constData(), aside.constData()) != 0)
        return errno == ENOENT;  // already gone: free to try again
    struct stat st {};
    if (::lstat(aside.constData(), &st) != 0)
        return true;
    if (!(identity_of(st) == judged)) {
        put_back(aside, path);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder with something in it stays whole under its new name.
        ::rmdir(aside.constData());
        return true;
    }
    ::unlink(aside.constData());  // a link goes, never what it leads to
    return true;
}

LockFile::Status LockFile::Private::create()
{
    const int made = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (made < 0)
        return errno == EEXIST ? Status::Held : Status::Unavailable;
    // Qt's lock takes this too; a second lock on the same file then fails.
    (void)::flock(made, LOCK_EX | LOCK_NB);
    const QByteArray text = lock_text();
    struct stat st {};
    if (::write(made, text.constData(), size_t(text.size())) != ssize_t(text.size()) || ::fstat(made, &st) != 0) {
        // A lock without its text would stand for nothing: none is made.
        ::unlink(path.constData());
        ::close(made);
        return Status::Unavailable;
    }
    fd = made;
    own = identity_of(st);
    return Status::Locked;
}

LockFile::LockFile(const QString &path) : d_(std::make_unique<Private>())
{
    d_->path = QFile::encodeName(path);
}

LockFile::~LockFile() { unlock(); }

void LockFile::set_stale_after_ms(int ms) { d_->stale_after_ms = ms; }

void LockFile::set_this_machine_only(bool only) { d_->this_machine_only = only; }

LockFile::Status LockFile::try_lock()
{
    if (d_->fd >= 0)
        return Status::Locked;
    // A few rounds: another start may take away or make a lock in between.
    for (int round = 0; round < 4; ++round) {
        const Status made = d_->create();
        if (made != Status::Held)
            return made;
        Identity judged;
        switch (d_->judge(judged)) {
        case Verdict::Live:
            return Status::Held;
        case Verdict::Unknowable:
            return Status::Unavailable;
        case Verdict::Gone:
            continue;
        case Verdict::Stale:
            if (!d_->take_away(judged))
                return Status::Unavailable;
            continue;
        }
    }
    return Status::Held;
}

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

bool LockFile::is_locked() const { return d_->fd >= 0; }

void LockFile::unlock()
{
    if (d_->fd < 0)
        return;
    // Only our own file goes: a start that judged us gone may have made its own.
    struct stat st {};
    if (::lstat(d_->path.constData(), &st) == 0 && identity_of(st) == d_->own)
        ::unlink(d_->path.constData());
    ::close(d_->fd);
    d_->fd = -1;
}

qint64 LockFile::holder_pid() const
{
    struct stat st {};
    if (::lstat(d_->path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    QByteArray text;
    bool unreadable = false;
    LockInfo info;
    if (!read_lock_text(d_->path, identity_of(st), text, unreadable) || unreadable || !parse_lock(text, info))
        return 0;
    return info.pid;
}

#endif // Q_OS_UNIX
