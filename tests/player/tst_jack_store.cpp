// A start beside JACK files another account planted in /dev/shm, or beside a
// JACK server that never answers, comes up within a bound and ends on
// SIGTERM. Each start runs in a mount namespace of its own whose /dev/shm is
// a folder of this test's, so no start ever sees the machine's JACK files
// and no test shares them.
#include "common/test_env.h"
#include "common/silent_server.h"
#include "common/startup_sandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using lumora_test::Sandbox;
#ifdef Q_OS_UNIX
using lumora_test::SilentServer;
#endif

// Puts the folder named first at /dev/shm in a mount namespace of its own,
// then becomes the program named second.
const char kPrivateShm[] = "mount --bind \"$1\" /dev/shm || exit 97; shift; exec \"$@\"";

QStringList in_private_shm(const QString &shm, const QStringList &command)
{
    return QStringList{"-m", "--", "sh", "-c", QString::fromLatin1(kPrivateShm), "sh", shm} + command;
}

} // namespace

class JackStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void start_comes_up_and_ends_data();
    void start_comes_up_and_ends();

private:
    bool _private_shm = false;
};

void JackStoreTest::initTestCase()
{
    // A private /dev/shm needs a mount namespace: root, or a container that
    // allows one.
    QTemporaryDir shm;
    QProcess probe;
    probe.start(QStringLiteral("unshare"), in_private_shm(shm.path(), {QStringLiteral("true")}));
    _private_shm = probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (probe.state() != QProcess::NotRunning)
        probe.kill();
}

void JackStoreTest::start_comes_up_and_ends_data()
{
    QTest::addColumn<bool>("planted_store");
    QTest::addColumn<bool>("silent_server");
    // Another account made /dev/shm/jack_db-<uid> open to all, with a FIFO
    // where libjack reads its database.
    QTest::newRow("planted fifo store") << true << false;
    // A socket of the user's own at the server's name, whose server never
    // answers a client.
    QTest::newRow("server that never answers") << false << true;
}

void JackStoreTest::start_comes_up_and_ends()
{
#ifdef Q_OS_UNIX
    if (!_private_shm)
        QSKIP("no private /dev/shm here (a mount namespace needs root)");
    QFETCH(bool, planted_store);
    QFETCH(bool, silent_server);
    Sandbox box;
    const QString shm = QDir(box.dir.path()).filePath(QStringLiteral("shm"));
    QVERIFY(QDir().mkdir(shm));
    QCOMPARE(::chmod(QFile::encodeName(shm).constData(), 01777), 0);
    const QByteArray uid = QByteArray::number(::getuid());
    if (planted_store) {
        const QByteArray store = QFile::encodeName(shm) + "/jack_db-" + uid;
        QCOMPARE(::mkdir(store.constData(), 0777), 0);
        QCOMPARE(::chmod(store.constData(), 0777), 0);
        QCOMPARE(::mkfifo((store + "/metadata.db").constData(), 0666), 0);
        QCOMPARE(::chmod((store + "/metadata.db").constData(), 0666), 0);
    }
    std::unique_ptr<SilentServer> server;
    if (silent_server) {
        server = std::make_unique<SilentServer>(QFile::encodeName(shm) + "/jack_default_" + uid + "_0");
        QVERIFY(server->listening());
    }

    QProcess start;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOCALAPPDATA"), box.appdata());
    env.insert(QStringLiteral("TMPDIR"), box.tmp());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.tmp());
    env.remove(QStringLiteral("JACK_DEFAULT_SERVER"));
    start.setProcessEnvironment(env);
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = QDir(QStringLiteral(LUMORA_BIN_DIR)).filePath(QStringLiteral("lumora"));
    start.start(QStringLiteral("unshare"), in_private_shm(shm, {program}));
    QVERIFY(start.waitForStarted(10000));

    // Up: its window is built and its server listens, as the start-up
    // tests see it.
    const QString socket = box.socket_file(QStringLiteral("Lumora.Instance"));
    QElapsedTimer up_timer;
    up_timer.start();
    const bool up = QTest::qWaitFor([&] { return QFileInfo::exists(socket) || start.state() != QProcess::Running; },
                                    60000)
                    && QFileInfo::exists(socket);
    const qint64 up_ms = up_timer.elapsed();

    // Ended: on SIGTERM, whether or not it came up.
    QElapsedTimer end_timer;
    end_timer.start();
    start.terminate();
    const bool ended = start.waitForFinished(20000);
    const qint64 end_ms = end_timer.elapsed();
    if (!ended) {
        start.kill();
        start.waitForFinished(5000);
    }
    qInfo("up %s after %lld ms; %s %lld ms after SIGTERM", up ? "" : "NOT", up_ms, ended ? "ended" : "NOT ended",
          end_ms);
    QVERIFY2(ended, "the start did not end on SIGTERM");
    QVERIFY2(up, "the start did not come up");
    // Came up, so the quit was the orderly one.
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), 0);
#else
    QSKIP("Unix mount namespaces");
#endif
}

LUMORA_TEST_MAIN(JackStoreTest)
#include "tst_jack_store.moc"
