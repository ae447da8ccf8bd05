// Accepting on the single-instance server's Unix socket. Qt's own accept
// gives up listening for good on its first failure (the process out of
// descriptors) and removes the socket file with it: the next start then
// finds no copy running and opens a second window. So Qt only binds, listens
// and cleans up, and the accepting is done here.
#include "app/ipc_accept.h"

#include "app/channel_place.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// While no descriptor is free, accepting rests this long before it tries
// again; the connections wait in the backlog meanwhile.
constexpr int kAcceptRestMs = 250;

int accept_connection(int listener)
{
#ifdef SOCK_CLOEXEC
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
#else
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
#endif
}

bool out_of_descriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

void prepare_accepting(QLocalServer *server)
{
    // With no room for pending connections Qt never watches the listening
    // socket, so it never accepts (nor fails to).
    server->setMaxPendingConnections(0);
}

void start_accepting(QLocalServer *server, int max_held, AdmitConnection admit)
{
    const int listener = int(server->socketDescriptor());
    if (listener < 0)
        return;
    auto *notifier = new QSocketNotifier(listener, QSocketNotifier::Read, server);
    auto *rest = new QTimer(notifier);
    rest->setSingleShot(true);
    rest->setInterval(kAcceptRestMs);
    auto held = std::make_shared<int>(0);
    // Accepting stops while the descriptors are out or the connections held
    // are as many as allowed, and goes on when either changes.
    const auto resume = [notifier, rest, held, max_held] {
        if (!rest->isActive() && *held < max_held)
            notifier->setEnabled(true);
    };
    QObject::connect(rest, &QTimer::timeout, notifier, resume);
    // One connection a wake-up, as Qt does: the ones taken are read between.
    QObject::connect(notifier, &QSocketNotifier::activated, server,
                     [server, notifier, rest, listener, admit, held, max_held, resume] {
        if (*held >= max_held) {
            // Whoever waits stays in the backlog with what it wrote.
            notifier->setEnabled(false);
            return;
        }
        const int fd = accept_connection(listener);
        if (fd < 0) {
            // Out of descriptors the socket stays readable: rest rather than
            // spin. Anything else (the client already left, an interrupted
            // call) leaves nothing to take now.
            if (out_of_descriptors(errno)) {
                notifier->setEnabled(false);
                rest->start();
            }
            return;
        }
        // Only this user may hand the player a file: anyone else's
        // connection is closed before a byte of it is read.
        if (!peer_is_this_user(fd)) {
            ::close(fd);
            return;
        }
        auto *socket = new QLocalSocket(server);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            return;
        }
        ++*held;
        QObject::connect(socket, &QObject::destroyed, notifier, [held, resume] {
            --*held;
            resume();
        });
        if (*held >= max_held)
            notifier->setEnabled(false);
        admit(socket);
    });
}

bool client_hang_up_unread(QLocalSocket *socket)
{
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return false;
    short wanted = POLLIN;
#ifdef POLLRDHUP
    wanted |= POLLRDHUP;  // a client that only shut its writing side has finished too
#endif
    pollfd p{fd, wanted, 0};
    int n = 0;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    short hung_up = POLLHUP;
#ifdef POLLRDHUP
    hung_up |= POLLRDHUP;
#endif
    return (p.revents & hung_up) != 0;
}

#endif // Q_OS_UNIX
