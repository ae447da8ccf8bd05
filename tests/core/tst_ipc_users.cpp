// The single-instance channel on a machine of several users: where it
// lives (a folder only this user can use), and that no other account is
// ever written to, read from, or waited for. Acting as another user needs a
// root test run; without one those cases are skipped.
#include "app/channel_place.h"
#include "app/ipc.h"
#include "common/test_env.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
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

class IpcUsersTest : public QObject {
    Q_OBJECT
private slots:
    void private_folder_data();
    void private_folder();
    void another_users_server_is_never_written_to_data();
    void another_users_server_is_never_written_to();
    void another_users_client_is_dropped_unread();
};

void IpcUsersTest::private_folder_data()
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

void IpcUsersTest::private_folder()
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

void IpcUsersTest::another_users_server_is_never_written_to_data()
{
    QTest::addColumn<bool>("file_made_ours");
    // The socket file is another user's: never even connected to.
    QTest::newRow("another user's socket") << false;
    // The file looks ours, the listener is not: let go before a byte.
    QTest::newRow("another user listening") << true;
}

void IpcUsersTest::another_users_server_is_never_written_to()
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
    QVERIFY(!copy_answers(SERVER_NAME, 1000));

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

void IpcUsersTest::another_users_client_is_dropped_unread()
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

LUMORA_TEST_GUILESS_MAIN(IpcUsersTest)
#include "tst_ipc_users.moc"
