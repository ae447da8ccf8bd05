// A quit signal is acted on whatever the program's threads wait for. A
// process whose main thread is held in the kernel by a share that stopped
// answering still lets go of its single-instance channel (the lock, the
// socket's name) and of its display connection within a few seconds, so a
// next start comes up at once, even though the held thread keeps the process
// itself from ending until the share goes. And every thread of the player
// keeps the signals blocked but the one that receives them, while a program
// it starts gets them as usual.
#include "common/hung_share.h"
#include "common/startup_sandbox.h"
#include "common/test_env.h"

#include "app/ipc.h"
#include "core/lock_file.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

namespace {

using lumora_test::clip;

// The bits of a /proc status mask line ("SigBlk:\t0000000000014003").
quint64 mask_of(const QByteArray &status, const QByteArray &field)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

quint64 bit(int signal) { return quint64(1) << (signal - 1); }
const quint64 kQuitBits = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The threads of process `pid` that still run: their /proc status files.
QStringList threads_of(qint64 pid)
{
    QStringList found;
    QDirIterator it(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext())
        found << it.next() + QStringLiteral("/status");
    return found;
}

// A lock at `path` can be taken now (and is let go at once).
bool lock_is_free(const QString &path)
{
    LockFile probe(path);
    const bool free = probe.try_lock() == LockFile::Status::Locked;
    probe.unlock();
    return free;
}

} // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void held_process_lets_go_of_its_channel_data();
    void held_process_lets_go_of_its_channel();
    void started_programs_get_the_signals();
    void every_thread_of_the_player_leaves_them_to_one();
};

void QuitSignalsTest::held_process_lets_go_of_its_channel_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<bool>("hangup_ignored");
    // How the process ends once the share goes: by the last resort (status
    // 128 + the signal), or killed by the signal itself.
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<int>("killed_by");
    // A read through the cache: the process ends (killing ends that wait).
    const QString cached = QStringLiteral("cached");
    QTest::newRow("cached, SIGTERM") << cached << QList<int>{SIGTERM} << false << 128 + SIGTERM << 0;
    // A read whose request the share holds: the process ends only once the
    // share goes, but lets go of everything before.
    const QString direct = QStringLiteral("direct");
    QTest::newRow("SIGTERM") << direct << QList<int>{SIGTERM} << false << 128 + SIGTERM << 0;
    QTest::newRow("SIGINT") << direct << QList<int>{SIGINT} << false << 128 + SIGINT << 0;
    QTest::newRow("SIGHUP") << direct << QList<int>{SIGHUP} << false << 128 + SIGHUP << 0;
    // A second signal of the kind ends it at once, by that signal.
    QTest::newRow("SIGTERM twice") << direct << QList<int>{SIGTERM, SIGTERM} << false << 0 << SIGTERM;
    // Left ignored by whoever started it (nohup): never caught.
    QTest::newRow("SIGHUP ignored") << direct << QList<int>{SIGHUP, SIGHUP, SIGTERM} << true << 128 + SIGTERM << 0;
}

