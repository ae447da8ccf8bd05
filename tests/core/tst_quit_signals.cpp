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
#include "core/quit_signals.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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
    void plugin_scanner_gets_the_signals();
    void every_thread_of_the_player_leaves_them_to_one();
    void last_resort_removes_only_its_entry_data();
    void last_resort_removes_only_its_entry();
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
    // No signal: the program's own Exit, whose close of the file then
    // waits (the share holds its flush); the last resort ends it as 0.
    QTest::newRow("Exit") << QStringLiteral("exit") << QList<int>{} << false << 0 << 0;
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
    const unsigned held_kind = read == QLatin1String("exit") ? unsigned(lumora_test::kClose) : unsigned(lumora_test::kRead);
    share.stall(held_kind);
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
    const bool exits = held_kind == lumora_test::kClose;
    if (!exits) {
        // Its main thread waits on a read the share has taken and never answers.
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting(held_kind) >= 1, 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(display.hasPendingConnections(), 10000);
    std::unique_ptr<QLocalSocket> display_end(display.nextPendingConnection());
    QVERIFY(!lock_is_free(lock));
    QVERIFY(copy_answers(server, 2000));
    const qint64 pid = process.processId();

    QElapsedTimer since_signal;
    since_signal.start();
    if (exits) {
        // It exits, and its main thread's close waits on the share.
        QCOMPARE(process.write("go\n"), qint64(3));
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting(held_kind) >= 1, 20000);
    }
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

