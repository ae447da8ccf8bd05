// (Its name is short: the program's channel socket lies in the test's
// folders, and a socket's path has a small limit.)
// The real program, handed files on a share over its instance channel and
// ended by SIGTERM: its main thread (whose id is the process's id) sends
// the share no request, whether the share answers or has stopped answering
// altogether; then a local file handed over still plays, and SIGTERM ends
// the program with its settings saved.
#include "common/hung_share.h"
#include "common/startup_sandbox.h"

#include "app/ipc.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

using lumora_test::ShareCall;
using lumora_test::StallingShare;

// The requests the process `pid`'s main thread sent, one a line.
QStringList main_thread_requests(const StallingShare &share, qint64 pid)
{
    QStringList lines;
    for (const ShareCall &call : share.calls_from(pid_t(pid)))
        lines << QStringLiteral("%1: %2 %3").arg(call.step, QString::fromUtf8(call.op), QString::fromUtf8(call.path));
    lines.removeDuplicates();
    return lines;
}

// Whether a thread other than the process's main thread has read `path`
// (inside the share) since the step `step` began: the back end plays it.
bool read_by_a_thread(const StallingShare &share, qint64 pid, const QByteArray &path)
{
    for (const ShareCall &call : share.calls())
        if (call.op == "read" && call.path == path && call.tid != pid_t(pid))
            return true;
    return false;
}

// Whether the process `pid`'s main thread has ended: the process is gone,
// or left as a zombie while the kernel still holds a thread of it.
bool main_thread_ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end < 0 || text.mid(end + 2, 1) == "Z" || text.mid(end + 2, 1) == "X";
}

} // namespace

class MainShareProgramTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(lumora_test::clip("long_a.mp4")), "test clips missing: run through ctest");
    }

    // `dead`: the share stops answering anything (closes too) once the
    // program has started, before the hand-over names a file on it.
    void hand_over_then_sigterm_data()
    {
        QTest::addColumn<bool>("dead");
        QTest::newRow("share answers") << false;
        QTest::newRow("share answers nothing") << true;
    }
    void hand_over_then_sigterm()
    {
        QFETCH(bool, dead);
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        share.add_copy_of(lumora_test::clip("long_a.mp4"), QStringLiteral("show/1.mp4"));
        share.add_copy_of(lumora_test::clip("clip_b.mp4"), QStringLiteral("show/2.mp4"));
        const lumora_test::UnmountGuard guard(share, 150000);
        lumora_test::Sandbox box;
        QTemporaryDir local;
        const QString local_clip = QDir(local.path()).filePath(QStringLiteral("local.mp4"));
        QVERIFY(QFile::copy(lumora_test::clip("long_a.mp4"), local_clip));

        share.mark(QStringLiteral("a start with no file"));
        QProcess *copy = box.start_first();
        QVERIFY2(copy, "the program did not come up");
        const qint64 pid = copy->processId();

        if (dead)
            share.stall(lumora_test::kAllRequests);
        // What goes wrong is gathered, so that SIGTERM and the main
        // thread's requests are still looked at after it.
        QStringList faults;
        share.mark(QStringLiteral("hand-over of a file on the share"));
        QVERIFY(box.send(build_ipc_message(share.file_path(QStringLiteral("show/1.mp4"))).toUtf8()));
        const bool reached = dead ? QTest::qWaitFor([&] { return share.waiting(lumora_test::kAllRequests) >= 1; }, 20000)
                                  : QTest::qWaitFor([&] { return read_by_a_thread(share, pid, "/show/1.mp4"); }, 60000);
        if (!reached)
            faults << QStringLiteral("the file on the share was never asked for");

        // A local file handed over next plays: its position reaches the
        // settings file, as it does every few seconds of playing.
        share.mark(QStringLiteral("hand-over of a local file"));
        QVERIFY(box.send(build_ipc_message(local_clip).toUtf8()));
        if (!QTest::qWaitFor([&] { return box.has_position(local_clip); }, 60000))
            faults << QStringLiteral("the local file handed over next did not play");

        share.mark(QStringLiteral("SIGTERM"));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        // The kernel lets a process go only once every thread of it has
        // left the kernel, and a request a FUSE share has taken waits for
        // the share's answer whatever signal comes (no program can end such
        // a wait). A thread of the program's own that asked the dead share
        // is held so until the share answers; what the program decides is
        // that its main thread, and with it the window, ends.
        const bool main_ended = QTest::qWaitFor([&] { return main_thread_ended(pid); }, 30000);
        qInfo("main thread %s %lld ms after SIGTERM", main_ended ? "ended" : "still running", timer.elapsed());
        if (!main_ended)
            faults << QStringLiteral("SIGTERM did not end the program's main thread within 30 s");
        // Already reaped while the main thread was looked at: waitForFinished
        // says false for a process that has ended.
        const auto finished = [copy](int ms) { return copy->state() == QProcess::NotRunning || copy->waitForFinished(ms); };
        bool ended = finished(dead ? 0 : 30000);
        if (!ended && dead) {
            // The share answers again: the threads it held come back, and
            // the process ends.
            share.mark(QStringLiteral("the share answers again"));
            share.answer(lumora_test::kAllRequests);
            ended = finished(30000);
        }
        if (!ended) {
            faults << QStringLiteral("the program did not end within 30 s of SIGTERM%1")
                          .arg(dead ? QStringLiteral(" and the share answering again") : QString());
            copy->kill();
            copy->waitForFinished(10000);
        }
        const QStringList asked = main_thread_requests(share, pid);
        for (const QString &line : asked)
            qWarning("the program's main thread asked the share: %s", qPrintable(line));
        if (!asked.isEmpty())
            faults << QStringLiteral("the program's main thread sent the share %1 requests (each above)").arg(asked.size());
        // The orderly quit (0), or on a slow machine the last resort 5 s
        // after the signal (128 + its number) once the settings were saved:
        // never a crash.
        if (ended && (copy->exitStatus() != QProcess::NormalExit || (copy->exitCode() != 0 && copy->exitCode() != 128 + SIGTERM)))
            faults << QStringLiteral("SIGTERM ended the program with status %1, code %2")
                          .arg(int(copy->exitStatus()))
                          .arg(copy->exitCode());
        if (ended && !box.settings().contains("window_geometry"))
            faults << QStringLiteral("the settings were not saved on SIGTERM");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QVERIFY(share.mounted());
    }
};

LUMORA_TEST_MAIN(MainShareProgramTest)
#include "tst_main_share.moc"
