// A file on a share that stops answering (its reads never return) holds
// only threads of its own: the window keeps answering while it loads, the
// next file opens and plays, and the window closes with its settings saved.
#include "common/hung_share.h"
#include "common/media_source.h"
#include "common/startup_sandbox.h"
#include "common/window_fixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QToolButton>
#include <QMediaPlayer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using lumora_test::clip;
constexpr int kWait = lumora_test::kLoadWait;
// A window's thread that takes longer than this to hand a file over, to run
// a queued call or to close, while a file does not answer is held by the
// share: a bound that catches that hang, not a speed. A busy machine delays
// such a step by seconds (making a whole window took up to 6 s on a two-core
// machine under a load of 64 to 92), so the bound lies several times past
// that; a window held by the share waits until the guards below unmount it,
// a minute and more later.
constexpr qint64 kHeldMs = 30000;


// How long the window's thread takes to run a call queued now.
qint64 queued_call_ms(QObject *context)
{
    QElapsedTimer timer;
    timer.start();
    bool ran = false;
    QTimer::singleShot(0, context, [&ran] { ran = true; });
    if (!QTest::qWaitFor([&ran] { return ran; }, 2 * kHeldMs))
        return -1;
    return timer.elapsed();
}

} // namespace

class HungShareTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest"); }

    void init() { QVERIFY(fresh_start()); }
    void cleanup() { w.reset(); }

    void file_that_never_answers_holds_only_its_threads()
    {
        lumora_test::HungShare share(QStringLiteral("asleep.mp4"));
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        const lumora_test::UnmountGuard guard(share, 120000);
        const QString good = put_clip();
        QVERIFY(open_window(QSize(640, 400)));

        // A short watch: the load of a file that never answers ends at its
        // first expiry, as unreadable.
        w->load_watchdog_ms = 4000;
        QElapsedTimer timer;
        timer.start();
        w->load_media(share.file_path(), true);
        QVERIFY2(timer.elapsed() < kHeldMs, qPrintable(QString::number(timer.elapsed())));
        // Something reads the file and waits for good; the window answers.
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting_reads() >= 1, 10000);
        for (int round = 0; round < 3; ++round) {
            const qint64 ms = queued_call_ms(w.get());
            QVERIFY2(ms >= 0 && ms < kHeldMs, qPrintable(QString::number(ms)));
        }
        // It is not opened again while a read of it waits: on such a share
        // that open would wait for the read beyond any signal, and the
        // program could never end.
        const int opens = share.opens();
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), kWait);
        QVERIFY2(w->placeholder_label->text().endsWith(QStringLiteral("\n") + w->t("unplayable_unreadable")),
                 qPrintable(w->placeholder_label->text()));
        QCOMPARE(share.opens(), opens);
        // Play on the notice loads it afresh: refused at once, unopened.
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {},
                          w->play_button->mapTo(w.get(), w->play_button->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable() && w->media_opener->pending_path().isEmpty(), kWait);
        QCOMPARE(share.opens(), opens);
        w->load_watchdog_ms = lumora_test::kLoadWatchdogMs;

        // The next file opens and plays.
        timer.restart();
        w->load_media(good, true);
        QVERIFY2(timer.elapsed() < kHeldMs, qPrintable(QString::number(timer.elapsed())));
        const qint64 ms = queued_call_ms(w.get());
        QVERIFY2(ms >= 0 && ms < kHeldMs, qPrintable(QString::number(ms)));
        QTRY_VERIFY_WITH_TIMEOUT(w->player->playbackState() == QMediaPlayer::PlayingState
                                     && w->player->position() > 300 && w->media_path == good,
                                 kWait);
        // Its container's check, which tells its time line, is not held
        // behind the share's.
        QTRY_VERIFY_WITH_TIMEOUT(w->picture_facts, kWait);
        QVERIFY(share.mounted());  // nothing of the above waited for the share to go

        // The window closes and lets go of everything without waiting for
        // the share, its settings saved, while the share still does not
        // answer.
        timer.restart();
        w->quit_application();
        w.reset();
        QVERIFY2(timer.elapsed() < kHeldMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(share.mounted());
        const Settings saved = load_settings();
        QVERIFY(saved.contains("playlist"));
        bool listed = false;
        for (const auto &entry : saved["playlist"])
            listed = listed || (entry.is_string() && py::from_json_string(entry) == good);
        QVERIFY2(listed, saved.dump().c_str());
    }

    // The program started on such a file comes up, and SIGTERM ends it
    // within a few seconds with its settings saved: well before the last
    // resort that ends a quit taking longer than 5 s without saving them.
    void program_on_a_file_that_never_answers_ends_on_sigterm()
    {
        lumora_test::HungShare share(QStringLiteral("asleep.mp4"));
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        const lumora_test::UnmountGuard guard(share, 120000);
        lumora_test::Sandbox box;
        QProcess *copy = box.start_first({share.file_path()});
        QVERIFY2(copy, "the program did not come up");
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting_reads() >= 1, 20000);
        // Only the quit writes the window's place.
        QVERIFY(!box.settings().contains("window_geometry"));

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(pid_t(copy->processId()), SIGTERM), 0);
        QVERIFY2(copy->waitForFinished(20000), "the program did not end on SIGTERM");
        qInfo("ended %lld ms after SIGTERM", timer.elapsed());
        // The orderly quit (status 0), or on a slow machine the last resort
        // 5 s after the signal (128 + its number) once the settings were
        // saved: never a crash, never left running.
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QVERIFY2(copy->exitCode() == 0 || copy->exitCode() == 128 + SIGTERM, qPrintable(QString::number(copy->exitCode())));
        QVERIFY(share.mounted());
        const Json saved = box.settings();
        QVERIFY2(saved.contains("window_geometry"), saved.dump().c_str());
    }

    // The watchdog's expiry before the back end has even taken the file
    // (its thread busy with an open that does not answer) ends the load as
    // unreadable: nothing of the file has answered, so it is not handed
    // over again, which would open it once more on a fresh player.
    void expiry_before_the_back_end_took_the_file()
    {
        const QString file = put_clip();
        QVERIFY(open_window(QSize(640, 400)));
        const QString fifo = dir->filePath(QStringLiteral("waiting"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        w->player->setSource(QUrl::fromLocalFile(fifo));  // its open waits for a writer
        const lumora_test::SourceLog sources(w->player);
        w->load_media(file, true);
        QVERIFY(lumora_test::wait_handed_over(w.get()));
        QCOMPARE(sources.count_of(file), 1);
        w->on_load_watchdog_expired();
        QVERIFY(w->load_unplayable());
        QVERIFY2(w->placeholder_label->text().endsWith(QStringLiteral("\n") + w->t("unplayable_unreadable")),
                 qPrintable(w->placeholder_label->text()));
        QVERIFY(lumora_test::run_queued());
        QCOMPARE(sources.count_of(file), 1);
        // The open waiting on the FIFO is let go (each of its opens).
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
                return ThreadedPlayer::stuck_players() == 0 && writer < 0;
            }(),
            kWait);
    }

    // Opens that never answer hold places on their own share only: a file
    // on another file system still opens and plays, and a further file on
    // that share waits for its turn, says why, and plays once the share
    // answers.
    void opens_that_never_answer_hold_only_their_share()
    {
        using lumora_test::StallingShare;
        StallingShare share(lumora_test::kOpen);
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        const int stuck = MediaOpener::kMaxOpensPerShare;
        for (int i = 0; i <= stuck; ++i)
            QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("s%1.mp4").arg(i)));
        const QString good = put_clip();
        QVERIFY(open_window(QSize(640, 400)));
        for (int i = 0; i < stuck; ++i) {
            w->load_media(share.file_path(QStringLiteral("s%1.mp4").arg(i)), true);
            QTRY_VERIFY_WITH_TIMEOUT(share.waiting(lumora_test::kOpen) == i + 1, kWait);
        }

        w->load_media(good, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == good && w->player->playbackState() == QMediaPlayer::PlayingState
                                     && w->player->position() > 300,
                                 kWait);

        const QString last = share.file_path(QStringLiteral("s%1.mp4").arg(stuck));
        w->load_media(last, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->placeholder_label->isVisible(), kWait);
        QCOMPARE(w->placeholder_label->text(),
                 QStringLiteral("s%1.mp4\n").arg(stuck) + w->t("open_waits_for_share"));
        QVERIFY(!w->load_unplayable());
        QCOMPARE(share.waiting(lumora_test::kOpen), stuck);

        share.answer(lumora_test::kOpen);
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == last && w->player->playbackState() == QMediaPlayer::PlayingState
                                     && w->player->position() > 300,
                                 kWait);
        QVERIFY(!w->placeholder_label->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(MediaOpener::opens_under_way(), 0, kWait);
    }

    // The share of the file that plays stops answering its closes (a close
    // waits for the share's answer to its flush): the window lets go of
    // that file without waiting, whether a local file comes next or the
    // window closes for good, as Alt+F4 closes it.
    void share_that_holds_closes_holds_no_window_data()
    {
        QTest::addColumn<bool>("then_close");
        QTest::newRow("then a local file") << false;
        QTest::newRow("then the window closes") << true;
    }

    void share_that_holds_closes_holds_no_window()
    {
        QFETCH(bool, then_close);
        using lumora_test::StallingShare;
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        const lumora_test::UnmountGuard guard(share, 120000);
        QVERIFY(share.add_copy_of(clip("long_a.mp4"), QStringLiteral("playing.mp4")));
        const QString far = share.file_path(QStringLiteral("playing.mp4"));
        const QString good = put_clip();
        QVERIFY(open_window(QSize(640, 400)));
        w->load_media(far, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == far && w->player->playbackState() == QMediaPlayer::PlayingState
                                     && w->player->position() > 300,
                                 kWait);
        share.stall(lumora_test::kClose);

        QElapsedTimer timer;
        timer.start();
        if (then_close) {
            QVERIFY(w->windowHandle()->close());
            w.reset();
            QVERIFY2(timer.elapsed() < kHeldMs, qPrintable(QString::number(timer.elapsed())));
            // Its descriptors were let go all the same: their closes wait on
            // the share, not on the window.
            QTRY_VERIFY_WITH_TIMEOUT(share.waiting(lumora_test::kClose) >= 1, kWait);
            QVERIFY(share.mounted());
            return;
        }
        w->load_media(good, true);
        QVERIFY2(timer.elapsed() < kHeldMs, qPrintable(QString::number(timer.elapsed())));
        for (int round = 0; round < 3; ++round) {
            const qint64 ms = queued_call_ms(w.get());
            QVERIFY2(ms >= 0 && ms < kHeldMs, qPrintable(QString::number(ms)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == good && w->player->playbackState() == QMediaPlayer::PlayingState
                                     && w->player->position() > 300,
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting(lumora_test::kClose) >= 1, kWait);
        const qint64 ms = queued_call_ms(w.get());
        QVERIFY2(ms >= 0 && ms < kHeldMs, qPrintable(QString::number(ms)));
        QVERIFY(share.mounted());  // nothing above waited for the share to go
    }

private:
    QString put_clip()
    {
        const QString path = dir->filePath(QStringLiteral("awake.mp4"));
        QFile::copy(clip("clip_a.mp4"), path);
        return path;
    }
};

LUMORA_TEST_MAIN(HungShareTest)
#include "tst_hung_share.moc"
