// Saved paths on a share that stops answering, as when the share of the
// last folder played goes to sleep. The real program with its saved
// playlist there: a first start of a local file comes up, a later start
// hands its file over and ends, and SIGTERM closes the window, whatever the
// share does. The window with saved positions there comes up and keeps them.
#include "common/hung_share.h"
#include "common/startup_sandbox.h"
#include "common/window_fixture.h"

#include "core/media_key.h"
#include "core/settings.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <csignal>
#include <sys/types.h>

namespace {

using lumora_test::Sandbox;
using lumora_test::StallingShare;


// Waits until the first copy listens, for as long as a start may take here.
bool listening(const Sandbox &box, QProcess *copy, int limit_ms)
{
    const QString socket = box.socket_file(QStringLiteral("Lumora.Instance"));
    return QTest::qWaitFor([&] { return QFileInfo::exists(socket) || copy->state() == QProcess::NotRunning; },
                           limit_ms)
           && QFileInfo::exists(socket);
}

} // namespace

class SavedShareTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

    static QString clip(const char *name) { return lumora_test::clip(name); }

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest"); }
    void init() { QVERIFY(fresh_start()); }
    void cleanup() { close_all(); }

    void window_keeps_saved_positions_it_cannot_check()
    {
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        // A window that waits on the share is let go only when the guard
        // unmounts it: far past the bounds below together.
        const lumora_test::UnmountGuard guard(share, 90000);
        share.add_file(QStringLiteral("one.mp4"), "x");
        const QString one = share.file_path(QStringLiteral("one.mp4"));
        const QString here = put(QStringLiteral("clip_a.mp4"));
        const QString gone = QDir(dir->path()).filePath(QStringLiteral("gone.mp4"));
        Settings saved = default_settings();
        for (const QString &path : {one, gone, here})
            saved["positions"][path.toStdString()] = Json{
                {"path", path.toStdString()}, {"pos", 1500}, {"last_open", 1700000000}, {"playing", true}};
        QVERIFY(save_settings(saved));
        share.stall(lumora_test::kLookup);

        QElapsedTimer timer;
        timer.start();
        w = std::make_unique<VideoPlayer>();
        qInfo("window made in %lld ms", timer.elapsed());
        // A hang, not a speed: a window held by the share is made only once
        // the guard unmounts it, a minute or more later. Made in under half a
        // second here, it took up to 6 s on a two-core machine under a load
        // of 64 to 92; 30 s lies several times past that.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(share.mounted());
        // The entry on the share stays as it was; the file that is gone
        // goes once the check off the window's thread answers (a check held
        // behind the share's entry would wait for the guard).
        QTRY_VERIFY_WITH_TIMEOUT(!w->settings["positions"].contains(gone.toStdString()), 30000);
        const Json &positions = w->settings["positions"];
        QVERIFY2(positions.contains(one.toStdString()) && positions.contains(here.toStdString()),
                 positions.dump().c_str());
        QCOMPARE(positions[one.toStdString()]["pos"], Json(1500));
        w.reset();
        QCOMPARE(load_start_settings()["positions"][one.toStdString()], saved["positions"][one.toStdString()]);
    }

    void starts_come_up_whatever_the_saved_share_does()
    {
        // Made first, so that it goes last: the share lets go of every
        // request still waiting before the program is killed.
        Sandbox box;
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        const lumora_test::UnmountGuard guard(share, 120000);
        QVERIFY(share.add_copy_of(clip("clip_a.mp4"), QStringLiteral("one.mp4")));
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("two.mp4")));
        const QString one = share.file_path(QStringLiteral("one.mp4"));
        const QString two = share.file_path(QStringLiteral("two.mp4"));

        // The last folder played was the share's.
        Settings saved = default_settings();
        saved["instance_remember_choice"] = true;
        saved["instance_choice"] = "open";
        saved["playlist"] = Json::array({one.toStdString(), two.toStdString()});
        saved["playlist_index"] = 1;
        box.write_settings(saved);
        share.stall(lumora_test::kEverything);

        // A first start of a local file comes up and loads it.
        QProcess *first = box.start({clip("clip_a.mp4")});
        QVERIFY(first->waitForStarted(10000));
        QVERIFY2(listening(box, first, 30000), "the first start did not come up");
        QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);

        // A later start hands its file over and ends.
        QProcess *second = box.start({clip("clip_b.mp4")});
        const qint64 hand_over = lumora_test::run_to_exit(second, 20000);
        QVERIFY2(hand_over >= 0, "the later start did not hand its file over and end");
        qInfo("hand-over with the saved share asleep: %lld ms", hand_over);
        QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_b.mp4")), 30000);

        // SIGTERM closes the window: its place is saved and the instance
        // channel let go, while the share still sleeps.
        QVERIFY(!box.settings().contains("window_geometry"));
        QCOMPARE(::kill(pid_t(first->processId()), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(box.settings().contains("window_geometry")
                                     && !QFileInfo::exists(box.socket_file(QStringLiteral("Lumora.Instance"))),
                                 10000);
        QVERIFY(share.mounted());

        // A thread of the program may still wait on the share (no program
        // can end such a thread): once the share answers, the process ends.
        share.answer(lumora_test::kEverything);
        QVERIFY2(first->waitForFinished(20000), "the program did not end");
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QVERIFY2(first->exitCode() == 0 || first->exitCode() == 128 + SIGTERM,
                 qPrintable(QString::number(first->exitCode())));
    }
};

LUMORA_TEST_MAIN(SavedShareTest)
#include "tst_saved_share.moc"
