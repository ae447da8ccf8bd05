// A start's connection to a copy on Windows: Qt's local socket over the
// user's named pipe.
#include "app/ipc_client.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "app/channel_place.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

struct CopyConnection::State {
    QLocalSocket socket;
};

CopyConnection::CopyConnection() : _state(std::make_unique<State>()) {}

CopyConnection::~CopyConnection() { hang_up(); }

void CopyConnection::hang_up()
{
    if (_state->socket.state() != QLocalSocket::UnconnectedState)
        _state->socket.abort();
}

Reach CopyConnection::reach(const QString &full_name, int timeout_ms)
{
    hang_up();
    QLocalSocket &socket = _state->socket;
    if (full_name.isEmpty() || !channel_entry_is_own(full_name))
        return Reach::Nobody;
    socket.connectToServer(full_name);
    if (socket.waitForConnected(timeout_ms)) {
        if (peer_is_this_user(socket.socketDescriptor()))
            return Reach::Own;
        socket.abort();
        return Reach::Nobody;
    }
    // Only "nobody listens" proves the name free: a pipe whose instances
    // are all taken makes the connection wait and time out.
    const auto err = socket.error();
    socket.abort();
    if (err == QLocalSocket::ConnectionRefusedError || err == QLocalSocket::ServerNotFoundError
        || err == QLocalSocket::SocketAccessError)
        return Reach::Nobody;
    return Reach::Busy;
}

bool CopyConnection::send_and_hang_up(const QByteArray &bytes, int timeout_ms)
{
    QLocalSocket &socket = _state->socket;
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    if (socket.write(bytes) != bytes.size()) {
        socket.abort();
        return false;
    }
    socket.flush();
    QDeadlineTimer deadline(timeout_ms);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(deadline.remainingTime()))) {
    }
    // A failed write closes the socket: then the message was not taken.
    const bool written = socket.state() == QLocalSocket::ConnectedState && socket.bytesToWrite() == 0;
    if (!written) {
        socket.abort();
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeout_ms);
    return true;
}

#endif // Q_OS_WIN
