// A new media player first waits for the sound server's answer, with a bound
// of its own longer than the time after which a player that does not answer
// counts as stuck. That wait is expected: a load made meanwhile is not left
// to a fresh player, and its file is opened once by the back end, not once
// more for each player. The server is this test's own, taking connections
// and never answering, named in PULSE_SERVER before anything of the media
// back end runs; this process makes no other window before it, so the
// server's verdict is still to come when the load is made.
#include "common/hung_share.h"
#include "common/silent_server.h"
#include "common/window_fixture.h"

#include "core/sound_server.h"
#include "ui/player/threaded_player.h"

#include <QtTest>

#include <algorithm>
#include <memory>

using namespace lumora_test;

class SoundWaitTest : public QObject, public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef Q_OS_UNIX
        const QByteArray path =
            QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("silent-sound-server")));
        _server = std::make_unique<SilentServer>(path);
        QVERIFY(_server->listening());
        qputenv("PULSE_SERVER", "unix:" + path);
#else
        QSKIP("a Unix sound server");
#endif
    }
    void cleanupTestCase() { close_all(); }

    // A load made while the first player waits for the server plays on that
    // player: none is left to itself, and the share sees the window's open
    // and the back end's open of that descriptor, nothing more.
    void load_during_the_sound_wait()
    {
#ifdef Q_OS_UNIX
        StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("long_a.mp4"), QStringLiteral("a.mp4")));
        QVERIFY(share.add_copy_of(clip("long_a.mp4"), QStringLiteral("b.mp4")));
        const UnmountGuard guard(share, 120000);
        QVERIFY(fresh_start());

        auto *window = new VideoPlayer;
        window->load_media(share.file_path(QStringLiteral("a.mp4")), true);
        QVERIFY(open_window(QSize(640, 400), window));
        int most_stuck = 0;
        const bool plays = QTest::qWaitFor(
            [&] {
                most_stuck = std::max(most_stuck, ThreadedPlayer::stuck_players());
                return sound_server::verdict_now() != sound_server::Verdict::Pending && playing()
                       && w->player->position() > 500;
            },
            kLoadWait);
        QVERIFY(plays);
        QVERIFY(w->sound_passed_over);  // the player waited out the whole bound
        QCOMPARE(most_stuck, 0);
        QCOMPARE(ThreadedPlayer::stuck_players(), 0);
        const int opens_while_waiting = share.opens();

        // The same load with the wait over opens the file at least as often.
        // It may open it more: its player first lets the playing file go, and
        // on a busy machine that, or the taking of the new file, can go past
        // the bound after which a player counts as stuck. The file then goes
        // to a fresh player, which opens it again, as it should after the
        // wait. During the wait no such bound runs.
        w->load_media(share.file_path(QStringLiteral("b.mp4")), true);
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path.endsWith(QLatin1String("b.mp4")) && playing()
                                     && w->player->position() > 500,
                                 kLoadWait);
        const int opens_after_wait = share.opens() - opens_while_waiting;
        qInfo("opens: %d during the wait, %d after it", opens_while_waiting, opens_after_wait);
        QVERIFY(opens_while_waiting <= opens_after_wait);
        close_all();
#endif
    }

private:
#ifdef Q_OS_UNIX
    std::unique_ptr<SilentServer> _server;
#endif
};

LUMORA_TEST_MAIN(SoundWaitTest)
#include "tst_sound_wait.moc"
