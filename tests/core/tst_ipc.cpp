#include "app/channel_place.h"
#include "app/ipc.h"
#include "app/ipc_accept.h"
#include "app/ipc_client.h"
#include "common/test_env.h"
#include "common/stalled_listener.h"
#include "core/regular_file.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {
struct Recorder : IpcReceiver {
    QStringList lines;
    QList<QStringList> paths;  // the candidates of each "OPEN::" line
    void handle_ipc_message(const QString &message) override { lines.append(message); }
    void handle_ipc_open(const QString &message, const QStringList &candidates) override
    {
        lines.append(message);
        paths.append(candidates);
    }
};

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }
QString open_line(const QString &path) { return QStringLiteral("OPEN::") + path; }

// The UTF-8 bytes of one character, put together by hand: no decoder of
// Qt's stands between the name a start is given and the one compared.
QByteArray utf8_of(char32_t c)
{
    QByteArray out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// What a path given to a start as `given` becomes on its way to the window:
// decoded as the start decodes its argument, written into the message as a
// start writes it, read as the server reads a message, and taken from the
// line as the window takes it (without white space at its ends, after the
// marker). The bytes of the path the window opens; empty when the start
// refuses the name (`handed_over` false) or no single line arrives.
QByteArray path_the_window_opens(const QByteArray &given, bool *handed_over = nullptr)
{
    const QString path = QFile::decodeName(given);
    const bool taken = name_decodes(given) && is_handed_over_path(path);
    if (handed_over)
        *handed_over = taken;
    if (!taken)
        return QByteArray();
    const QByteArray sent = build_ipc_message(path).toUtf8();
    const QStringList lines = lines_to_handle(decode_ipc_lines(sent));
    const QString line = lines.value(0).trimmed();
    const QString marker = QStringLiteral("OPEN::");
    if (lines.size() != 1 || !line.startsWith(marker))
        return QByteArray();
    return QFile::encodeName(line.mid(marker.size()).trimmed());
}

#ifdef Q_OS_UNIX
// How many descriptors this process has open, numbered below `below`
// (found without opening one: at the limit there is none to spare).
int open_descriptors(int below = 1 << 16)
{
    int count = 0;
    for (int fd = 0; fd < below; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            ++count;
    return count;
}

// Lowers this process's descriptor limit for its lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int limit)
    {
        if (::getrlimit(RLIMIT_NOFILE, &old) != 0)
            return;
        rlimit lowered = old;
        lowered.rlim_cur = rlim_t(limit);
        lowered_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit()
    {
        if (lowered_ok)
            ::setrlimit(RLIMIT_NOFILE, &old);
    }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    bool lowered() const { return lowered_ok; }

private:
    rlimit old {};
    bool lowered_ok = false;
};

// A local stream socket connected to `path` as a client of any kind does
// it, or -1. `flags` are more of socket()'s (SOCK_NONBLOCK).
int connected_socket(const QByteArray &path, int flags = 0)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connections that send nothing and stay until this goes.
struct IdleClients {
    std::vector<int> fds;
    ~IdleClients() { close_all(); }
    bool connect(const QByteArray &path)
    {
        const int fd = open_one(path);
        if (fd < 0)
            return false;
        fds.push_back(fd);
        return true;
    }
    // How many the server has closed.
    int closed_by_server() const
    {
        int count = 0;
        for (const int fd : fds)
            count += is_closed_by_server(fd) ? 1 : 0;
        return count;
    }
    // Connects again in place of each connection the server has closed, as
    // a client bent on holding every place would.
    void reopen_closed(const QByteArray &path)
    {
        for (int &fd : fds) {
            if (fd >= 0 && !is_closed_by_server(fd))
                continue;
            if (fd >= 0)
                ::close(fd);
            fd = open_one(path);
        }
    }
    void close_all()
    {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
        fds.clear();
    }

private:
    static int open_one(const QByteArray &path) { return connected_socket(path, SOCK_NONBLOCK); }
    static bool is_closed_by_server(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
    }
};

#endif
} // namespace

class IpcTest : public QObject {
    Q_OBJECT
private slots:
    void message_text_data();
    void message_text();
    void lines_data();
    void lines();
    void lines_handled_data();
    void lines_handled();
    void handed_over_names_data();
    void handed_over_names();
    void handed_over_path_arrives_whole();
    void long_message_loads_one_file();
    void messages_arrive();
    void chunked_and_concurrent_clients();
    void silent_oversized_and_stuck_clients_are_dropped();
    void trickling_client_is_dropped_in_time();
    void client_hang_up_told_from_bytes_data();
    void client_hang_up_told_from_bytes();
    void busy_spell_drops_no_whole_message_data();
    void busy_spell_drops_no_whole_message();
    void no_server_fails_fast();
    void stale_name_is_replaced_but_live_one_kept();
    void busy_server_takes_a_burst();
    void busy_live_name_is_kept();
    void idle_connections_never_end_listening_data();
    void idle_connections_never_end_listening();
};

void IpcTest::message_text_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << QString() << "SHOW";
    QTest::newRow("empty") << QString("") << "SHOW";
    QTest::newRow("spaces") << "/v/my film.mkv" << "OPEN::/v/my film.mkv";
    QTest::newRow("non-ascii") << QString::fromUtf8("/v/фильм.mp4") << QString::fromUtf8("OPEN::/v/фильм.mp4");
}