void QuitSignalsTest::held_process_lets_go_of_its_channel()
{
    QFETCH(QString, read);
    QFETCH(QList<int>, sent);
    QFETCH(bool, hangup_ignored);
    QFETCH(int, exit_code);
    QFETCH(int, killed_by);
    lumora_test::HungShare share(QStringLiteral("asleep.mp4"));
    if (!share.mounted())
        QSKIP("no FUSE share can be mounted here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lock = dir.filePath(QStringLiteral("held.lock"));
    const QString server = QStringLiteral("Held.Instance");
    QLocalServer display;
    QVERIFY(display.listen(dir.filePath(QStringLiteral("display"))));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (hangup_ignored)
        process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    process.start(QStringLiteral(LUMORA_QUIT_HELPER),
                  {QStringLiteral("held"), read, share.file_path(), lock, server, display.fullServerName()});
    QVERIFY(process.waitForStarted(10000));
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += process.readAllStandardOutput()).contains("reading")
                                 || process.state() != QProcess::Running, 20000);
    QCOMPARE(process.state(), QProcess::Running);
    // Its main thread waits on a read the share has taken and never answers.
    QTRY_VERIFY_WITH_TIMEOUT(share.waiting_reads() >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(display.hasPendingConnections(), 10000);
    std::unique_ptr<QLocalSocket> display_end(display.nextPendingConnection());
    QVERIFY(!lock_is_free(lock));
    QVERIFY(copy_answers(server, 2000));
    const qint64 pid = process.processId();

    QElapsedTimer since_signal;
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(::kill(pid_t(pid), sent.at(i)), 0);
        since_signal.start();
        if (i + 1 == sent.size())
            break;
        // The next one only once this one was taken: two of a kind pending
        // at once are one.
        const QByteArray shared = QByteArrayLiteral("ShdPnd");
        QTRY_VERIFY2_WITH_TIMEOUT(!(mask_of(read_all(QStringLiteral("/proc/%1/status").arg(pid)), shared)
                                    & bit(sent.at(i))),
                                  "the signal was never taken", 10000);
    }

    // Within a few seconds a next start finds neither the lock held nor a
    // copy at the name, the display connection is shut, and nothing of the
    // process runs but the thread the share holds.
    QTRY_VERIFY2_WITH_TIMEOUT(lock_is_free(lock), "the lock is still held", 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(!server_is_live(server), "a copy still answers at the name", 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(display_end->state() == QLocalSocket::UnconnectedState,
                              "the display connection stays", 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(threads_of(pid).size() <= 1 || process.state() != QProcess::Running,
                              qPrintable(threads_of(pid).join(QLatin1Char(' '))), 15000);
    QVERIFY(share.mounted());
    qInfo("let go %lld ms after the last signal; %s", since_signal.elapsed(),
          process.state() == QProcess::NotRunning
              ? "the process has ended"
              : qPrintable(QStringLiteral("the process stays, threads: %1").arg(threads_of(pid).size())));

    // The process ends, at the latest once the share lets go of that thread.
    share.unmount();
    QVERIFY2(process.state() == QProcess::NotRunning || process.waitForFinished(20000),
             "the process did not end once the share went");
    if (killed_by) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), killed_by);
    } else {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exit_code);
    }
}

void QuitSignalsTest::started_programs_get_the_signals()
{
    // Opening a folder starts the file manager from the window's thread,
    // which keeps the quit signals blocked: the program started must not.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("mask"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(LUMORA_QUIT_HELPER), {QStringLiteral("child"), out});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(read_all(out).endsWith('\n'), 20000);
    const quint64 blocked = mask_of(read_all(out), QByteArrayLiteral("SigBlk"));
    QVERIFY2(!(blocked & kQuitBits), read_all(out).constData());
}

void QuitSignalsTest::every_thread_of_the_player_leaves_them_to_one()
{
    // The player, once it plays (its media back end has made its threads),
    // blocks the quit signals in every thread: the one that waits for them
    // receives them whatever the others wait on.
    lumora_test::Sandbox box;
    const QString video = clip("long_a.mp4");
    QProcess *copy = box.start_first({video});
    QVERIFY2(copy, "the player did not come up");
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(video) || copy->state() != QProcess::Running, 60000);
    QCOMPARE(copy->state(), QProcess::Running);
    const QStringList threads = threads_of(copy->processId());
    QVERIFY2(threads.size() > 3, qPrintable(threads.join(QLatin1Char(' '))));
    int receivers = 0;
    for (const QString &thread : threads) {
        const QByteArray status = read_all(thread);
        if (status.isEmpty())
            continue;  // ended meanwhile
        // The receiving thread has them unblocked only while it waits for them.
        if (status.contains("Name:\tlumora-quit\n")) {
            ++receivers;
            continue;
        }
        const quint64 blocked = mask_of(status, QByteArrayLiteral("SigBlk"));
        QVERIFY2((blocked & kQuitBits) == kQuitBits, status.constData());
    }
    QCOMPARE(receivers, 1);
    qInfo("%lld threads, each but the receiving one blocking the quit signals", qint64(threads.size()));

    // And the signal closes it as before.
    QCOMPARE(::kill(pid_t(copy->processId()), SIGTERM), 0);
    QVERIFY2(copy->waitForFinished(20000), "the player did not end on SIGTERM");
    QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy->exitCode(), 0);
}

LUMORA_TEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_quit_signals.moc"
