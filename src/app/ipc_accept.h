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

// True while the hang-up of `socket`'s client waits in the system unread
// (with whatever it sent before): the client finished its message, and this
// copy has not yet had the time to take it. Such a message is read before
// the client's time is judged; bytes alone, from a client still connected,
// do not extend its time.
bool client_hang_up_unread(QLocalSocket *socket);
