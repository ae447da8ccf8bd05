#pragma once
// The single-instance channel: the first copy listens on a local server; a
// later start connects, writes "OPEN::<path>" or "SHOW" and disconnects.
#include <QString>

class QLocalServer;

extern const QString SERVER_NAME;  // "Lumora.Instance"

// What receives the lines of incoming messages (the main window).
class IpcReceiver {
public:
    virtual void handle_ipc_message(const QString &message) = 0;
protected:
    ~IpcReceiver() = default;
};

QString build_ipc_message(const QString &file_path);
bool send_ipc_message(const QString &message);
// Returns the server (no parent; the caller owns it), also when it does not listen.
QLocalServer *setup_ipc_server(IpcReceiver *window, const QString &server_name, bool cleanup = false);

// Decoding of one received message into stripped lines (exposed for tests).
QStringList decode_ipc_lines(const QByteArray &bytes);

// The most lines of one message the window is handed.
constexpr int kMaxLinesPerMessage = 32;

// The lines of one message that the window is handed, in order: empty lines
// dropped, the lines that only bring the window forward ("SHOW" and any
// other text) kept once, a repeated "OPEN::" of the file just before dropped,
// and at most kMaxLinesPerMessage in all. So no message, however long, keeps
// the window busy.
QStringList lines_to_handle(const QStringList &lines);
