#pragma once
// A local socket that listens but never accepts, with room for one waiting
// connection: a running copy too busy to take another start. Unix only.
#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora_test {

class StalledListener {
public:
    explicit StalledListener(const QByteArray &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
                        || ::listen(fd, 0) != 0))
            close();
    }
    ~StalledListener() { close(); }
    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;

    // Bound and listening at the path.
    bool listening() const { return fd >= 0; }
    // Stops listening (the socket file stays, as a dead copy's would).
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

} // namespace lumora_test
#endif
