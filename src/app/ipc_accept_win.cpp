// Accepting on the single-instance server's named pipe: Qt's own accepting,
// with a pipe instance for each waiting client (no descriptor limit applies).
#include "app/ipc_accept.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "app/ipc.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>

#include <memory>

#include <windows.h>

void prepare_accepting(QLocalServer *server)
{
    // A burst of starts while the window is busy waits for a pipe instance
    // instead of being refused.
    server->setMaxPendingConnections(kPendingConnections);
}

namespace {

struct Held {
    int count = 0;
    int max = 0;
    AdmitConnection admit;
};

// Takes waiting connections while fewer than the allowed number are held;
// the rest stay in Qt's queue, each on its own pipe instance with what it
// wrote, until one held ends.
void take_waiting(QLocalServer *server, const std::shared_ptr<Held> &held)
{
    while (held->count < held->max && server->hasPendingConnections()) {
        QLocalSocket *socket = server->nextPendingConnection();
        if (!socket)
            continue;
        ++held->count;
        QObject::connect(socket, &QObject::destroyed, server, [server, held] {
            --held->count;
            // Not from inside the socket's destruction.
            QMetaObject::invokeMethod(server, [server, held] { take_waiting(server, held); }, Qt::QueuedConnection);
        });
        held->admit(socket);
    }
}

} // namespace

void start_accepting(QLocalServer *server, int max_held, AdmitConnection admit)
{
    auto held = std::make_shared<Held>();
    held->max = max_held;
    held->admit = std::move(admit);
    QObject::connect(server, &QLocalServer::newConnection, server, [server, held] { take_waiting(server, held); });
}

bool client_hang_up_unread(QLocalSocket *socket)
{
    const auto pipe = reinterpret_cast<HANDLE>(socket->socketDescriptor());
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE)
        return false;
    // A pipe whose client closed reads as broken once its data is read; one
    // that still holds data says nothing of its client.
    DWORD waiting = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE;
    return false;
}

#endif // Q_OS_WIN
