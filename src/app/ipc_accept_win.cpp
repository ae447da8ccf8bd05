// Accepting on the single-instance server's named pipe: Qt's own accepting,
// with a pipe instance for each waiting client (no descriptor limit applies).
#include "app/ipc_accept.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include "app/ipc.h"

#include <QLocalServer>
#include <QLocalSocket>

void prepare_accepting(QLocalServer *server)
{
    // A burst of starts while the window is busy waits for a pipe instance
    // instead of being refused.
    server->setMaxPendingConnections(kPendingConnections);
}

void start_accepting(QLocalServer *server, AdmitConnection admit)
{
    QObject::connect(server, &QLocalServer::newConnection, server, [server, admit] {
        while (server->hasPendingConnections()) {
            if (QLocalSocket *socket = server->nextPendingConnection())
                admit(socket);
        }
    });
}

#endif // Q_OS_WIN