void IpcTest::message_text()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    QCOMPARE(build_ipc_message(path), message);
}

void IpcTest::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QByteArray() << QStringList();
    QTest::newRow("show crlf") << QByteArray("SHOW\r\n") << QStringList{"SHOW"};
    QTest::newRow("stripped") << QByteArray("  OPEN::/a b.mkv \t") << QStringList{"OPEN::/a b.mkv"};
    QTest::newRow("break in path") << QByteArray("OPEN::/a\nb.mkv") << QStringList{"OPEN::/a", "b.mkv"};
    QTest::newRow("blank lines") << QByteArray("\n\n") << QStringList{"", ""};
    QTest::newRow("unicode separators") << QByteArray("a\xe2\x80\xa8" "b\x0c" "c\x1d" "d\xc2\x85" "e")
                                        << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("no-break space stripped") << QByteArray("\xc2\xa0SHOW\xc2\xa0") << QStringList{"SHOW"};
    QTest::newRow("invalid utf-8 dropped") << QByteArray("OPEN::/x\xff\xfe/y\xe2\x82.mkv")
                                           << QStringList{"OPEN::/x/y.mkv"};
    QTest::newRow("cyrillic") << QByteArray("OPEN::/\xd1\x84.mp4") << QStringList{QString::fromUtf8("OPEN::/ф.mp4")};
}

void IpcTest::lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QCOMPARE(decode_ipc_lines(bytes), expected);
}

void IpcTest::lines_handled_data()
{
    // The line the window is handed and the paths it chooses from, told by
    // the text alone: which of them names a file is the window's to ask,
    // off its thread (tst_share_paths).
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("handled");
    QTest::addColumn<QStringList>("candidates");
    const QString ca = clip("clip_a.mp4");
    const QString cb = clip("clip_b.mp4");
    const QString a = open_line(ca);
    const QString b = open_line(cb);
    const QString folder = open_line(lumora_test::media_dir());
    QTest::newRow("one open") << QStringList{a} << QStringList{a} << QStringList{ca};
    QTest::newRow("blank lines dropped") << QStringList{"", "SHOW", ""} << QStringList{"SHOW"} << QStringList{};
    QTest::newRow("show once") << QStringList{"SHOW", "SHOW", "x", "SHOW"} << QStringList{"SHOW"} << QStringList{};
    QTest::newRow("last file of many") << QStringList{a, b, a, "SHOW", b, ""} << QStringList{b}
                                       << QStringList{cb, ca};
    QTest::newRow("missing last file") << QStringList{b, a, "OPEN::/no/such/file.mkv"}
                                       << QStringList{"OPEN::/no/such/file.mkv"}
                                       << QStringList{"/no/such/file.mkv", ca, cb};
    QTest::newRow("relative last file") << QStringList{a, "OPEN::clip_b.mp4", "OPEN::./clip_b.mp4"}
                                        << QStringList{"OPEN::./clip_b.mp4"} << QStringList{ca};
    QTest::newRow("folder") << QStringList{a, folder} << QStringList{folder}
                            << QStringList{lumora_test::media_dir(), ca};
    QTest::newRow("nothing exists") << QStringList{"OPEN::/x.mkv", "SHOW", "OPEN::/y.mkv"}
                                    << QStringList{"OPEN::/y.mkv"} << QStringList{"/y.mkv", "/x.mkv"};
    QTest::newRow("break in a path") << QStringList{"OPEN::/a", "b.mkv", "SHOW"} << QStringList{"OPEN::/a"}
                                     << QStringList{"/a"};
    // Before a NUL the path names a clip, yet the path is not that clip's.
    const QString cut = open_line(cb + QChar(0) + QStringLiteral("/etc/passwd"));
    QTest::newRow("NUL in the last file") << QStringList{a, cut} << QStringList{cut} << QStringList{ca};
    QTest::newRow("NUL only") << QStringList{cut} << QStringList{cut} << QStringList{};
}

