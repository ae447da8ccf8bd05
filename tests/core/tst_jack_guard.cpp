// Whether JACK may be tried: only where a server of the user listens and its
// metadata store is the user's own, judged in a folder standing for /dev/shm
// without opening anything another account could have put there.
#include "common/test_env.h"
#include "core/jack_guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using jack_guard::Verdict;

#ifdef Q_OS_UNIX
// An account and a group that are not the test's.
constexpr unsigned kOtherId = 54321;

// A listening socket at `path`, kept open for the test's length; or, when
// `listening` is false, the file of one whose server has gone.
class ServerSocket {
public:
    // The socket is bound and set to listen in both cases; a stale one then has its descriptor
    // closed. Closing does not unlink the name, so the socket file stays in the folder with nobody
    // behind it, and a connect to it is refused.
    ServerSocket(const QByteArray &path, bool listening)
    {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The path must leave room for a closing zero in sun_path: with a 108 byte field, 107
        // bytes fit and 108 are refused. A path too long leaves made() false instead of binding a
        // cut name.
        if (_fd < 0 || size_t(path.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Nothing ever accepts here. A connect still succeeds, because the kernel queues it in the
        // backlog once listen() has been called.
        _made = ::bind(_fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == 0
                && ::listen(_fd, 4) == 0;
        if (!listening) {
            ::close(_fd);
            _fd = -1;
        }
    }
    // Only the descriptor is closed; the socket file goes with the temporary folder.
    ~ServerSocket()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // Tells that bind and listen worked, so it stays true for a stale socket whose descriptor is
    // already closed.
    bool made() const { return _made; }

private:
    int _fd = -1;
    bool _made = false;
};
#endif

} // namespace

class JackGuardTest : public QObject {
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void missing_folder_has_no_server();
};

void JackGuardTest::judge_data()
{
    // server: listening, stale (no one listens), file, foreign (another
    // account's), other-name (a server of another name), none.
    // store: none, dir 0700, dir 0750, dir 0777, dir group-writable of the
    // user's group or another, foreign dir, link to a dir, fifo.
    // entry (in the store): none, file, file 0666, fifo, link, foreign file.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("expected");
    // The verdict travels as an int, to match the type of the "expected" column and of the
    // comparison in judge().
    const auto row = [](const char *name, const char *server, const char *store, const char *entry, Verdict v) {
        QTest::newRow(name) << QString::fromLatin1(server) << QString::fromLatin1(store)
                            << QString::fromLatin1(entry) << int(v);
    };
    row("nothing at all", "none", "none", "none", Verdict::NoServer);
    row("server, no store yet", "listening", "none", "none", Verdict::Usable);
    row("server, store ours", "listening", "0700", "file", Verdict::Usable);
    row("server, store ours 0750", "listening", "0750", "file", Verdict::Usable);
    // This row and the next both get mode 0770 and differ only in the folder's group, so the
    // verdict hangs on whose group may write.
    row("server, store writable by our own group", "listening", "group-ours", "file", Verdict::Usable);
    row("server, store writable by another group", "listening", "group-other", "file", Verdict::StoreNotOurs);
    row("server, store 0777", "listening", "0777", "file", Verdict::StoreNotOurs);
    row("server, store of another account", "listening", "foreign", "file", Verdict::StoreNotOurs);
    // The link leads to a folder the test itself made, so it is refused for being a link, not for
    // what it leads to.
    row("server, store a link to a folder of ours", "listening", "link", "none", Verdict::StoreNotOurs);
    row("server, store a fifo", "listening", "fifo", "none", Verdict::StoreNotOurs);
    row("server, fifo metadata.db", "listening", "0700", "fifo", Verdict::StoreEntryNotOurs);
    row("server, link metadata.db", "listening", "0700", "link", Verdict::StoreEntryNotOurs);
    row("server, metadata.db of another account", "listening", "0700", "foreign", Verdict::StoreEntryNotOurs);
    row("server, metadata.db writable by all", "listening", "0700", "0666", Verdict::StoreEntryNotOurs);
    // Store and entry are both bad here, yet the answer is NoServer: a missing server decides
    // before any fault of the store.
    row("planted fifo store, no server", "none", "0777", "fifo", Verdict::NoServer);
    row("store ours, server gone", "stale", "0700", "file", Verdict::NoServer);
    row("store ours, a file at the socket's name", "file", "0700", "file", Verdict::NoServer);
    row("store ours, another account's server", "foreign", "0700", "file", Verdict::NoServer);
    row("store ours, a server of another name", "other-name", "0700", "file", Verdict::NoServer);
}

void JackGuardTest::judge()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, server);
    QFETCH(QString, store);
    QFETCH(QString, entry);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Filled by hand so that the temporary folder stands in for the real one, while the ids are
    // those of the running test.
    jack_guard::Place place;
    place.folder = QFile::encodeName(dir.path());
    place.uid = unsigned(::getuid());
    place.gid = unsigned(::getgid());
    place.server_name = "default";
    const QByteArray uid = QByteArray::number(place.uid);
    const auto in = [&place](const QByteArray &name) { return place.folder + '/' + name; };
    // lchown acts on the entry itself and does not follow a link. Giving a file to another owner
    // takes root.
    const auto give_away = [](const QByteArray &path, unsigned owner, unsigned group) {
        if (::lchown(path.constData(), owner, group) != 0)
            QSKIP("files cannot be given to another account here (not root)");
    };

