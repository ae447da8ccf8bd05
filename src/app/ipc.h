#pragma once
// The single-instance channel: the first copy listens on a local server; a
// later start connects, writes "OPEN::<path>" or "SHOW" and disconnects.
// Server names here are bare names ("Lumora.Instance"): each is made this
// user's own by channel_name() (app/channel_place.h), and only this user is
// ever written to or read from.
#include <QString>
#include <QStringList>

class QLocalServer;

extern const QString SERVER_NAME;  // "Lumora.Instance"

// What receives the lines of incoming messages (the main window).
class IpcReceiver {
public:
    virtual void handle_ipc_message(const QString &message) = 0;
    // A message's "OPEN::" line with `paths`, those of the message's
    // "OPEN::" lines the window may open (open_candidates), the newest
    // first: the window opens the first that names a file or folder, as it
    // finds off its own thread.
    virtual void handle_ipc_open(const QString &message, const QStringList &paths)
    {
        Q_UNUSED(paths);
        handle_ipc_message(message);
    }
protected:
    ~IpcReceiver() = default;
};

QString build_ipc_message(const QString &file_path);
// Writes the message to this user's first copy. True once every byte is
// written to a copy running as this user; false when none took it.
bool send_ipc_message(const QString &message);
// True when this user's copy under `server_name` answers within
// `timeout_ms` and runs as this user; the copy sees a connection that sends
// nothing. Anything else at the name is never connected to, or is let go
// before a byte is sent.
bool copy_answers(const QString &server_name, int timeout_ms);
// Returns the server (no parent; the caller owns it), also when it does not listen.
// A name that a live server owns is never taken, even with `cleanup`.
QLocalServer *setup_ipc_server(IpcReceiver *window, const QString &server_name, bool cleanup = false);

// True when a copy of this user's owns the name: it accepts a connection, or
// it is alive but has no room for one now (a busy copy whose backlog is
// full). False when nothing listens there (no socket, or a dead copy's
// left-over one) and when what is there is not this user's.
bool server_is_live(const QString &server_name);

// How many connections a copy lets wait while it is busy: a burst of starts
// (a file manager opening many files, one process per file) must all find
// room rather than be refused.
constexpr int kPendingConnections = 1024;

// How many connections the server keeps open at once. A start writes its
// message and hangs up at once; clients that stay without finishing are
// closed after a few seconds. While this many are open the others wait in
// the listen backlog, their messages intact, until one ends.
constexpr int kMaxHeldConnections = 32;

// A client that has not hung up this long after it was taken is dropped,
// however it goes on sending: a connection takes at most this long. A
// client whose hang-up waits unread at the end of it (the copy's thread was
// busy) finished in time: its message is read first.
constexpr int kClientTimeoutMs = 5000;

// True for a path that "OPEN::<path>" carries whole to the window, and that
// the window takes: absolute, free of line breaks (U+2028 and U+2029 among
// them) and other control characters, and without white space at its ends.
// A start hands over no other path: it says why (hand_over_refusal) and only
// brings the window forward.
bool is_handed_over_path(const QString &path);
// Why a path is no such path.
enum class HandOverRefusal {
    None,              // it is one
    ControlCharacter,  // a line break, a tab or another control character in it
    WhiteSpaceAtEnd,   // white space at its start or end
    NotAbsolute,
};
HandOverRefusal hand_over_refusal_of(const QString &path);
// Why the path is no such path, in words for the error output; empty when
// it is one.
QString hand_over_refusal(const QString &path);

// Decoding of one received message into stripped lines (exposed for tests).
QStringList decode_ipc_lines(const QByteArray &bytes);

// The lines of one message that the window is handed: at most one, chosen
// from the text alone. Of many "OPEN::" lines only one file is opened (each
// open loads and saves, so a long message would keep the window busy for
// long): the last "OPEN::" line is handed on with open_candidates, and the
// window opens the newest of those that names an existing file or folder,
// asked off its thread. A message without one brings the window forward
// once; empty lines are dropped. Asks the disk nothing: the message arrives
// on the window's thread, and a share may not answer.
QStringList lines_to_handle(const QStringList &lines);
// The paths of the "OPEN::" lines that the window may open
// (is_handed_over_path), the newest first, each once.
QStringList open_candidates(const QStringList &lines);