void IpcTest::lines_handled()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, handled);
    QFETCH(QStringList, candidates);
    // A relative path would name a clip here, yet is never the file opened.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(lumora_test::media_dir());
    const QStringList result = lines_to_handle(lines);
    const QStringList paths = open_candidates(lines);
    QDir::setCurrent(cwd);
    QCOMPARE(result, handled);
    QCOMPARE(paths, candidates);
}

void IpcTest::handed_over_names_data()
{
    // The name as the bytes a start is given, in a folder "/v".
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("handed_over");
    // What a message carries whole, the window takes as it is.
    QTest::newRow("spaces inside") << QByteArray(" my  film .mkv") << true;
    QTest::newRow("bidirectional override") << QByteArray("clip\xe2\x80\xae" "4pm.mp4") << true;
    QTest::newRow("emoji") << QByteArray("clip \xf0\x9f\x8e\xac.mp4") << true;
    QTest::newRow("replacement character") << QByteArray("clip\xef\xbf\xbd.mp4") << true;
    // A decoder may take U+FEFF for a byte-order mark and drop it; the name
    // would then be another file's, "wanted.mp4".
    QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbfwanted.mp4") << true;
    QTest::newRow("byte order mark inside") << QByteArray("want\xef\xbb\xbf" "ed.mp4") << true;
    QTest::newRow("byte order mark before the dot") << QByteArray("wanted\xef\xbb\xbf.mp4") << true;
    QTest::newRow("byte order mark last") << QByteArray("wanted.mp4\xef\xbb\xbf") << true;
    QTest::newRow("byte order marks only") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf") << true;
    QTest::newRow("swapped byte order mark") << QByteArray("wanted\xef\xbf\xbe.mp4") << true;
    // A line break in a name would make the rest a line of its own.
    const QByteArray other("OPEN::/v/other.mp4");
    QTest::newRow("LF") << QByteArray("evil\n") + other << false;
    QTest::newRow("CR") << QByteArray("evil\r") + other << false;
    QTest::newRow("CR LF") << QByteArray("evil\r\n") + other << false;
    QTest::newRow("VT") << QByteArray("evil\v") + other << false;
    QTest::newRow("FF") << QByteArray("evil\f") + other << false;
    QTest::newRow("FS") << QByteArray("evil\x1c") + other << false;
    QTest::newRow("RS") << QByteArray("evil\x1e") + other << false;
    QTest::newRow("NEL") << QByteArray("evil\xc2\x85") + other << false;
    QTest::newRow("line separator") << QByteArray("evil\xe2\x80\xa8") + other << false;
    QTest::newRow("paragraph separator") << QByteArray("evil\xe2\x80\xa9") + other << false;
    // Other control characters; white space at the end is lost in reading.
    QTest::newRow("ESC") << QByteArray("a\x1b[2J.mp4") << false;
    QTest::newRow("DEL") << QByteArray("a\x7f.mp4") << false;
    QTest::newRow("trailing space") << QByteArray("clip.mp4 ") << false;
    QTest::newRow("trailing tab") << QByteArray("clip.mp4\t") << false;
    QTest::newRow("trailing no-break space") << QByteArray("clip.mp4\xc2\xa0") << false;
    QTest::newRow("trailing ideographic space") << QByteArray("clip.mp4\xe3\x80\x80") << false;
}

