#include "app/channel_place.h"
#include "app/ipc.h"
#include "common/test_env.h"
#include "common/stalled_listener.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/fsuid.h>
#endif

namespace {
struct Recorder : IpcReceiver {
    QStringList lines;
    void handle_ipc_message(const QString &message) override { lines.append(message); }
};

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }
QString open_line(const QString &path) { return QStringLiteral("OPEN::") + path; }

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
    static int open_one(const QByteArray &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static bool is_closed_by_server(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
    }
};

// A process of another user: forked from a root test run, it moves into
// `workdir` (if any), gives up root and runs `body`, whose bytes written to
// `report` the test reads back. `files_as_root` keeps root's reach over files
// (the file-system uid, Linux) while the process is another user to
// everything else, so it can reach a socket in this user's private folder.
class OtherUser {
public:
    static constexpr uid_t kUid = 65534;

    template <typename Body>
    OtherUser(const QByteArray &workdir, bool files_as_root, Body body)
    {
        int fds[2];
        if (::geteuid() != 0 || ::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const int report = fds[1];
            const bool moved = workdir.isEmpty() || ::chdir(workdir.constData()) == 0;
            const bool dropped = moved && ::setgroups(0, nullptr) == 0 && ::setresgid(kUid, kUid, kUid) == 0
                                 && ::setresuid(kUid, kUid, files_as_root ? 0 : kUid) == 0;
#ifdef Q_OS_LINUX
            if (files_as_root && dropped)
                ::setfsuid(0);
#else
            if (files_as_root)
                ::_exit(1);
#endif
            if (!dropped || ::geteuid() != kUid) {
                (void)!::write(report, "x", 1);
                ::_exit(1);
            }
            (void)!::write(report, "r", 1);
            ::_exit(body(report));
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return;
        }
        report_fd = fds[0];
        ::fcntl(report_fd, F_SETFL, O_NONBLOCK);
    }
    ~OtherUser()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (report_fd >= 0)
            ::close(report_fd);
    }
    OtherUser(const OtherUser &) = delete;
    OtherUser &operator=(const OtherUser &) = delete;

    // True once the process runs as the other user; false when it could not.
    bool ready(int timeout_ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!reported.contains('r') && !reported.contains('x') && report_fd >= 0 && timer.elapsed() < timeout_ms) {
            pollfd p{report_fd, POLLIN, 50};
            ::poll(&p, 1, 50);
            read_report();
        }
        return reported.contains('r');
    }
    // Everything reported so far (after the 'r' of being ready).
    QByteArray report()
    {
        read_report();
        const qsizetype at = reported.indexOf('r');
        return at < 0 ? QByteArray() : reported.mid(at + 1);
    }

private:
    void read_report()
    {
        char buffer[256];
        ssize_t n = 0;
        while (report_fd >= 0 && (n = ::read(report_fd, buffer, sizeof buffer)) > 0)
            reported.append(buffer, int(n));
    }

    pid_t pid = -1;
    int report_fd = -1;
    QByteArray reported;
};

// Binds a listening socket at `name` in the working folder, open to all;
// reports 'l' when it listens, then per connection taken 'd' when anything
// was written on it and 'e' when nothing was.
int listen_and_report(int report, const char *name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name, sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0)
        return 2;
    ::chmod(name, 0777);
    (void)!::write(report, "l", 1);
    for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0)
            continue;
        char byte = 0;
        const ssize_t n = ::read(client, &byte, 1);
        (void)!::write(report, n > 0 ? "d" : "e", 1);
        ::close(client);
    }
}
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
    void long_message_loads_one_file();
    void messages_arrive();
    void chunked_and_concurrent_clients();
    void silent_oversized_and_stuck_clients_are_dropped();
    void no_server_fails_fast();
    void stale_name_is_replaced_but_live_one_kept();
    void busy_server_takes_a_burst();
    void busy_live_name_is_kept();
    void idle_connections_never_end_listening_data();
    void idle_connections_never_end_listening();
    void private_folder_data();
    void private_folder();
    void another_users_server_is_never_written_to_data();
    void another_users_server_is_never_written_to();
    void another_users_client_is_dropped_unread();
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
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("handled");
    const QString a = open_line(clip("clip_a.mp4"));
    const QString b = open_line(clip("clip_b.mp4"));
    const QString folder = open_line(lumora_test::media_dir());
    QTest::newRow("one open") << QStringList{a} << QStringList{a};
    QTest::newRow("blank lines dropped") << QStringList{"", "SHOW", ""} << QStringList{"SHOW"};
    QTest::newRow("show once") << QStringList{"SHOW", "SHOW", "x", "SHOW"} << QStringList{"SHOW"};
    QTest::newRow("last file of many") << QStringList{a, b, a, "SHOW", b, ""} << QStringList{b};
    QTest::newRow("missing last file") << QStringList{b, a, "OPEN::/no/such/file.mkv"} << QStringList{a};
    QTest::newRow("relative last file") << QStringList{a, "OPEN::clip_b.mp4", "OPEN::./clip_b.mp4"} << QStringList{a};
    QTest::newRow("folder") << QStringList{a, folder} << QStringList{folder};
    QTest::newRow("nothing exists") << QStringList{"OPEN::/x.mkv", "SHOW", "OPEN::/y.mkv"} << QStringList{"OPEN::/y.mkv"};
    QTest::newRow("break in a path") << QStringList{"OPEN::/a", "b.mkv", "SHOW"} << QStringList{"OPEN::/a"};
    // Before a NUL the path names a clip, yet the path is not that clip's.
    const QString cut = open_line(clip("clip_b.mp4") + QChar(0) + QStringLiteral("/etc/passwd"));
    QTest::newRow("NUL in the last file") << QStringList{a, cut} << QStringList{a};
    QTest::newRow("NUL only") << QStringList{cut} << QStringList{cut};
}

