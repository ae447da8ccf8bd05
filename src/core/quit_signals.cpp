#include "core/quit_signals.h"

#include <QSocketNotifier>

#include <atomic>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

std::atomic<int> g_received{0};

#ifdef Q_OS_UNIX
// The event loop's pipe: a byte in it is a signal to act on.
int g_pipe[2] = {-1, -1};

// How long an orderly quit may take: the place saved, the socket and the
// lock taken away, the back end let go.
constexpr time_t kLastResortSeconds = 5;

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signals this program receives (those not left ignored), the thread
// that receives them, and those of them that were blocked when it started:
// a child this program starts gets its signals as the program got them.
sigset_t g_caught;
sigset_t g_blocked_at_start;
pthread_t g_receiver;

// The descriptors open when the signals were installed: inherited from
// whoever started us (a terminal, a service's log stream), and shared with
// them, so never shut here. Those past the first few are not looked at.
constexpr int kInheritedKnown = 256;
bool g_inherited[kInheritedKnown] = {};

// The entries kept in mind for the last resort. A slot is filled only by the
// thread that claimed it (Free -> Filling), and read by the last resort only
// once Held; once the last resort has it (Taking), it is never changed again.
enum EntryState : int { Free, Filling, Held, Taking };
struct Entry {
    std::atomic<int> state{Free};
    char path[PATH_MAX] = {};
    dev_t device = 0;
    ino_t inode = 0;
};
constexpr int kEntries = 8;
Entry g_entries[kEntries];

// What follows runs on the receiving thread once the program is to end, while
// any other thread may be anywhere (in the middle of a heap call, holding any
// lock, in the kernel for good): only system calls, no heap, no locks.

// Appends `text` to `out`, which holds `n` bytes. False when it would not fit.
bool append_text(const char *text, char (&out)[PATH_MAX], size_t &n)
{
    for (const char *p = text; *p; ++p) {
        if (n + 1 >= sizeof out)
            return false;
        out[n++] = *p;
    }
    return true;
}

// Appends the digits of `number` (> 0) to `out`. False when they would not fit.
bool append_number(long number, char (&out)[PATH_MAX], size_t &n)
{
    char digits[24];
    int count = 0;
    for (; number > 0 && count < int(sizeof digits); number /= 10)
        digits[count++] = char('0' + number % 10);
    while (count > 0) {
        if (n + 1 >= sizeof out)
            return false;
        out[n++] = digits[--count];
    }
    return true;
}

// `out` = `path` followed by `suffix` and this process's number, and past
// the first `turn` a dot and the turn's number: a name beside the entry for
// it alone. False when it would not fit.
bool name_beside(const char *path, const char *suffix, int turn, char (&out)[PATH_MAX])
{
    size_t n = 0;
    if (!append_text(path, out, n) || !append_text(suffix, out, n) || !append_number(long(::getpid()), out, n))
        return false;
    if (turn > 0 && (!append_text(".", out, n) || !append_number(turn, out, n)))
        return false;
    out[n] = '\0';
    return true;
}

// How many names beside the entry are tried. One is found taken when an
// earlier process with this process's number ended between its move aside
// and its removal: its leftover is never ours to remove, so the next name
// is tried.
constexpr int kNamesBeside = 16;

bool is_entry(const char *path, const Entry &entry)
{
    struct stat st {};
    return ::lstat(path, &st) == 0 && st.st_dev == entry.device && st.st_ino == entry.inode;
}

// Runs between the steps below; for tests of what another start does meanwhile.
void (*g_between_steps)(int step) = nullptr;

void between_steps(int step)
{
    if (g_between_steps)
        g_between_steps(step);
}