void IpcTest::handed_over_names()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, handed_over);
    const QByteArray given = "/v/" + name;
    const QString path = QFile::decodeName(given);
    QVERIFY(name_decodes(given));
    QCOMPARE(is_handed_over_path(path), handed_over);
    QCOMPARE(hand_over_refusal(path).isEmpty(), handed_over);
    // However the message is read, it is the one line and the one file, to
    // the byte.
    if (handed_over) {
        const QString message = build_ipc_message(path);
        QCOMPARE(decode_ipc_lines(message.toUtf8()), QStringList{message});
        QCOMPARE(lines_to_handle(decode_ipc_lines(message.toUtf8())), QStringList{message});
        QCOMPARE(path_the_window_opens(given), given);
    }
}

void IpcTest::handed_over_path_arrives_whole()
{
    // Every character, at the start of a name, inside it and at its end, as
    // the bytes a start is given: a name the start hands over reaches the
    // window as one line, and the path the window opens has exactly those
    // bytes. A name the start refuses is one the rule above refuses.
    QStringList wrong;
    int handed = 0;
    for (char32_t c = 1; c <= 0x10FFFF && wrong.size() < 10; c = c < 0xFFFF ? c + 1 : c + 0x1F3) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c == u'/')
            continue;
        const QByteArray character = utf8_of(c);
        for (const QByteArray &given : {"/v/a" + character + "b.mkv", "/v/" + character + "b.mkv",
                                        "/v/ab.mkv" + character}) {
            bool handed_over = false;
            const QByteArray opened = path_the_window_opens(given, &handed_over);
            if (!handed_over)
                continue;
            ++handed;
            if (opened != given)
                wrong << QStringLiteral("U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char(' '))));
    // Nearly every character is handed over in each place: only line
    // breaks, other control characters and white space at the end are not.
    QVERIFY2(handed > 3 * (0x10000 - 0x800) - 300, qPrintable(QString::number(handed)));
}

void IpcTest::long_message_loads_one_file()
{
    // Many lines reach the window as one, which opens only the last file.
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QByteArray shows;
    for (int i = 0; i < 13000; ++i)
        shows += "SHOW\n";
    QVERIFY(send_ipc_message(QString::fromLatin1(shows.left(60000))));
    QTRY_COMPARE(r.lines, QStringList{"SHOW"});
    r.lines.clear();
    QStringList files;
    for (int i = 0; i < 16; ++i)
        files << open_line(clip("clip_a.mp4")) << open_line(clip("clip_c.mkv"));
    QVERIFY(send_ipc_message(files.join(QLatin1Char('\n'))));
    QTRY_COMPARE(r.lines, QStringList{open_line(clip("clip_c.mkv"))});
    QCOMPARE(r.paths, (QList<QStringList>{{clip("clip_c.mkv"), clip("clip_a.mp4")}}));
    r.lines.clear();
    QByteArray opens;
    for (int i = 0; i < 2000; ++i)
        opens += "OPEN::/v/" + QByteArray::number(i) + ".mkv\n";
    QVERIFY(send_ipc_message(QString::fromLatin1(opens.left(60000))));
    QTRY_COMPARE(r.lines.size(), 1);
}

void IpcTest::messages_arrive()
{
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(server->isListening());
    QVERIFY(server->parent() == nullptr);
    QVERIFY(send_ipc_message(build_ipc_message(QString::fromUtf8("/v/фильм 1.mkv"))));
    QVERIFY(send_ipc_message("SHOW"));
    QTRY_COMPARE(r.lines, (QStringList{QString::fromUtf8("OPEN::/v/фильм 1.mkv"), "SHOW"}));
}

void IpcTest::chunked_and_concurrent_clients()
{
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    // Three clients connected at once, each writing in pieces.
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QLocalSocket>());
        clients.back()->connectToServer(channel_name(SERVER_NAME));
        QVERIFY(clients.back()->waitForConnected(1000));
    }
    for (int i = 0; i < 3; ++i) {
        clients[i]->write(QByteArray("OPEN::/clip-") + QByteArray::number(i));
        clients[i]->flush();
    }
    QTest::qWait(100);
    QVERIFY(r.lines.isEmpty());  // nothing is handled before the client is done
    for (int i = 2; i >= 0; --i) {
        clients[i]->write(".mkv");
        clients[i]->disconnectFromServer();
    }
    QTRY_COMPARE(r.lines.size(), 3);
    QStringList sorted = r.lines;
    sorted.sort();
    QCOMPARE(sorted, (QStringList{"OPEN::/clip-0.mkv", "OPEN::/clip-1.mkv", "OPEN::/clip-2.mkv"}));
}

