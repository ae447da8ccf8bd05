#pragma once
// A server socket that takes every connection and never answers one, as a
// frozen sound or JACK server does: the clients' connects succeed and their
// first request waits for good. A thread of its own takes the connections
// and keeps them open until the server goes; taken() tells how many came.
// Unix only.
#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora_test {

class SilentServer {
public:
    explicit SilentServer(const QByteArray &path) : _path(path)
    {
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path || ::pipe2(_stop, O_CLOEXEC) != 0)
            return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) != 0
            || ::listen(_fd, 64) != 0)
            return;
        _bound = true;
        _thread = std::thread([this] { take_all(); });
    }
    ~SilentServer()
    {
        if (_thread.joinable()) {
            const char stop = 1;
            (void)!::write(_stop[1], &stop, 1);
            _thread.join();
        }
        for (const int connection : _connections)
            ::close(connection);
        for (const int fd : {_fd, _stop[0], _stop[1]})
            if (fd >= 0)
                ::close(fd);
        if (_bound)
            ::unlink(_path.constData());
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool listening() const { return _bound; }

    // How many connections have come so far. Those still waiting to be
    // taken are taken first, so once a client has ended every connection it
    // made is counted.
    int taken()
    {
        take_waiting();
        const std::lock_guard<std::mutex> lock(_mutex);
        return int(_connections.size());
    }

private:
    void take_waiting()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (;;) {
            const int connection = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR)
                    continue;
                return;  // none waiting (or the socket is gone)
            }
            _connections.push_back(connection);
        }
    }

    void take_all()
    {
        for (;;) {
            struct pollfd watched[2] = {{_fd, POLLIN, 0}, {_stop[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents)
                return;
            take_waiting();
        }
    }

    QByteArray _path;
    int _fd = -1;
    int _stop[2] = {-1, -1};
    bool _bound = false;
    std::mutex _mutex;
    std::vector<int> _connections;
    std::thread _thread;
};

} // namespace lumora_test
#endif