void QuitSignalsTest::plugin_scanner_gets_the_signals()
{
    // GStreamer starts its plugin scanner as it builds a registry it has
    // not got yet; GLib may start it without the fork handler that gives a
    // child the signals. A scanner of the test's own says what it got and
    // runs the real one.
    const QString real = QStringLiteral("/usr/lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner");
    if (!QFileInfo(real).isExecutable())
        QSKIP("GStreamer's plugin scanner is not where this test looks for it");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("mask"));
    const QString scanner = dir.filePath(QStringLiteral("scanner"));
    {
        QFile script(scanner);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ngrep '^SigBlk:' /proc/self/status >> '%1'\nexec '%2' \"$@\"\n")
                         .arg(out, real)
                         .toUtf8());
    }
    QVERIFY(QFile::setPermissions(scanner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A registry of its own, empty: the scan, and so the scanner, runs.
    qputenv("GST_PLUGIN_SCANNER", QFile::encodeName(scanner));
    qputenv("GST_REGISTRY", QFile::encodeName(dir.filePath(QStringLiteral("registry.bin"))));
    qunsetenv("GST_REGISTRY_FORK");
    lumora_test::Sandbox box;
    QProcess *copy = box.start_first({clip("clip_a.mp4")});
    qunsetenv("GST_PLUGIN_SCANNER");
    qunsetenv("GST_REGISTRY");
    QVERIFY2(copy, "the player did not come up");
    QTRY_VERIFY_WITH_TIMEOUT(read_all(out).endsWith('\n') || copy->state() != QProcess::Running, 60000);
    const QByteArray said = read_all(out);
    QVERIFY2(!said.isEmpty(), "the scanner never ran");
    for (const QByteArray &line : said.trimmed().split('\n')) {
        const quint64 blocked = mask_of(line, QByteArrayLiteral("SigBlk"));
        QVERIFY2(!(blocked & kQuitBits), said.constData());
    }
    QCOMPARE(::kill(pid_t(copy->processId()), SIGTERM), 0);
    QVERIFY2(copy->waitForFinished(20000), "the player did not end on SIGTERM");
    QCOMPARE(copy->exitCode(), 0);
}

namespace {

// What the hook of the last resort's removal does, step by step.
struct Meddling {
    QByteArray path;
    QByteArray kept;  // where an entry moved away is kept, so that no new one takes its inode
    bool remove_at_move = false;    // another start takes the stale name away
    bool replace_at_removal = false;  // another start's entry takes the name
    bool replaced = false;
};
Meddling g_meddling;

void meddle(int step)
{
    Meddling &m = g_meddling;
    if (step == 1 && m.remove_at_move)
        ::rename(m.path.constData(), (m.kept + "1").constData());
    if (step == 2 && m.replace_at_removal) {
        ::rename(m.path.constData(), (m.kept + "2").constData());
        const int fd = ::open(m.path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            m.replaced = true;
        }
    }
}

// A folder under `base` deep enough that a name in it of `name_size`
// bytes makes a path `total` bytes long; empty when it cannot be made.
QByteArray deep_name(const QByteArray &base, int total)
{
    QByteArray path = base;
    while (total - path.size() > 250) {
        path += '/' + QByteArray(200, 'd');
        if (::mkdir(path.constData(), 0700) != 0)
            return QByteArray();
    }
    return path + '/' + QByteArray(total - path.size() - 1, 'f');
}

} // namespace

void QuitSignalsTest::last_resort_removes_only_its_entry_data()
{
    QTest::addColumn<bool>("ours");
    QTest::addColumn<bool>("no_room_beside");
    QTest::addColumn<bool>("remove_at_move");
    QTest::addColumn<bool>("replace_at_removal");
    QTest::addColumn<bool>("stays");
    // An earlier process with this process's number ended between its move
    // aside and its removal: its entry is still at the name beside.
    QTest::addColumn<bool>("left_beside");
    QTest::newRow("ours") << true << false << false << false << false << false;
    QTest::newRow("another's at the name") << false << false << false << false << true << false;
    // The name is taken away between the check and the move, and another
    // start listens there before a removal by name would come.
    QTest::newRow("taken away meanwhile") << true << false << true << true << true << false;
    // Too long a name for one beside it: removed by its name, and only
    // while it is still ours.
    QTest::newRow("no room beside, ours") << true << true << false << false << false << false;
    QTest::newRow("no room beside, replaced meanwhile") << true << true << false << true << true << false;
    // Ours goes all the same; what the earlier process left stays as it is.
    QTest::newRow("name beside left by an earlier process") << true << false << false << false << false << true;
}

void QuitSignalsTest::last_resort_removes_only_its_entry()
{
    QFETCH(bool, ours);
    QFETCH(bool, no_room_beside);
    QFETCH(bool, remove_at_move);
    QFETCH(bool, replace_at_removal);
    QFETCH(bool, stays);
    QFETCH(bool, left_beside);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path());
    // A path whose name beside (".gone." and the process number) would
    // pass the system's bound.
    const QByteArray path = no_room_beside ? deep_name(base, PATH_MAX - 4) : base + "/Lumora.Instance";
    QVERIFY(!path.isEmpty());
    const int made = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(made >= 0);
    ::close(made);
    struct stat entry {};
    QVERIFY(::lstat(path.constData(), &entry) == 0);
    if (!ours) {
        // The name holds another entry than the one kept in mind.
        QVERIFY(::rename(path.constData(), (base + "/kept0").constData()) == 0);
        const int other = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(other >= 0);
        ::close(other);
    }
    const QByteArray leftover = path + ".gone." + QByteArray::number(qint64(::getpid()));
    struct stat left {};
    if (left_beside) {
        const int fd = ::open(leftover.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "earlier", 7), ssize_t(7));
        ::close(fd);
        QVERIFY(::lstat(leftover.constData(), &left) == 0);
    }
    g_meddling = Meddling{path, base + "/kept", remove_at_move, replace_at_removal, false};
    quit_signals::seams::set_between_steps(meddle);
    quit_signals::seams::take_away(path, quint64(entry.st_dev), quint64(entry.st_ino));
    quit_signals::seams::set_between_steps(nullptr);

    struct stat now {};
    const bool there = ::lstat(path.constData(), &now) == 0;
    Q_UNUSED(now);
    if (stays)
        // What another start put there is never taken away: there, unless
        // the removal never came so far that it was put there.
        QVERIFY2(there || (replace_at_removal && !g_meddling.replaced), "another's entry was removed");
    else
        QVERIFY2(!there, "our entry stays");
    // Nothing is left beside the name but what the earlier process left,
    // which is the very entry it was.
    QDir folder(QFile::decodeName(path.left(path.lastIndexOf('/'))));
    QStringList beside;
    if (left_beside) {
        beside << QFile::decodeName(leftover.mid(leftover.lastIndexOf('/') + 1));
        struct stat still {};
        QVERIFY2(::lstat(leftover.constData(), &still) == 0, "the earlier process's entry was removed");
        QCOMPARE(quint64(still.st_dev), quint64(left.st_dev));
        QCOMPARE(quint64(still.st_ino), quint64(left.st_ino));
        QFile earlier(QFile::decodeName(leftover));
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArrayLiteral("earlier"));
    }
    QCOMPARE(folder.entryList(QDir::Files | QDir::System | QDir::Hidden).filter(QStringLiteral(".gone.")), beside);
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
