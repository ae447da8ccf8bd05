// The lock file on Unix. The lock on the file itself (flock) is what says
// whether it is held: the holder keeps its file open and locked for as long
// as it holds it, and a start judges or takes away what stands at the name
// only while it holds that lock on the very file the name leads to. The text
// names the holder, for Qt's lock and for holders that keep no such lock
// (older copies of the program, file systems without it).
#include "core/lock_file.h"

#include "core/entry_removal.h"
#include "core/quit_signals.h"
#include "core/unique_fd.h"

#ifdef Q_OS_UNIX

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A holder writes its lock right after making it: text missing for longer
// than this is not a lock being written.
constexpr qint64 kWritingGraceMs = 1000;
// The longest text a lock holds; anything longer is not one.
constexpr qsizetype kMaxLockBytes = 4096;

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

using Fd = UniqueFd;

// The highest process number this system hands out.
qint64 max_pid()
{
    static const qint64 highest = [] {
        qint64 found = std::numeric_limits<pid_t>::max();
#ifdef Q_OS_LINUX
        QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
        bool ok = false;
        const qint64 value = limit.open(QIODevice::ReadOnly) ? limit.read(32).trimmed().toLongLong(&ok) : 0;
        if (ok && value > 0 && value < found)
            found = value;
#endif
        return found;
    }();
    return highest;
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

// Whether the process `pid` of this user runs `program`. Asked only of a
// file nobody keeps locked: a process that cannot be asked (another user's)
// or whose program cannot be read holds nothing of ours, since a holder of
// this program would have kept the lock.
bool process_runs(qint64 pid, const QString &program)
{
    if (::kill(pid_t(pid), 0) != 0)
        return false;  // gone, or another user's
#ifdef Q_OS_LINUX
    // One this user may signal (any, for root) may still run as someone else.
    struct stat st {};
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    if (::stat(proc.constData(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    // The number may have gone to a process of another program since.
    const QString running = process_name(pid);
    return !running.isEmpty() && (program.isEmpty() || running == program);
#else
    Q_UNUSED(program);
    return true;  // what a process runs cannot be told here
#endif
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
    // Anything else cut to a process number could name one that runs (-1
    // for kill means every process we may signal).
    if (!ok || info.pid < 1 || info.pid > max_pid())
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

// The text of the open lock `fd`; false when it cannot be read as one.
bool read_text(int fd, QByteArray &text)
{
    text.resize(kMaxLockBytes + 1);
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + done, size_t(text.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    text.resize(done);
    return done <= kMaxLockBytes;
}

bool same_entry(const QByteArray &path, const struct stat &st)
{
    struct stat now {};
    return ::lstat(path.constData(), &now) == 0 && identity_of(now) == identity_of(st);
}

// Takes this file's lock. False only when another keeps it; a file system
// without such locks leaves the text alone to tell.
bool take_file_lock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            return true;
    }
    return true;
}

// A lock of this process made at `name`: locked and written, or -1 (errno
// EEXIST when something stands there).
int make_lock(const QByteArray &name, Identity &made_id)
{
    Fd made(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (made.get() < 0)
        return -1;
    struct stat st {};
    const bool stat_ok = ::fstat(made.get(), &st) == 0;
    if (lock_file_seams().made)
        lock_file_seams().made(QFile::decodeName(name));
    // A start that judges the name may hold the new file's lock a moment:
    // it finds the file new, or naming a live holder, and lets go.
    const QDeadlineTimer patience(kWritingGraceMs);
    bool locked = take_file_lock(made.get());
    while (!locked && !patience.hasExpired()) {
        QThread::usleep(500);
        locked = take_file_lock(made.get());
    }
    const QByteArray text = lock_text();
    if (!stat_ok || !locked || ::write(made.get(), text.constData(), size_t(text.size())) != ssize_t(text.size())) {
        // A lock without its text stands for nothing, and goes while this
        // start keeps its lock. One whose lock another keeps is left to that
        // one, which judges it: were both to take it away, the later would
        // carry off a lock made at the name meanwhile, and a third start
        // would find the name free.
        if (stat_ok && locked && same_entry(name, st))
            remove_path_if_same(name, judged_entry(st));
        errno = locked ? EIO : EEXIST;
        return -1;
    }
    made_id = identity_of(st);
    return made.release();
}

// The folder holding `path`, opened and locked: starts that replace what
// stands at the name take turns, so that no two swap entries at once (one
// could otherwise carry another's fresh lock away from the name). -1 when
// the turn does not come within a moment.
int take_folder_turn(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (dir.get() < 0)
        return -1;
    const QDeadlineTimer patience(kWritingGraceMs);
    while (!take_file_lock(dir.get())) {
        if (patience.hasExpired())
            return -1;
        QThread::usleep(200);
    }
    return dir.release();
}

} // namespace

struct LockFile::Private {
    QByteArray path;
    int fd = -1;
    Identity own;
    // The lock as the last resort of a quit knows it (core/quit_signals.h).
    int remembered = -1;
    int stale_after_ms = 0;
    bool this_machine_only = false;

    // Each step gives a status, or nothing when the name changed meanwhile
    // and another round is due.
    using Step = std::optional<Status>;

    Step create();
    bool stands(const struct stat &st, const QByteArray &text, bool readable) const;
    Step judge_lock(Fd &judged);
    Step take_leftover(const struct stat &seen);
    Step take_aside(const struct stat &seen) const;
    QByteArray aside_name() const;
    Status hold(int made, const Identity &made_id);
};

// The lock made is this object's. Should the program be ended before it
// lets go (a thread of it held in the kernel keeps the process, and this
// file locked, until its call returns), the last resort takes it away, so
// a start does not wait for a copy that is gone but for that thread.
LockFile::Status LockFile::Private::hold(int made, const Identity &made_id)
{
    fd = made;
    own = made_id;
    remembered = quit_signals::remember_entry(path, quint64(own.device), quint64(own.inode));
    return Status::Locked;
}

LockFile::Private::Step LockFile::Private::create()
{
    Identity made_id;
    const int made = make_lock(path, made_id);
    if (made < 0)
        return errno == EEXIST ? Step() : Step(Status::Unavailable);
    return hold(made, made_id);
}

// Whether a lock that nobody keeps locked stands all the same: a holder
// that keeps no lock on its file runs, or lives where it cannot be asked.
bool LockFile::Private::stands(const struct stat &st, const QByteArray &text, bool readable) const
{
    LockInfo info;
    if (!readable || !parse_lock(text, info)) {
        // A holder that has just made the file may not have written it yet.
        return age_ms(st) < kWritingGraceMs;
    }
    if (written_here(info)) {
        if (!info.boot_id.isEmpty() && info.boot_id != QSysInfo::bootUniqueId())
            return false;  // written before the machine restarted
        if (!process_runs(info.pid, info.program))
            return false;
    } else if (this_machine_only) {
        return false;
    }
    return stale_after_ms <= 0 || age_ms(st) <= stale_after_ms;
}

// The regular file at the name: held while another keeps its lock or it
// stands; else taken away while this start keeps its lock, so that a start
// that opened it too finds it gone from the name when its turn comes. What
// was taken away stays open in `judged`, so that its number cannot come back
// as that of a newer lock while this start still looks.
LockFile::Private::Step LockFile::Private::judge_lock(Fd &judged)
{
    Fd opened(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.get() < 0) {
        if (errno == EACCES) {
            struct stat seen {};
            if (::lstat(path.constData(), &seen) == 0)
                return take_leftover(seen);
        }
        // Gone, or swapped for a link, since it was seen: look again.
        return errno == ENOENT || errno == ELOOP ? Step() : Step(Status::Unavailable);
    }
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Step();
    if (!take_file_lock(opened.get()))
        return Status::Held;  // its holder, or a start judging it now
    if (!same_entry(path, st))
        return Step();  // taken away before this start could lock it
    QByteArray text;
    const bool readable = read_text(opened.get(), text);
    if (stands(st, text, readable))
        return Status::Held;
    // Only while the name still holds the file judged: another program may
    // have given the name to another file since.
    const CheckedRemoval removal = remove_path_if_same(path, judged_entry(st));
    if (removal.kind == CheckedRemoval::Failed)
        return Status::Unavailable;
    if (removal.kind == CheckedRemoval::Removed)
        judged.reset(opened.release());
    return Step();
}

QByteArray LockFile::Private::aside_name() const
{
    return path + ".stale." + QByteArray::number(qint64(::getpid())) + '.'
           + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// What stands at the name and is no lock of anyone's (a folder, a link, a
// FIFO, a device, a socket, or a file this user cannot read, written long
// ago) goes, without ever being opened. This start's own lock, made beside
// the name, takes its place in one step, so the name never stands empty for
// another start to make its lock at; should that swap bring out another
// entry than the one judged (a newer lock), it goes back in one step again.
LockFile::Private::Step LockFile::Private::take_leftover(const struct stat &seen)
{
    if (S_ISREG(seen.st_mode) && age_ms(seen) < kWritingGraceMs)
        return Status::Held;  // a lock another user is writing now
    const Fd turn(take_folder_turn(path));
    if (turn.get() < 0)
        return Status::Held;  // another start is replacing it now
#ifdef Q_OS_LINUX
    // Kept open, without reading it, so that its number stays its own.
    const Fd pinned(::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (pinned.get() < 0 || ::fstat(pinned.get(), &st) != 0)
        return errno == ENOENT ? Step() : Step(Status::Unavailable);
    if (!(identity_of(st) == identity_of(seen)))
        return Step();
    const QByteArray beside = aside_name();
    Identity made_id;
    Fd made(make_lock(beside, made_id));
    if (made.get() < 0)
        return Status::Unavailable;
    if (::renameat2(AT_FDCWD, beside.constData(), AT_FDCWD, path.constData(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        ::unlink(beside.constData());
        if (error == ENOENT)
            return Step();
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return take_aside(seen);  // a file system that cannot swap
        return Status::Unavailable;
    }
    struct stat out {};
    if (!(::lstat(beside.constData(), &out) == 0 && identity_of(out) == identity_of(st))) {
        if (::renameat2(AT_FDCWD, beside.constData(), AT_FDCWD, path.constData(), RENAME_EXCHANGE) == 0) {
            ::unlink(beside.constData());
            return Step();
        }
        // Only a copy that ignores locks could have moved this start's
        // locked file or its name beside: the lock is kept, and what came
        // out is left where it is.
    } else if (S_ISDIR(out.st_mode)) {
        ::rmdir(beside.constData());  // one with something in it stays whole beside
    } else {
        ::unlink(beside.constData());  // a link goes, never what it leads to
    }
    return hold(made.release(), made_id);
#else
    return take_aside(seen);
#endif
}

// Where entries cannot be swapped: the entry is moved aside and removed
// there, or put back when the move brought out another than the one
// judged. Never a regular file: that one may be a live lock.
LockFile::Private::Step LockFile::Private::take_aside(const struct stat &seen) const
{
    if (S_ISREG(seen.st_mode))
        return Status::Unavailable;
    const QByteArray aside = aside_name();
    if (::rename(path.constData(), aside.constData()) != 0)
        return errno == ENOENT ? Step() : Step(Status::Unavailable);
    struct stat st {};
    if (::lstat(aside.constData(), &st) != 0)
        return Step();
    if (!(identity_of(st) == identity_of(seen))) {
#ifdef Q_OS_LINUX
        ::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE);
#else
        if (::link(aside.constData(), path.constData()) == 0)
            ::unlink(aside.constData());
#endif
        return Step();
    }
    if (S_ISDIR(st.st_mode))
        ::rmdir(aside.constData());
    else
        ::unlink(aside.constData());
    return Step();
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
    Fd judged;
    // A few rounds: another start may take away or make a lock in between.
    for (int round = 0; round < 4; ++round) {
        Private::Step step = d_->create();
        if (step)
            return *step;
        struct stat st {};
        if (::lstat(d_->path.constData(), &st) != 0) {
            if (errno == ENOENT)
                continue;
            return Status::Unavailable;
        }
        step = S_ISREG(st.st_mode) ? d_->judge_lock(judged) : d_->take_leftover(st);
        if (step)
            return *step;
    }
    return Status::Held;
}

bool LockFile::is_locked() const { return d_->fd >= 0; }

void LockFile::unlock()
{
    if (d_->fd < 0)
        return;
    quit_signals::forget_entry(d_->remembered);
    d_->remembered = -1;
    // Only our own file goes, while it is still locked: no start takes a
    // locked lock away, so the name cannot lead to a newer one meanwhile.
    struct stat st {};
    if (::lstat(d_->path.constData(), &st) == 0 && identity_of(st) == d_->own)
        remove_path_if_same(d_->path, judged_entry(st));
    ::close(d_->fd);
    d_->fd = -1;
}

qint64 LockFile::holder_pid() const
{
    // Only a regular file is opened: opening a device may act on it.
    struct stat seen {};
    if (::lstat(d_->path.constData(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return 0;
    const Fd opened(::open(d_->path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (opened.get() < 0 || ::fstat(opened.get(), &st) != 0 || !(identity_of(st) == identity_of(seen)))
        return 0;
    QByteArray text;
    LockInfo info;
    if (!read_text(opened.get(), text) || !parse_lock(text, info))
        return 0;
    return info.pid;
}

#endif // Q_OS_UNIX
