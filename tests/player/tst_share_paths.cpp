// Paths on a share that stops answering hold only threads of their own: a
// file from a folder whose listing never answers plays on its own and its
// playlist fills in once the listing answers; the next entry of a share that
// died while its clip played is passed over with a notice; and the window
// keeps answering and closes within a few seconds all the while.
#include "common/hung_share.h"
#include "common/window_fixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMediaPlayer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using lumora_test::clip;
using lumora_test::StallingShare;
constexpr int kWait = lumora_test::kLoadWait;
// A window held by the share cannot answer at all until the guard lets
// it go: a bound that catches that hang, not a speed (the quarter second
// the window keeps to is measured by the benches, not on a test machine).
// A busy machine delays a step by seconds (making a whole window took up to
// 6 s on a two-core machine under a load of 64 to 92): the bound lies several
// times past that, and the guards lie a minute and more past the steps.
constexpr qint64 kAnswerMs = 30000;

// How long the window's thread takes to run a call queued now.
qint64 queued_call_ms(QObject *context)
{
    QElapsedTimer timer;
    timer.start();
    bool ran = false;
    QTimer::singleShot(0, context, [&ran] { ran = true; });
    if (!QTest::qWaitFor([&ran] { return ran; }, 60000))
        return -1;
    return timer.elapsed();
}

// Waits up to `timeout_ms` for `done`, putting a queued call to the window's
// thread all the while; the longest it took to run one, or -1 when `done`
// never came.
qint64 worst_answer_until(QObject *context, const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    qint64 worst = 0;
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return -1;
        const qint64 ms = queued_call_ms(context);
        if (ms < 0)
            return -1;
        worst = std::max(worst, ms);
        QTest::qWait(20);
    }
    return worst;
}

} // namespace

class SharePathsTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(clip("clip_b.mp4")), "test clips missing: run through ctest"); }
    void init() { QVERIFY(fresh_start()); }
    void cleanup() { w.reset(); }

    void file_from_a_folder_that_does_not_list_data()
    {
        QTest::addColumn<bool>("handed_over");
        QTest::newRow("loaded") << false;
        QTest::newRow("handed over by a later start") << true;
    }
    // The file plays on its own while its folder's listing waits; the
    // playlist fills in once the listing answers.
    void file_from_a_folder_that_does_not_list()
    {
        QFETCH(bool, handed_over);
        StallingShare share(lumora_test::kListing);
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("clip_a.mp4"), QStringLiteral("a.mp4")));
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("b.mp4")));
        const lumora_test::UnmountGuard guard(share, 120000);
        QVERIFY(open_window(QSize(640, 400)));
        const QString a = share.file_path(QStringLiteral("a.mp4"));
        const QString b = share.file_path(QStringLiteral("b.mp4"));

        QElapsedTimer timer;
        timer.start();
        if (handed_over)
            w->handle_ipc_message(QStringLiteral("OPEN::") + a);
        else
            w->load_media(a, true);
        QVERIFY2(timer.elapsed() < kAnswerMs, qPrintable(QString::number(timer.elapsed())));
        // It plays, alone in the playlist, while its folder's listing waits;
        // the window answers all the while.
        const qint64 worst = worst_answer_until(
            w.get(), [&] { return playing() && w->player->position() > 300 && share.waiting(lumora_test::kListing) >= 1; },
            kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        QCOMPARE(w->media_path, a);
        QCOMPARE(w->playlist, QStringList{a});
        QCOMPARE(w->playlist_index, 0);
        QVERIFY(w->next_video_button->isHidden());

        share.answer(lumora_test::kListing);
        QTRY_COMPARE_WITH_TIMEOUT(w->playlist, (QStringList{a, b}), kWait);
        QCOMPARE(w->playlist_index, 0);
        QVERIFY(!w->next_video_button->isHidden());
        QVERIFY(playing());
        QVERIFY(share.mounted());  // nothing above waited for the share to go
    }

    // A share that stops answering while its clip plays: when the clip
    // ends, the next entry is passed over after a bound, as an unreadable
    // file is, and the window answers all the while and closes at once.
    void next_entry_on_a_share_that_died()
    {
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("a.mp4")));
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("b.mp4")));
        const lumora_test::UnmountGuard guard(share, 150000);
        QVERIFY(open_window(QSize(640, 400)));
        const QString a = share.file_path(QStringLiteral("a.mp4"));
        const QString b = share.file_path(QStringLiteral("b.mp4"));
        w->load_media(a, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 300 && w->playlist.size() == 2, kWait);
        QCOMPARE(w->playlist, (QStringList{a, b}));

        // The share stops answering, and the clip ends (as at its natural
        // end; the back end's own reads wait on the share too by now).
        share.stall(lumora_test::kEverything);
        QElapsedTimer timer;
        timer.start();
        w->handle_end_of_media();
        QVERIFY2(timer.elapsed() < kAnswerMs, qPrintable(QString::number(timer.elapsed())));
        qint64 worst = worst_answer_until(w.get(), [&] { return w->media_path == b; }, kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        QVERIFY(share.waiting(lumora_test::kLookup) >= 1);  // something asked, and waits
        worst = worst_answer_until(w.get(), [&] { return w->load_unplayable(); }, kWait);
        QVERIFY2(worst >= 0 && worst < kAnswerMs, qPrintable(QString::number(worst)));
        qInfo("passed over %lld ms after the share stopped answering", timer.elapsed());
        QCOMPARE(w->media_path, b);
        QCOMPARE(w->playlist, (QStringList{a, b}));
        QCOMPARE(w->playlist_index, 1);
        QVERIFY2(w->placeholder_label->text().endsWith(QStringLiteral("\n") + w->t("unplayable_unreadable")),
                 qPrintable(w->placeholder_label->text()));
        QVERIFY(!playing());

        // Asked again (Play on the notice), it is passed over again, and
        // no more threads than the share's own few wait on it.
        const QString file_system = PathWorker::file_system_of(b);
        QCOMPARE(file_system, share.path());
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, centre_of(w->play_button));
            QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable() && w->_path_wait.job == 0, kWait);
        }
        const int threads = PathWorker::threads_under_way(file_system);
        QVERIFY2(threads >= 1 && threads <= PathWorker::kThreadsPerFileSystem, qPrintable(QString::number(threads)));
        const qint64 ms = queued_call_ms(w.get());
        QVERIFY2(ms >= 0 && ms < kAnswerMs, qPrintable(QString::number(ms)));

        // The window closes, and lets go of everything, without waiting for
        // the share.
        timer.restart();
        w->quit_application();
        w.reset();
        QVERIFY2(timer.elapsed() < kAnswerMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(share.mounted());
    }
};

LUMORA_TEST_MAIN(SharePathsTest)
#include "tst_share_paths.moc"