void IpcTest::lines_handled()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, handled);
    // A relative path would name a clip here, yet is never the file opened.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(lumora_test::media_dir());
    const QStringList result = lines_to_handle(lines);
    QDir::setCurrent(cwd);
    QCOMPARE(result, handled);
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

void IpcTest::private_folder_data()
{
    // What stands at $XDG_RUNTIME_DIR, and at the first name in the
    // temporary folder; which folder the channel takes.
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("expected");
    QTest::newRow("runtime folder") << "private" << "nothing" << "runtime";
    QTest::newRow("no runtime folder") << "none" << "nothing" << "first";
    QTest::newRow("runtime folder open to others") << "open to others" << "nothing" << "first";
    QTest::newRow("runtime folder is a link") << "link" << "nothing" << "first";
    QTest::newRow("runtime folder of another user") << "another user's" << "nothing" << "first";
    QTest::newRow("own folder found") << "none" << "private" << "first";
    QTest::newRow("folder open to all found") << "none" << "open to others" << "second";
    QTest::newRow("link found") << "none" << "link" << "second";
    QTest::newRow("file found") << "none" << "file" << "second";
    QTest::newRow("another user's folder found") << "none" << "another user's" << "second";
    QTest::newRow("no temporary folder") << "none" << "no temporary folder" << "none";
}

void IpcTest::private_folder()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, runtime);
    QFETCH(QString, found);
    QFETCH(QString, expected);
    if ((runtime == "another user's" || found == "another user's") && ::geteuid() != 0)
        QSKIP("needs root to make another user's folder");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QDir dir(base.path());
    const QString target = dir.filePath("target");  // a private folder elsewhere, for links
    QCOMPARE(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
    // Makes `kind` at `path`, returns what it is made of.
    const auto make = [&target](const QString &path, const QString &kind) {
        const QByteArray p = QFile::encodeName(path);
        if (kind == "private" || kind == "open to others" || kind == "another user's") {
            QCOMPARE(::mkdir(p.constData(), 0700), 0);
            QCOMPARE(::chmod(p.constData(), kind == "open to others" ? 0777 : 0700), 0);
            if (kind == "another user's")
                QCOMPARE(::chown(p.constData(), OtherUser::kUid, OtherUser::kUid), 0);
        } else if (kind == "link") {
            QVERIFY(QFile::link(target, path));
        } else if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    };
    const QString runtime_dir = runtime == "none" ? QString() : dir.filePath("runtime");
    if (!runtime_dir.isEmpty())
        make(runtime_dir, runtime);
    const QString temp = found == "no temporary folder" ? dir.filePath("missing/temp") : dir.filePath("temp");
    if (found != "no temporary folder")
        QVERIFY(QDir().mkpath(temp));
    const QString name = QStringLiteral("lumora-%1").arg(qulonglong(::geteuid()));
    const QString first = QDir(temp).filePath(name);
    const QString second = QDir(temp).filePath(name + QStringLiteral("-1"));
    make(first, found);
    struct stat found_before {};
    const bool something_found = ::lstat(QFile::encodeName(first).constData(), &found_before) == 0;

    QString problem;
    const QString folder = private_channel_folder(runtime_dir, temp, &problem);

    const QString wanted = expected == "runtime" ? runtime_dir
                           : expected == "first" ? first
                           : expected == "second" ? second
                                                  : QString();
    QCOMPARE(folder, wanted);
    if (folder.isEmpty()) {
        QVERIFY(!problem.isEmpty());
    } else {
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }
    // Whatever was found and not taken is left as it was.
    if (something_found) {
        struct stat found_after {};
        QCOMPARE(::lstat(QFile::encodeName(first).constData(), &found_after), 0);
        QCOMPARE(found_after.st_ino, found_before.st_ino);
        QCOMPARE(found_after.st_mode, found_before.st_mode);
        QCOMPARE(found_after.st_uid, found_before.st_uid);
    }
    // The answer stays the same for every start of this user.
    QCOMPARE(private_channel_folder(runtime_dir, temp), wanted);
#else
    QSKIP("the folder rule is Unix's");
#endif
}