    // For uid 1000 this gives jack_default_1000_0, or jack_other_1000_0 in the row where the name
    // does not match place.server_name.
    const QByteArray socket_name = in("jack_" + QByteArray(server == "other-name" ? "other" : "default") + '_' + uid + "_0");
    // Declared outside the branches so that the socket still listens when judge() is called, and
    // after the folder so that it is closed before the folder is removed.
    std::unique_ptr<ServerSocket> listener;
    if (server == "listening" || server == "foreign" || server == "other-name" || server == "stale") {
        listener = std::make_unique<ServerSocket>(socket_name, server != "stale");
        QVERIFY(listener->made());
        // Only the file's owner changes; the process listening is still this one.
        if (server == "foreign")
            give_away(socket_name, kOtherId, kOtherId);
    } else if (server == "file") {
        QFile file(QFile::decodeName(socket_name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const QByteArray store_path = in("jack_db-" + uid);
    if (store == "link") {
        QVERIFY(QDir().mkdir(QFile::decodeName(in("elsewhere"))));
        QCOMPARE(::symlink(in("elsewhere").constData(), store_path.constData()), 0);
    } else if (store == "fifo") {
        QCOMPARE(::mkfifo(store_path.constData(), 0666), 0);
    } else if (store != "none") {
        QCOMPARE(::mkdir(store_path.constData(), 0700), 0);
        // "group-ours" and "group-other" both become 0770; "foreign" falls through to 0700.
        const mode_t mode = store == "0750" ? 0750 : store == "0777" ? 0777 : store.startsWith("group") ? 0770 : 0700;
        // mkdir's mode is cut by the umask, so chmod sets the exact bits: under umask 022 a folder
        // asked for as 0777 would come out as 0755 and not test what its row says.
        QCOMPARE(::chmod(store_path.constData(), mode), 0);
        if (store == "group-other")
            give_away(store_path, place.uid, kOtherId);
        if (store == "foreign")
            give_away(store_path, kOtherId, kOtherId);
    }

    // Rows with no store, or a fifo as store, have "none" as entry, since nothing could be created
    // beneath them.
    const QByteArray entry_path = store_path + "/metadata.db";
    if (entry == "file" || entry == "0666" || entry == "foreign") {
        QFile file(QFile::decodeName(entry_path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(::chmod(entry_path.constData(), entry == "0666" ? 0666 : 0600), 0);
        if (entry == "foreign")
            give_away(entry_path, kOtherId, kOtherId);
    } else if (entry == "fifo") {
        // A plain blocking open for reading would wait here for a writer, so a judge that opened
        // the entry that way would hang the test.
        QCOMPARE(::mkfifo(entry_path.constData(), 0666), 0);
        QCOMPARE(::chmod(entry_path.constData(), 0666), 0);
    } else if (entry == "link") {
        // The target exists and belongs to the test's account, so the link is neither dangling nor
        // leading to a foreign file.
        QFile file(QFile::decodeName(in("target.db")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(::symlink(in("target.db").constData(), entry_path.constData()), 0);
    }
    // A store another account made is theirs in every part.
    if (store == "foreign" && entry != "none")
        give_away(entry_path, kOtherId, kOtherId);

    QCOMPARE(int(jack_guard::judge(place)), expected);
#else
    QSKIP("JACK's store is looked at on Unix only");
#endif
}

void JackGuardTest::missing_folder_has_no_server()
{
    // Takes the real values for this account and replaces only the folder, so a folder that does
    // not exist must read as no server, not as a fault of the store.
    jack_guard::Place place = jack_guard::this_users_place();
    place.folder = "/nonexistent/shm";
    QCOMPARE(int(jack_guard::judge(place)), int(Verdict::NoServer));
}

LUMORA_TEST_GUILESS_MAIN(JackGuardTest)
#include "tst_jack_guard.moc"
