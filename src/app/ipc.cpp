#include "app/ipc.h"

#include "app/channel_place.h"
#include "app/ipc_accept.h"
#include "app/ipc_client.h"
#include "core/quit_signals.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QTimer>
#include <QVariant>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

const QString SERVER_NAME = QStringLiteral("Lumora.Instance");

namespace {

constexpr int kConnectTimeoutMs = 200;
constexpr int kWriteTimeoutMs = 200;
// A message is one path; anything far larger is not ours.
constexpr qsizetype kMaxMessageBytes = 64 * 1024;

// UTF-8 decoding that drops, rather than replaces, invalid byte sequences.
QString decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            ++i;  // drop the byte and look again at the next one
            continue;
        }
        // Appended as it is: QString::fromUcs4 takes U+FEFF for a byte-order
        // mark and drops it, which would make the name another file's.
        if (QChar::requiresSurrogates(cp)) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

bool is_line_break(char16_t c)
{
    switch (c) {
    case u'\n': case u'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool is_white(QChar c)
{
    return c.isSpace() || (c.unicode() >= 0x1C && c.unicode() <= 0x1F);
}

QString strip(const QString &text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && is_white(text.at(start)))
        ++start;
    while (end > start && is_white(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

void read_socket(IpcReceiver *window, QLocalSocket *socket);

// Reads each connection on its own. At most kMaxHeldConnections are open at
// once, so idle clients cannot take every descriptor the player has; the
// others wait to be taken, never closed with a message they may hold.
void start_reading(QLocalServer *server, IpcReceiver *window)
{
    start_accepting(server, kMaxHeldConnections, [window](QLocalSocket *socket) { read_socket(window, socket); });
}

void deliver(IpcReceiver *window, const QByteArray &bytes)
{
    const QStringList lines = decode_ipc_lines(bytes);
    for (const QString &line : lines_to_handle(lines)) {
        if (line.startsWith(QLatin1String("OPEN::")))
            window->handle_ipc_open(line, open_candidates(lines));
        else
            window->handle_ipc_message(line);
    }
}

// Reads one connection: everything it sends until it hangs up is one message.
void read_socket(IpcReceiver *window, QLocalSocket *socket)
{
    // Bytes may come in several chunks: the message is everything the client
    // wrote before it hung up.
    auto *buffer = new QByteArray;
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });

    auto take = [socket, buffer]() -> bool {
        if (socket->isOpen())
            buffer->append(socket->readAll());
        return buffer->size() <= kMaxMessageBytes;
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, take] {
        if (!take())
            socket->abort();  // too large: drop it unread
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [window, socket, buffer, timer, take] {
        timer->stop();
        if (take() && !socket->property("lumoraDropped").toBool())
            deliver(window, *buffer);
        buffer->clear();
        socket->deleteLater();
    });
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer] {
        // A client whose hang-up still waits unread finished its message in
        // time: this thread was busy (a start on a slow machine). It is read
        // first; a message that came whole is never dropped. A client still
        // connected has had its time, whatever it is still sending: no
        // client holds one of the few places for longer.
        if (client_hang_up_unread(socket)) {
            timer->start();
            return;
        }
        socket->setProperty("lumoraDropped", true);
        socket->abort();
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [socket](QLocalSocket::LocalSocketError err) {
        if (err != QLocalSocket::PeerClosedError)
            socket->setProperty("lumoraDropped", true);
    });
    timer->start(kClientTimeoutMs);
    // The client may already have written (and even left) before we got here.
    if (socket->bytesAvailable() > 0 && !take())
        socket->abort();
    if (socket->state() == QLocalSocket::UnconnectedState) {
        if (!socket->property("lumoraDropped").toBool() && buffer->size() <= kMaxMessageBytes)
            deliver(window, *buffer);
        buffer->clear();
        timer->stop();
        socket->deleteLater();
    }
}

// The socket's name tells a later start that this copy runs. Should the
// program be ended while a thread of it is held in the kernel (the process,
// and the socket with it, then stay until that call returns), the last
// resort of a quit takes the name away: a later start comes up at once
// rather than hand its file to a copy that never reads it.
void remember_for_last_resort(QLocalServer *server)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(server->fullServerName());
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    const int remembered = quit_signals::remember_entry(path, quint64(st.st_dev), quint64(st.st_ino));
    QObject::connect(server, &QObject::destroyed, [remembered] { quit_signals::forget_entry(remembered); });
#else
    Q_UNUSED(server);
#endif
}

} // namespace

