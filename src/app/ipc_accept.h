#pragma once
// Taking the connections of the single-instance server off its listening
// socket. Platform layer of app/ipc.cpp.
#include <functional>

class QLocalServer;
class QLocalSocket;

// Receives each connection taken; it owns the socket from then on.
using AdmitConnection = std::function<void(QLocalSocket *)>;

// Called before the server listens.
void prepare_accepting(QLocalServer *server);
// Called once the server listens: every connection taken from now on goes to
// `admit`. At most `max_held` taken connections live at once: while that
// many do, the others are left waiting (in the listen backlog, or Qt's queue
// of pipe instances) and taken once one ends. A connection from another user
// is closed unread. Running out of descriptors never ends the listening.
void start_accepting(QLocalServer *server, int max_held, AdmitConnection admit);

// True while what a client of `socket` sent, or its hang-up, waits in the
// system unread: this copy has not yet had the time to take it. A client's
// time runs out only when nothing it did is still waiting for this copy.
bool connection_has_unread(QLocalSocket *socket);