void IpcTest::silent_oversized_and_stuck_clients_are_dropped()
{
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));

    QLocalSocket probe;  // what start-up's probe does
    probe.connectToServer(channel_name(SERVER_NAME));
    QVERIFY(probe.waitForConnected(1000));
    probe.disconnectFromServer();

    QLocalSocket big;
    big.connectToServer(channel_name(SERVER_NAME));
    QVERIFY(big.waitForConnected(1000));
    big.write("OPEN::" + QByteArray(200 * 1024, 'a'));
    big.flush();
    QTRY_COMPARE(big.state(), QLocalSocket::UnconnectedState);

    QLocalSocket stuck;
    stuck.connectToServer(channel_name(SERVER_NAME));
    QVERIFY(stuck.waitForConnected(1000));
    stuck.write("OPEN::/never-finished.mkv");
    stuck.flush();
    QTRY_COMPARE_WITH_TIMEOUT(stuck.state(), QLocalSocket::UnconnectedState, 15000);

    QVERIFY(send_ipc_message("SHOW"));
    QTRY_COMPARE(r.lines, QStringList{"SHOW"});
}

// A client that keeps sending a byte now and then, never finishing, holds
// one of the copy's few places for the client's time, not longer: bytes of
// its still waiting unread when its time runs out (this thread was busy
// then) do not buy it more. Unbounded, it would stay until its message
// passed the size limit, minutes later.
void IpcTest::trickling_client_is_dropped_in_time()
{
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(server->isListening());
    const int fd = connected_socket(QFile::encodeName(channel_name(SERVER_NAME)));
    QVERIFY(fd >= 0);
    std::atomic<bool> cut_off{false};
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const char byte = 'a';
        ::send(fd, "OPEN::/", 7, MSG_NOSIGNAL);
        while (!stop && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1)
            ::usleep(1000);
        cut_off = !stop;
    });
    // Taken: the client's time runs from now.
    QTRY_VERIFY(!server->findChildren<QLocalSocket *>().isEmpty());
    QElapsedTimer taken;
    taken.start();
    // Busy, without a turn of the event loop, across the end of its time:
    // bytes it sent meanwhile wait unread as its time runs out.
    QTest::qWait(kClientTimeoutMs - 500);
    const QDeadlineTimer busy(1000);
    while (!busy.hasExpired())
        QThread::msleep(20);
    const qint64 free_at = taken.elapsed();
    // Dropped when its time is judged, now that this thread is free; given
    // more, it would stay at least another client's time.
    const bool dropped = QTest::qWaitFor([&] { return cut_off.load(); }, 4 * kClientTimeoutMs);
    const qint64 dropped_at = taken.elapsed();
    stop = true;
    trickle.join();
    ::close(fd);
    QVERIFY2(dropped && dropped_at < free_at + kClientTimeoutMs,
             qPrintable(QStringLiteral("free at %1 ms, %2 at %3 ms").arg(free_at).arg(dropped ? "dropped" : "still held").arg(dropped_at)));
    QVERIFY(r.lines.isEmpty());
    QVERIFY(send_ipc_message("SHOW"));
    QTRY_COMPARE(r.lines, QStringList{"SHOW"});
}

void IpcTest::client_hang_up_told_from_bytes_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("then");  // "stays", "shuts writing", "closes"
    QTest::addColumn<bool>("hung_up");
    QTest::newRow("nothing yet") << QByteArray() << "stays" << false;
    QTest::newRow("bytes, still connected") << QByteArray("OPEN::/a.mkv") << "stays" << false;
    QTest::newRow("bytes, then closed") << QByteArray("OPEN::/a.mkv") << "closes" << true;
    QTest::newRow("bytes, then writing shut") << QByteArray("OPEN::/a.mkv") << "shuts writing" << true;
    QTest::newRow("nothing, then closed") << QByteArray() << "closes" << true;
}

