#include "core/quit_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t g_received = 0;

#ifdef Q_OS_UNIX
int g_pipe[2] = {-1, -1};
// Wakes the last resort (see last_resort).
int g_last_resort_pipe[2] = {-1, -1};

// How long an orderly quit may take: the place saved, the socket and the
// lock taken away, the back end let go.
constexpr unsigned kLastResortSeconds = 5;

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void on_quit_signal(int signal)
{
    // Only what is safe in a handler: a flag and a write to a pipe.
    const int saved_errno = errno;
    g_received = signal;
    if (g_pipe[1] >= 0) {
        const char byte = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    }
    if (g_last_resort_pipe[1] >= 0) {
        const char byte = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(g_last_resort_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

bool make_pipe(int (&ends)[2])
{
    if (::pipe(ends) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    for (int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // A full pipe drops the byte rather than block the handler; the
        // flag still says which signal came.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

// The orderly quit runs in the event loop, which a thread stuck in a library
// (an audio server, a file that never answers) may never reach again. This
// thread, woken by the first signal, ends the process if it still runs a
// while later, as the signal itself would have without us. It does only
// what is safe beside a stuck process: wait, sleep, _exit.
extern "C" void *last_resort(void *)
{
    pollfd wake {g_last_resort_pipe[0], POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
    struct timespec left {time_t(kLastResortSeconds), 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    ::_exit(128 + int(g_received));
}

// The thread takes no signal, so the handler always runs elsewhere. Without
// it the orderly quit alone remains.
void start_last_resort()
{
    if (!make_pipe(g_last_resort_pipe))
        return;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, last_resort, nullptr) == 0)
        ::pthread_detach(thread);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
#endif

} // namespace

namespace quit_signals {

void install()
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] >= 0 || !make_pipe(g_pipe))
        return;
    start_last_resort();
    for (int signal : kQuitSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_quit_signal;
        sigemptyset(&action.sa_mask);
        // Interrupted calls go on; a second signal of the kind is not caught.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
#endif
}

int received() { return int(g_received); }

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