QStringList decode_ipc_lines(const QByteArray &bytes)
{
    const QString text = decode_utf8_dropping_invalid(bytes);
    QStringList lines;
    if (text.isEmpty())
        return lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c)) {
            ++i;
            continue;
        }
        lines.append(strip(text.mid(start, i - start)));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        ++i;
        start = i;
    }
    if (start < n)
        lines.append(strip(text.mid(start)));
    return lines;
}

QStringList lines_to_handle(const QStringList &lines)
{
    static const QString open_marker = QStringLiteral("OPEN::");
    QString first_other;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString &line = *it;
        if (line.isEmpty())
            continue;  // the window ignores it anyway
        // Which of the "OPEN::" lines names a file is the window's to ask,
        // off its thread: the last one carries them all (an "OPEN::" line
        // also says why a FIFO is refused).
        if (line.startsWith(open_marker))
            return {line};
        first_other = line;
    }
    if (!first_other.isNull())
        return {first_other};
    return {};
}

QStringList open_candidates(const QStringList &lines)
{
    static const QString open_marker = QStringLiteral("OPEN::");
    QStringList paths;
    QSet<QString> seen;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->startsWith(open_marker))
            continue;
        const QString path = strip(it->mid(open_marker.size()));
        if (is_handed_over_path(path) && !seen.contains(path)) {
            seen.insert(path);
            paths.append(path);
        }
    }
    return paths;
}

HandOverRefusal hand_over_refusal_of(const QString &path)
{
    // The message is read as lines, each without white space at its ends: a
    // line break in the name would make the rest a line of its own (another
    // "OPEN::" line, even), and white space at its end would be lost. A NUL
    // ends the path early where the system reads it, so the file checked and
    // opened would not be the one named.
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control || is_line_break(c.unicode()))
            return HandOverRefusal::ControlCharacter;
    if (!path.isEmpty() && (is_white(path.front()) || is_white(path.back())))
        return HandOverRefusal::WhiteSpaceAtEnd;
    if (!QFileInfo(path).isAbsolute())
        return HandOverRefusal::NotAbsolute;
    return HandOverRefusal::None;
}

QString hand_over_refusal(const QString &path)
{
    switch (hand_over_refusal_of(path)) {
    case HandOverRefusal::None:
        break;
    case HandOverRefusal::ControlCharacter:
        return QStringLiteral("its name holds a line break or another control character");
    case HandOverRefusal::WhiteSpaceAtEnd:
        return QStringLiteral("its name ends in white space");
    case HandOverRefusal::NotAbsolute:
        return QStringLiteral("it is no absolute path");
    }
    return QString();
}

bool is_handed_over_path(const QString &path) { return hand_over_refusal_of(path) == HandOverRefusal::None; }

QString build_ipc_message(const QString &file_path)
{
    if (!file_path.isEmpty())
        return QStringLiteral("OPEN::") + file_path;
    return QStringLiteral("SHOW");
}

bool copy_answers(const QString &server_name, int timeout_ms)
{
    // The copy sees a connection that sends nothing.
    CopyConnection connection;
    return connection.reach(channel_name(server_name), timeout_ms) == Reach::Own;
}

bool send_ipc_message(const QString &message)
{
    CopyConnection connection;
    if (connection.reach(channel_name(SERVER_NAME), kConnectTimeoutMs) != Reach::Own)
        return false;
    return connection.send_and_hang_up(message.toUtf8(), kWriteTimeoutMs);
}

bool server_is_live(const QString &server_name)
{
    CopyConnection check;
    return check.reach(channel_name(server_name), kConnectTimeoutMs) != Reach::Nobody;
}

QLocalServer *setup_ipc_server(IpcReceiver *window, const QString &server_name, bool cleanup)
{
    auto *server = new QLocalServer;
    // Any message can make the player open a file: only this user may send one.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A burst of starts while the window is busy waits in the backlog
    // instead of being refused.
    server->setListenBacklogSize(kPendingConnections);
    prepare_accepting(server);
    // With access options Qt binds in a private folder and renames the socket
    // into place, which would silently take the name from a live copy: ask
    // first, and leave a name whose owner is alive, busy or not.
    const QString full_name = channel_name(server_name);
    if (full_name.isEmpty() || server_is_live(server_name))
        return server;
    if (!server->listen(full_name) && cleanup) {
        QLocalServer::removeServer(full_name);
        server->listen(full_name);
    }
    if (server->isListening()) {
        start_reading(server, window);
        remember_for_last_resort(server);
    }
    return server;
}