// What the client's time is judged by, read from the connection as it
// stands (nothing of it read yet): only a hang-up waiting says the client
// finished; bytes alone do not.
void IpcTest::client_hang_up_told_from_bytes()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, then);
    QFETCH(bool, hung_up);
    QLocalServer server;
    QVERIFY(server.listen(QStringLiteral("lumora-test-hang-up")));
    const int fd = connected_socket(QFile::encodeName(server.fullServerName()));
    QVERIFY(fd >= 0);
    QVERIFY(server.waitForNewConnection(5000));
    std::unique_ptr<QLocalSocket> taken(server.nextPendingConnection());
    QVERIFY(taken);
    if (!sent.isEmpty())
        QCOMPARE(::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL), ssize_t(sent.size()));
    if (then == QLatin1String("shuts writing"))
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    if (then == QLatin1String("closes"))
        ::close(fd);
    QCOMPARE(client_hang_up_unread(taken.get()), hung_up);
    if (then != QLatin1String("closes"))
        ::close(fd);
}

void IpcTest::busy_spell_drops_no_whole_message_data()
{
    QTest::addColumn<bool>("hangs_up");
    QTest::newRow("written whole, then hung up") << true;
    QTest::newRow("written in part, then silent") << false;
}

// A connection is taken, then this thread (the copy's) is busy for longer
// than a client is given, while the client writes. What came whole is
// delivered once the thread is free; a client that never finished is still
// let go.
void IpcTest::busy_spell_drops_no_whole_message()
{
    QFETCH(bool, hangs_up);
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(server->isListening());
    CopyConnection client;  // a start's own end
    QLocalSocket silent;
    if (hangs_up) {
        QCOMPARE(client.reach(channel_name(SERVER_NAME), 1000), Reach::Own);
    } else {
        silent.connectToServer(channel_name(SERVER_NAME));
        QVERIFY(silent.waitForConnected(1000));
    }
    // Taken: the server holds the connection, and its client's time runs.
    QTRY_VERIFY(!server->findChildren<QLocalSocket *>().isEmpty());
    const QByteArray message = open_line(QStringLiteral("/late.mkv")).toUtf8();
    if (hangs_up) {
        QVERIFY(client.send_and_hang_up(message, 1000));
    } else {
        silent.write(message);
        QVERIFY(silent.waitForBytesWritten(1000));
    }
    // Busy without a turn of the event loop until the client's time is
    // surely over: everything the client did waits unread meanwhile.
    const QDeadlineTimer busy(kClientTimeoutMs + 500);
    while (!busy.hasExpired())
        QThread::msleep(50);
    if (hangs_up) {
        QTRY_COMPARE(r.lines, QStringList{QString::fromUtf8(message)});
        QTRY_VERIFY(server->findChildren<QLocalSocket *>().isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 3 * kClientTimeoutMs);
        QVERIFY(r.lines.isEmpty());
    }
    // The server goes on taking messages.
    QVERIFY(send_ipc_message("SHOW"));
    QTRY_VERIFY(r.lines.contains(QStringLiteral("SHOW")));
}

void IpcTest::no_server_fails_fast()
{
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!send_ipc_message("SHOW"));
    QVERIFY(timer.elapsed() < 2000);
}

void IpcTest::stale_name_is_replaced_but_live_one_kept()
{
    // A left-over socket file of a crashed copy: nothing answers on it.
    const QString stale_path = channel_name(SERVER_NAME);
    {
        QFile f(stale_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    Recorder first;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&first, SERVER_NAME, true));
    QVERIFY(server->isListening());

    // A live copy's name is never taken away, even with cleanup allowed.
    Recorder second;
    std::unique_ptr<QLocalServer> intruder(setup_ipc_server(&second, SERVER_NAME, true));
    QVERIFY(!intruder->isListening());
    QVERIFY(send_ipc_message("SHOW"));
    QTRY_COMPARE(first.lines, QStringList{"SHOW"});
    QVERIFY(second.lines.isEmpty());

    // A second copy's own name does not clean up at all.
    std::unique_ptr<QLocalServer> other(setup_ipc_server(&second, SERVER_NAME, false));
    QVERIFY(!other->isListening());
}

void IpcTest::busy_server_takes_a_burst()
{
    // The window is busy (nothing runs the event loop) while a hundred
    // starts connect at once: every one finds room and is read later.
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(server->isListening());
    constexpr int kClients = 100;
    int connected = 0;
    for (int i = 0; i < kClients; ++i) {
        QLocalSocket client;
        client.connectToServer(channel_name(SERVER_NAME));
        if (!client.waitForConnected(100))
            continue;
        ++connected;
        client.write(QByteArray("OPEN::/v/") + QByteArray::number(i) + ".mkv");
        client.flush();
        client.waitForBytesWritten(1000);
        client.disconnectFromServer();
    }
    QCOMPARE(connected, kClients);
    QTRY_COMPARE_WITH_TIMEOUT(r.lines.size(), kClients, 20000);
}