// True when `error` from renameat2 says the file system (or the system)
// cannot move without replacing, rather than anything about the name.
bool cannot_move_so(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Takes the entry away from its name only while the name holds it: it is
// moved aside to a name of its own first and removed from there, so what
// goes is what was checked; another entry found there goes back. A name
// beside that is taken already (left by an earlier process) gives way to
// the next. Any other failure of the move means the name changed meanwhile
// (another start took a stale entry away, and may listen there by now):
// nothing is removed.
void take_away(const Entry &entry)
{
    if (!is_entry(entry.path, entry))
        return;
    between_steps(1);
    char aside[PATH_MAX];
#ifdef Q_OS_LINUX
    for (int turn = 0; turn < kNamesBeside && name_beside(entry.path, ".gone.", turn, aside); ++turn) {
        if (::renameat2(AT_FDCWD, entry.path, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) {
            if (is_entry(aside, entry))
                ::unlink(aside);
            else
                ::renameat2(AT_FDCWD, aside, AT_FDCWD, entry.path, RENAME_NOREPLACE);
            return;
        }
        if (errno == EEXIST)
            continue;
        if (!cannot_move_so(errno))
            return;
        break;
    }
#else
    Q_UNUSED(aside);
#endif
    // No room for a name beside, every one taken, or a file system that
    // cannot move without replacing: checked once more, then removed by its
    // name. What another start puts there between this check and the
    // removal is the one case left open here.
    between_steps(2);
    if (is_entry(entry.path, entry))
        ::unlink(entry.path);
}

void take_away_entries()
{
    for (Entry &entry : g_entries) {
        int held = Held;
        if (entry.state.compare_exchange_strong(held, Taking))
            take_away(entry);
    }
}

// Shuts every connection this program made: its window goes with the
// display connection, and the channel no longer takes a start's call, even
// while a thread held in the kernel keeps the descriptors themselves open.
// Shutting, unlike closing, frees no descriptor number another thread could
// be handed meanwhile. Anything but a socket refuses (ENOTSOCK).
void shut_descriptor(int fd)
{
    if (fd >= 0 && (fd >= kInheritedKnown || !g_inherited[fd]))
        ::shutdown(fd, SHUT_RDWR);
}

void shut_connections()
{
#ifdef Q_OS_LINUX
    // The descriptors that are open, as the kernel lists them.
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                const auto *record = reinterpret_cast<const struct dirent64 *>(buffer + at);
                int fd = record->d_name[0] ? 0 : -1;
                for (const char *p = record->d_name; *p && fd >= 0; ++p)
                    fd = (*p >= '0' && *p <= '9' && fd < INT_MAX / 10) ? fd * 10 + (*p - '0') : -1;
                if (fd != dir)
                    shut_descriptor(fd);
                at += record->d_reclen ? long(record->d_reclen) : n;
            }
        }
        ::close(dir);
        return;
    }
#endif
    struct rlimit limit {};
    const rlim_t count = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : rlim_t(1024);
    for (rlim_t fd = 0; fd < count && fd < rlim_t(1) << 16; ++fd)
        shut_descriptor(int(fd));
}

void let_go()
{
    take_away_entries();
    shut_connections();
}

// The orderly quit has not ended the program in time: it ends now, as the
// signal would have ended it without us.
[[noreturn]] void end_regardless()
{
    let_go();
    ::_exit(128 + g_received.load());
}

// A second signal of a kind: the program ends by it, at once.
[[noreturn]] void end_by(int signal)
{
    let_go();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

timespec now()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// The time from now to `deadline`; false when it has passed.
bool time_left(const timespec &deadline, timespec &left)
{
    const timespec t = now();
    left.tv_sec = deadline.tv_sec - t.tv_sec;
    left.tv_nsec = deadline.tv_nsec - t.tv_nsec;
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
}

// A quit from within (the program's Exit): should its orderly end not have
// come by the deadline, the program ends as a signal's last resort ends it.
std::atomic<bool> g_quit_begun{false};

extern "C" void *end_after_last_resort(void *)
{
    timespec deadline = now();
    deadline.tv_sec += kLastResortSeconds;
    for (;;) {
        timespec left {};
        if (!time_left(deadline, left))
            break;
        ::nanosleep(&left, nullptr);
    }
    let_go();
    ::_exit(g_received.load() ? 128 + g_received.load() : 0);
}

// The receiving thread. It does nothing else, so a signal is acted on
// whatever the other threads wait for: the first of a kind is noted and
// handed to the event loop, and from it the last resort counts.
extern "C" void *receive_quit_signals(void *)
{
    unsigned seen = 0;
    bool counting = false;
    timespec deadline {};
    for (;;) {
        int signal = -1;
        if (!counting) {
            signal = ::sigwaitinfo(&g_caught, nullptr);
        } else {
            timespec left {};
            if (!time_left(deadline, left))
                end_regardless();
            signal = ::sigtimedwait(&g_caught, nullptr, &left);
            if (signal < 0 && errno == EAGAIN)
                end_regardless();
        }
        if (signal <= 0 || signal >= int(sizeof seen * CHAR_BIT))
            continue;  // interrupted
        const unsigned bit = 1u << signal;
        if (seen & bit)
            end_by(signal);
        seen |= bit;
        g_received.store(signal);
        // A full pipe drops the byte rather than wait; the event loop reads
        // the signal itself from received().
        const char byte = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
        if (!counting) {
            counting = true;
            deadline = now();
            deadline.tv_sec += kLastResortSeconds;
        }
    }
}

// A thread that takes the signals all the same (one made before install, or
// one that unblocked them) hands each to the receiving thread.
extern "C" void forward_quit_signal(int signal)
{
    const int saved_errno = errno;
    ::pthread_kill(g_receiver, signal);
    errno = saved_errno;
}

// A child started by fork (and whatever it runs) gets the signals as this
// program got them, and no handler whose thread it does not have.
//
// The programs this one starts: the file manager when a folder is shown (Qt
// starts xdg-open with fork), a sound server or a session bus that their
// client libraries may start on demand (fork), and GStreamer's plugin
// scanner, which GLib starts as it builds the back end's registry, where it
// may use posix_spawn or a clone that runs no fork handler. The calls that
// may start the scanner run with the signals as found (SignalsAsFound), and
// the child takes its mask from the thread that starts it.
extern "C" void reset_in_child()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int signal : kQuitSignals) {
        if (!sigismember(&g_caught, signal))
            continue;
        ::sigaction(signal, &action, nullptr);
        if (!sigismember(&g_blocked_at_start, signal))
            sigaddset(&unblock, signal);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

bool make_pipe(int (&ends)[2])
{
    if (::pipe(ends) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    for (int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

void note_inherited_descriptors()
{
    for (int fd = 0; fd < kInheritedKnown; ++fd)
        g_inherited[fd] = ::fcntl(fd, F_GETFD) != -1;
}
#endif

} // namespace

namespace quit_signals {

void install()
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] >= 0)
        return;
    note_inherited_descriptors();
    if (!make_pipe(g_pipe))
        return;
    sigemptyset(&g_caught);
    for (int signal : kQuitSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaddset(&g_caught, signal);
    }
    // Blocked here, before any other thread exists: every thread made from
    // now on starts with them blocked, the receiving one among them.
    ::pthread_sigmask(SIG_BLOCK, &g_caught, &g_blocked_at_start);
    if (::pthread_create(&g_receiver, nullptr, receive_quit_signals, nullptr) != 0) {
        // Nothing would receive them: they end the program as they did.
        ::pthread_sigmask(SIG_SETMASK, &g_blocked_at_start, nullptr);
        return;
    }
    ::pthread_detach(g_receiver);
#ifdef Q_OS_LINUX
    ::pthread_setname_np(g_receiver, "lumora-quit");
#endif
    ::pthread_atfork(nullptr, nullptr, reset_in_child);
    for (int signal : kQuitSignals) {
        if (!sigismember(&g_caught, signal))
            continue;
        struct sigaction action {};
        action.sa_handler = forward_quit_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

int received() { return g_received.load(); }

void quit_begins()
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] < 0 || g_quit_begun.exchange(true))
        return;  // not installed (a test's own process), or counting already
    pthread_t counter;
    if (::pthread_create(&counter, nullptr, end_after_last_resort, nullptr) != 0)
        return;  // no thread to be had: the orderly end is all there is
    ::pthread_detach(counter);
#ifdef Q_OS_LINUX
    ::pthread_setname_np(counter, "lumora-last");
#endif
#endif
}

