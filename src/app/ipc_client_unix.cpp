// A start's connection to a copy on Unix: a plain socket, usable before any
// application object exists, with no notifier or timer of Qt's behind it.
#include "app/ipc_client.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include "app/channel_place.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The pause before another try while the copy's backlog is full: room comes
// as soon as the copy takes a connection.
constexpr int kBusyRetryMs = 5;

int make_socket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
    return fd;
}

// Waits for `events` on `fd` until the deadline: true when they came.
bool wait_for(int fd, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(deadline.remainingTime()));
        if (n > 0)
            return (p.revents & events) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// The outcome of a connection attempt that failed with `error`, as far as it
// tells: -1 when only another try can tell (the copy has no room now).
int reach_of_error(int error)
{
    switch (error) {
    // Only "nobody listens" proves the name free; a socket this user may not
    // connect to was not made by a copy of this user's.
    case ECONNREFUSED:
    case ENOENT:
    case EINVAL:
    case EACCES:
    case EPERM:
        return int(Reach::Nobody);
    // A full backlog: its owner is alive, only busy.
    case EAGAIN:
        return -1;
    default:
        return int(Reach::Busy);
    }
}

} // namespace

struct CopyConnection::State {
    int fd = -1;
};

CopyConnection::CopyConnection() : _state(std::make_unique<State>()) {}

CopyConnection::~CopyConnection() { hang_up(); }

void CopyConnection::hang_up()
{
    if (_state->fd >= 0)
        ::close(_state->fd);
    _state->fd = -1;
}

Reach CopyConnection::reach(const QString &full_name, int timeout_ms)
{
    hang_up();
    // Another account's socket (or anything else) at the name is never
    // connected to: it is no copy of ours.
    if (full_name.isEmpty() || !channel_entry_is_own(full_name))
        return Reach::Nobody;
    const QByteArray path = QFile::encodeName(full_name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return Reach::Nobody;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        const int fd = make_socket();
        if (fd < 0)
            return Reach::Busy;
        int error = 0;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            error = errno;
            if (error == EINPROGRESS || error == EINTR) {
                // Where the system connects in the background: its result.
                socklen_t size = sizeof(error);
                if (!wait_for(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = ETIMEDOUT;
            }
        }
        if (error == 0) {
            if (peer_is_this_user(fd)) {
                _state->fd = fd;
                return Reach::Own;
            }
            ::close(fd);
            return Reach::Nobody;
        }
        ::close(fd);
        const int outcome = reach_of_error(error);
        if (outcome >= 0)
            return Reach(outcome);
        if (deadline.hasExpired())
            return Reach::Busy;
        QThread::msleep(ulong(std::min<qint64>(kBusyRetryMs, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

bool CopyConnection::send_and_hang_up(const QByteArray &bytes, int timeout_ms)
{
    const int fd = _state->fd;
    if (fd < 0)
        return false;
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;  // a copy that has gone must not end this start
#else
    constexpr int flags = 0;
#endif
    const QDeadlineTimer deadline(timeout_ms);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), flags);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline))
            continue;
        break;  // the copy is gone, or took nothing more in time
    }
    hang_up();
    return done == bytes.size();
}

#endif // Q_OS_UNIX
