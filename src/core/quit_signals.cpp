#include "core/quit_signals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t g_received = 0;

#ifdef Q_OS_UNIX
int g_pipe[2] = {-1, -1};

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
    errno = saved_errno;
}

bool make_pipe()
{
    if (::pipe(g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // A full pipe drops the byte rather than block the handler; the
        // flag still says which signal came.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}
#endif

} // namespace

namespace quit_signals {

void install()
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] >= 0 || !make_pipe())
        return;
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