void IpcTest::busy_live_name_is_kept()
{
#ifdef Q_OS_UNIX
    // A copy too busy to take another connection (its backlog is full) is
    // still alive: a later server never takes its name.
    const QByteArray path = QFile::encodeName(channel_name(SERVER_NAME));
    lumora_test::StalledListener listener(path);
    QVERIFY(listener.listening());
    QLocalSocket filler;  // takes the only place in the backlog
    filler.connectToServer(channel_name(SERVER_NAME));
    QVERIFY(filler.waitForConnected(1000));
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);

    QVERIFY(server_is_live(SERVER_NAME));
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(!server->isListening());
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);

    // Once nobody listens there, the name is free again.
    listener.close();
    QVERIFY(!server_is_live(SERVER_NAME));
    QFile::remove(QFile::decodeName(path));
    QVERIFY(!server_is_live(SERVER_NAME));
#else
    QSKIP("needs a Unix socket with a full backlog");
#endif
}

void IpcTest::idle_connections_never_end_listening_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<int>("spare");  // descriptors left for the server's side
    QTest::addColumn<QString>("message");  // sent while the clients hold every place
    QTest::newRow("more than it holds") << 300 << kMaxHeldConnections + 24 << QString();
    QTest::newRow("out of descriptors") << 120 << 4 << QString();
    QTest::newRow("places held, a message waits")
        << kMaxHeldConnections + 8 << kMaxHeldConnections + 24 << open_line(clip("clip_a.mp4"));
}

void IpcTest::idle_connections_never_end_listening()
{
#ifdef Q_OS_UNIX
    // Many clients connect and send nothing, under a descriptor limit: the
    // server takes what it may hold and leaves the rest waiting, goes on
    // listening under its name when it runs out of descriptors, and a
    // message sent meanwhile arrives once a place frees.
    QFETCH(int, clients);
    QFETCH(int, spare);
    QFETCH(QString, message);
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(server->isListening());
    const QByteArray path = QFile::encodeName(channel_name(SERVER_NAME));
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);
    const int in_use = open_descriptors();
    QVERIFY(in_use > 0);
    {
        const int limit = in_use + clients + spare;
        DescriptorLimit lowered(limit);
        QVERIFY(lowered.lowered());
        IdleClients idle;
        for (int i = 0; i < clients; ++i)
            QVERIFY(idle.connect(path));
        if (spare > kMaxHeldConnections) {
            // As many as it may hold are taken; the others wait, not closed
            // (a held one is closed only when idle for some seconds).
            QTRY_COMPARE_WITH_TIMEOUT(open_descriptors(), in_use + clients + kMaxHeldConnections, 10000);
            QVERIFY2(idle.closed_by_server() <= kMaxHeldConnections,
                     "connections past those held were closed instead of left waiting");
        } else {
            // Every descriptor is taken, and it stays so while the clients wait.
            QTRY_COMPARE_WITH_TIMEOUT(open_descriptors(limit), limit, 10000);
        }
        if (!message.isEmpty()) {
            // Its bytes wait in the backlog behind the idle ones; the idle
            // client opens each dropped connection again, behind it.
            QElapsedTimer waited;
            waited.start();
            QVERIFY(send_ipc_message(message));
            while (r.lines.isEmpty() && waited.elapsed() < 30000) {
                QTest::qWait(50);
                idle.reopen_closed(path);
            }
            qInfo("with every place held, the message arrived after %lld ms", waited.elapsed());
            QCOMPARE(r.lines, QStringList{message});
            r.lines.clear();
        }
        QVERIFY(server->isListening());
        idle.close_all();
        // Every connection is let go, the waiting ones taken and closed.
        QTRY_COMPARE_WITH_TIMEOUT(open_descriptors(), in_use, 15000);
        QVERIFY(r.lines.isEmpty());

        QVERIFY(send_ipc_message("SHOW"));
        QTRY_COMPARE(r.lines, QStringList{"SHOW"});
    }
    QVERIFY(server->isListening());
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
#else
    QSKIP("needs Unix descriptor limits");
#endif
}

LUMORA_TEST_GUILESS_MAIN(IpcTest)
#include "tst_ipc.moc"