SignalsAsFound::SignalsAsFound()
{
#ifdef Q_OS_UNIX
    static_assert(sizeof(_saved) >= sizeof(sigset_t), "room for a signal set");
    if (g_pipe[0] < 0)
        return;
    // Those caught that were not blocked at the start: a quit signal this
    // thread takes meanwhile goes to the receiving thread all the same.
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int signal : kQuitSignals)
        if (sigismember(&g_caught, signal) && !sigismember(&g_blocked_at_start, signal))
            sigaddset(&unblock, signal);
    _active = ::pthread_sigmask(SIG_UNBLOCK, &unblock, reinterpret_cast<sigset_t *>(_saved)) == 0;
#endif
}

SignalsAsFound::~SignalsAsFound()
{
#ifdef Q_OS_UNIX
    if (_active)
        ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t *>(_saved), nullptr);
#endif
}

namespace seams {

void set_between_steps(void (*hook)(int step)) { g_between_steps = hook; }

void take_away(const QByteArray &path, quint64 device, quint64 inode)
{
#ifdef Q_OS_UNIX
    if (path.isEmpty() || path.size() >= PATH_MAX)
        return;
    static Entry entry;
    __builtin_memcpy(entry.path, path.constData(), size_t(path.size()));
    entry.path[path.size()] = '\0';
    entry.device = dev_t(device);
    entry.inode = ino_t(inode);
    ::take_away(entry);
#else
    Q_UNUSED(path);
    Q_UNUSED(device);
    Q_UNUSED(inode);
#endif
}

} // namespace seams

int remember_entry(const QByteArray &path, quint64 device, quint64 inode)
{
#ifdef Q_OS_UNIX
    if (path.isEmpty() || path.size() >= PATH_MAX || path.contains('\0'))
        return -1;
    for (int i = 0; i < kEntries; ++i) {
        Entry &entry = g_entries[i];
        int free = Free;
        if (!entry.state.compare_exchange_strong(free, Filling))
            continue;
        __builtin_memcpy(entry.path, path.constData(), size_t(path.size()));
        entry.path[path.size()] = '\0';
        entry.device = dev_t(device);
        entry.inode = ino_t(inode);
        entry.state.store(Held);
        return i;
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(device);
    Q_UNUSED(inode);
#endif
    return -1;
}

void forget_entry(int remembered)
{
#ifdef Q_OS_UNIX
    if (remembered < 0 || remembered >= kEntries)
        return;
    // Once the last resort has it, it stays as it is: the program ends.
    int held = Held;
    g_entries[remembered].state.compare_exchange_strong(held, Free);
#else
    Q_UNUSED(remembered);
#endif
}

} // namespace quit_signals

QuitSignalWatcher::QuitSignalWatcher(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] < 0)
        return;
    _notifier = new QSocketNotifier(qintptr(g_pipe[0]), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        emit quit_requested(quit_signals::received());
    });
#endif
}