void IpcTest::another_users_server_is_never_written_to_data()
{
    QTest::addColumn<bool>("file_made_ours");
    // The socket file is another user's: never even connected to.
    QTest::newRow("another user's socket") << false;
    // The file looks ours, the listener is not: let go before a byte.
    QTest::newRow("another user listening") << true;
}

void IpcTest::another_users_server_is_never_written_to()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, file_made_ours);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    OtherUser other(QFile::encodeName(shared.path()), false,
                    [](int report) { return listen_and_report(report, "s"); });
    if (!other.ready())
        QSKIP("cannot act as another user here");
    QTRY_VERIFY(other.report().startsWith('l'));
    // Their socket is put where this user's copy would listen.
    const QByteArray full = QFile::encodeName(channel_name(SERVER_NAME));
    QCOMPARE(::rename(QFile::encodeName(QDir(shared.path()).filePath("s")).constData(), full.constData()), 0);
    if (file_made_ours)
        QCOMPARE(::lchown(full.constData(), ::geteuid(), ::getegid()), 0);

    QVERIFY(!server_is_live(SERVER_NAME));
    QVERIFY(!send_ipc_message(open_line(clip("clip_a.mp4"))));
    QLocalSocket probe;
    QVERIFY(!connect_to_own_copy(probe, SERVER_NAME, 1000));

    // A last connection of the test's own, written to: the other process
    // takes connections in turn, so its report then holds all it took.
    {
        QLocalSocket marker;
        marker.connectToServer(QFile::decodeName(full));
        QVERIFY(marker.waitForConnected(1000));
        marker.write("M");
        marker.flush();
        marker.waitForBytesWritten(1000);
        marker.disconnectFromServer();
    }
    QTRY_VERIFY(other.report().endsWith('d'));
    const QByteArray taken = other.report().mid(1).chopped(1);
    if (file_made_ours)
        QVERIFY2(!taken.contains('d'), taken.constData());
    else
        QVERIFY2(taken.isEmpty(), taken.constData());

    // The name is this user's to take: a server listens there in its place.
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(server->isListening());
    QVERIFY(send_ipc_message("SHOW"));
    QTRY_COMPARE(r.lines, QStringList{"SHOW"});
#else
    QSKIP("peer credentials of Unix sockets");
#endif
}

void IpcTest::another_users_client_is_dropped_unread()
{
#ifdef Q_OS_LINUX
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    Recorder r;
    std::unique_ptr<QLocalServer> server(setup_ipc_server(&r, SERVER_NAME, true));
    QVERIFY(server->isListening());
    const QByteArray path = QFile::encodeName(channel_name(SERVER_NAME));
    const QByteArray message = open_line(clip("clip_a.mp4")).toUtf8();
    // Writes a whole message and hangs up its sending side, then reports 'h'
    // once the server has closed the connection.
    OtherUser other(QByteArray(), true, [&path, &message](int report) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return 3;
        (void)!::write(report, "c", 1);
        (void)!::write(fd, message.constData(), size_t(message.size()));
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) == 1) {
            char byte = 0;
            if (::read(fd, &byte, 1) <= 0)
                (void)!::write(report, "h", 1);
        }
        return 0;
    });
    if (!other.ready())
        QSKIP("cannot act as another user here");
    QTRY_VERIFY_WITH_TIMEOUT(other.report().contains('h'), 15000);
    QVERIFY2(r.lines.isEmpty(), qPrintable(r.lines.join(QLatin1Char('|'))));
    // This user's own message still arrives.
    QVERIFY(send_ipc_message("SHOW"));
    QTRY_COMPARE(r.lines, QStringList{"SHOW"});
#else
    QSKIP("acts as another user through Linux's file-system uid");
#endif
}

LUMORA_TEST_GUILESS_MAIN(IpcTest)
#include "tst_ipc.moc"
