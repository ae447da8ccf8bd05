// The window's player on its own thread: what is posted for one source
// never acts on another, and a file's descriptor goes with the call that
// hands it over. Quick seeks replace each other while they wait, but never
// across a stop or a new source: the calls run in the order asked, in the
// seek preview's player too.
#include "common/hung_share.h"
#include "common/test_env.h"
#include "common/window_fixture.h"
#include "core/regular_file.h"
#include "ui/player/preview_player.h"
#include "ui/player/threaded_player.h"

#include <QMediaPlayer>
#include <QScopeGuard>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using lumora_test::clip;
constexpr int kWait = lumora_test::kLoadWait;

// A FIFO nobody writes to: the back end's open of it waits until a writer
// comes, as an open on a share that does not answer.
class Fifo {
public:
    explicit Fifo(const QString &dir)
        : _path(dir + QStringLiteral("/waiting.mp4")), _gone(dir + QStringLiteral("/let-go.fifo"))
    {
        _made = ::mkfifo(QFile::encodeName(_path).constData(), 0600) == 0;
    }
    ~Fifo() { let_go(kLetGoHangMs); }
    bool made() const { return _made; }
    QUrl url() const { return QUrl::fromLocalFile(_path); }
    // Lets go of every open of the FIFO for good: its name goes first, so
    // an open still to come fails (the back end may open it more than
    // once), then a writer comes and goes until no reader is left, each
    // letting the opens waiting then go on to an empty read. A release of
    // one open is no state a test can check again: the reader it woke
    // closes at once. False only if a reader stays past `hang_ms`.
    bool let_go(int hang_ms)
    {
        if (!_made)
            return true;
        const QByteArray gone = QFile::encodeName(_gone);
        if (!_moved)
            _moved = ::rename(QFile::encodeName(_path).constData(), gone.constData()) == 0;
        if (!_moved)
            return false;
        const QDeadlineTimer hang(hang_ms);
        for (;;) {
            const int fd = ::open(gone.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return errno == ENXIO;  // no reader has it open, and none can open it now
            ::close(fd);
            if (hang.hasExpired())
                return false;
            QThread::yieldCurrentThread();
        }
    }

private:
    static constexpr int kLetGoHangMs = 10000;
    QString _path;
    QString _gone;
    bool _made = false;
    bool _moved = false;
};

constexpr int kHighNumber = 900;

// `path` opened as the window opens media, its descriptor moved to the
// lowest free number from `number` on.
OpenedMediaFile opened_at(const QString &path, int number)
{
    OpenedMediaFile file = open_media_file(path);
    if (file.fd < 0)
        return file;
    const int moved = ::fcntl(file.fd, F_DUPFD_CLOEXEC, number);
    ::close(file.fd);
    file.fd = moved;
    if (moved < 0)
        file.name.clear();
    return file;
}

// The ids of this process's threads named as the player's own.
std::set<pid_t> player_threads()
{
    std::set<pid_t> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "media player")
            found.insert(pid_t(tid.toInt()));
    }
    return found;
}

// Whether thread `tid` of this process waits in a FIFO's open for a writer
// (the kernel names the wait; where it hides the name, the system call the
// thread is in tells: an open).
bool waits_in_fifo_open(pid_t tid)
{
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(tid);
    QFile wchan(task + QStringLiteral("wchan"));
    if (wchan.open(QIODevice::ReadOnly)) {
        const QByteArray where = wchan.readAll().trimmed();
        if (where == "wait_for_partner")
            return true;
        if (!where.isEmpty() && where != "0")
            return false;
    }
    QFile syscall(task + QStringLiteral("syscall"));
    if (!syscall.open(QIODevice::ReadOnly))
        return false;
    const QByteArray call = syscall.readAll().split(' ').value(0);
#if defined(__x86_64__)
    return call == "257" || call == "2";  // openat, open
#elif defined(__aarch64__)
    return call == "56";  // openat
#else
    return false;
#endif
}

bool loaded(const ThreadedPlayer &player)
{
    const QMediaPlayer::MediaStatus status = player.mediaStatus();
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
           || status == QMediaPlayer::BufferedMedia;
}

} // namespace

class ThreadedPlayerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest"); }

    // A player stuck in a source's open is left to itself when the next
    // source comes; what was posted for the first source never runs once
    // the old player gets free, while the new source's own callback does.
    void source_taken_only_for_its_source()
    {
        QTemporaryDir dir;
        Fifo fifo(dir.path());
        QVERIFY(fifo.made());
        const int stuck_before = ThreadedPlayer::stuck_players();
        auto *player = new ThreadedPlayer;
        bool first_ran = false;
        bool second_ran = false;
        player->setSource(fifo.url());
        player->after_source_taken(this, [&] { first_ran = true; });

        MediaFileHandle good;
        QVERIFY(good.open(clip("clip_b.mp4")));
        player->setSource(good.copy());
        player->after_source_taken(this, [&] { second_ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(second_ran, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(loaded(*player), kWait);
        QCOMPARE(ThreadedPlayer::stuck_players(), stuck_before + 1);

        // The old player's open returns: it goes its way, and the call
        // posted for its source is void.
        // (The back end may open it more than once: each open is let go.)
        QVERIFY(fifo.let_go(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(ThreadedPlayer::stuck_players(), stuck_before, kWait);
        QVERIFY(lumora_test::run_queued());
        QVERIFY(!first_ran);
        delete player;
    }

    // The source's descriptor goes with the call: the file handed over is
    // the one played, even when the hand-over waits behind a busy player
    // and the window's own descriptor is closed and its number taken by
    // another file meanwhile.
    void descriptor_goes_with_the_call()
    {
        QTemporaryDir dir;
        Fifo fifo(dir.path());
        QVERIFY(fifo.made());
        const int stuck_before = ThreadedPlayer::stuck_players();
        auto *player = new ThreadedPlayer;
        player->setSource(fifo.url());  // the player is busy from now on

        // The window's descriptor gets a number no other thread of the
        // process takes meanwhile (each takes the lowest free one).
        auto a = std::make_unique<MediaFileHandle>();
        QVERIFY(a->adopt(opened_at(clip("clip_a.mp4"), kHighNumber)));  // 6 s
        QCOMPARE(a->descriptor(), kHighNumber);
        player->setSource(a->copy());
        a.reset();
        // The window's close is made off its thread: once it is, the number is free.
        QTRY_VERIFY_WITH_TIMEOUT(::fcntl(kHighNumber, F_GETFD) == -1, kWait);
        MediaFileHandle b;
        QVERIFY(b.adopt(opened_at(clip("clip_b.mp4"), kHighNumber)));  // 3 s
        QCOMPARE(b.descriptor(), kHighNumber);  // the number now names another file

        QTRY_VERIFY_WITH_TIMEOUT(loaded(*player) && player->duration() > 0, kWait);
        QVERIFY2(player->duration() > 4500, qPrintable(QString::number(player->duration())));
        // The busy player was left to itself for the file to play: it ends
        // once its open of the FIFO is let go.
        QCOMPARE(ThreadedPlayer::stuck_players(), stuck_before + 1);
        QVERIFY(fifo.let_go(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(ThreadedPlayer::stuck_players(), stuck_before, kWait);
        delete player;
    }

    // What waits for the player to have run the calls made so far runs once
    // it has; for a player stuck in one of them, as soon as it is left to
    // itself with the sink it renders into, and a fresh sink is in use.
    void after_calls_run_follows_the_calls()
    {
        QTemporaryDir dir;
        Fifo fifo(dir.path());
        QVERIFY(fifo.made());
        const int stuck_before = ThreadedPlayer::stuck_players();
        auto *player = new ThreadedPlayer;
        // The first sink goes with the player left to itself.
        auto *first_sink = new QVideoSink;
        std::unique_ptr<QVideoSink> renewed;
        player->set_sink_renewer([&renewed] {
            renewed = std::make_unique<QVideoSink>();
            return renewed.get();
        });
        player->setVideoOutput(first_sink);
        QStringList ran;
        MediaFileHandle good;
        QVERIFY(good.open(clip("clip_b.mp4")));
        player->setSource(good.copy());
        player->after_calls_run(this, [&ran] { ran << QStringLiteral("loaded"); });
        QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList{QStringLiteral("loaded")}, kWait);

        player->setSource(fifo.url());  // the player is busy from now on
        player->after_calls_run(this, [&ran] { ran << QStringLiteral("stuck"); });
        QVERIFY(lumora_test::run_queued());
        QCOMPARE(ran.size(), 1);
        MediaFileHandle next;
        QVERIFY(next.open(clip("clip_a.mp4")));
        player->setSource(next.copy());  // goes to a fresh player once this one counts as stuck
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 2, kWait);
        QCOMPARE(ran.last(), QStringLiteral("stuck"));
        QVERIFY(renewed);
        QCOMPARE(player->videoSink(), renewed.get());
        player->after_calls_run(this, [&ran] { ran << QStringLiteral("fresh"); });
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 3, kWait);
        QCOMPARE(ran.last(), QStringLiteral("fresh"));
        QTRY_VERIFY_WITH_TIMEOUT(loaded(*player), kWait);

        QVERIFY(fifo.let_go(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(ThreadedPlayer::stuck_players(), stuck_before, kWait);
        QVERIFY(player->release_video_sink(renewed.get(), kWait));
        delete player;
    }

    // A player left to itself does nothing more of what it was asked once it
    // gets free: the source that went to the fresh player is opened by that
    // player alone, not once more by the old one on its way out.
    void player_left_to_itself_opens_nothing_more()
    {
        lumora_test::StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("clip_b.mp4"), QStringLiteral("b.mp4")));
        const lumora_test::UnmountGuard guard(share, 120000);
        QTemporaryDir dir;
        Fifo fifo(dir.path());
        QVERIFY(fifo.made());
        const int stuck_before = ThreadedPlayer::stuck_players();
        const std::set<pid_t> threads_before = player_threads();
        auto *player = new ThreadedPlayer;
        player->setSource(fifo.url());  // the player is busy from now on
        // Its thread: the one player's thread not there before. A slow
        // machine may take a while to get it into the FIFO's open; until it
        // is there, it has not taken the source and is not stuck.
        pid_t old_thread = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const pid_t tid : player_threads())
                    if (!threads_before.count(tid))
                        old_thread = tid;
                return old_thread != 0;
            }(),
            kWait);
        QTRY_VERIFY_WITH_TIMEOUT(waits_in_fifo_open(old_thread), kWait);

        MediaFileHandle b;
        QVERIFY(b.open(share.file_path(QStringLiteral("b.mp4"))));
        player->setSource(b.copy());  // goes to a fresh player once this one counts as stuck
        QTRY_VERIFY_WITH_TIMEOUT(loaded(*player), kWait);
        QCOMPARE(ThreadedPlayer::stuck_players(), stuck_before + 1);
        const auto opens_from = [&share](pid_t tid) {
            int opens = 0;
            for (const lumora_test::ShareCall &call : share.calls())
                opens += call.op == "open" && call.tid == tid;
            return opens;
        };
        QCOMPARE(opens_from(old_thread), 0);

        // The old player gets free and ends: what was queued for it before
        // it was left, the new source among it, has had its turn by then.
        QVERIFY(fifo.let_go(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(ThreadedPlayer::stuck_players(), stuck_before, kWait);
        QCOMPARE(opens_from(old_thread), 0);
        QVERIFY(loaded(*player));
        delete player;
    }

    // A seek asked after a stop is made after it, however quickly the calls
    // come: the seek still waiting ahead of the stop keeps its own turn
    // instead of being sent to the later place, where the stop would then
    // undo it. The calls are asked while the player's thread is held: the
    // file is on a share that stops answering as the seek before is made.
    void seek_after_stop_is_made_after_it()
    {
        lumora_test::StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("long_a.mp4"), QStringLiteral("long.mp4")));  // 20 s
        const lumora_test::UnmountGuard guard(share, 120000);
        ThreadedPlayer player;
        MediaFileHandle file;
        QVERIFY(file.open(share.file_path(QStringLiteral("long.mp4"))));
        player.setSource(file.copy());
        QTRY_VERIFY_WITH_TIMEOUT(loaded(player) && player.isSeekable(), kWait);
        player.pause();  // a stop from here goes back to the start

        share.stall(lumora_test::kLookup);
        const auto answer = qScopeGuard([&share] { share.answer(lumora_test::kLookup); });
        player.setPosition(1000);  // the back end looks at the file in this seek, and waits
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting(lumora_test::kLookup) > 0, kWait);
        player.setPosition(5000);
        player.stop();
        player.setPosition(12000);
        share.answer(lumora_test::kLookup);

        bool ran = false;
        player.after_calls_run(this, [&ran] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, kWait);
        QCOMPARE(player.playbackState(), QMediaPlayer::StoppedState);
        QVERIFY2(qAbs(player.position() - 12000) <= 40, qPrintable(QString::number(player.position())));
    }

    // The seek preview's player, as the window's: its frames after a stop
    // and a seek are those of that seek, never those of the stop's place.
    void preview_seek_after_stop_is_made_after_it()
    {
        lumora_test::StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(clip("long_a.mp4"), QStringLiteral("long.mp4")));  // 20 s
        const lumora_test::UnmountGuard guard(share, 120000);
        PreviewPlayer preview;
        QList<qint64> shown_ms;
        connect(&preview, &PreviewPlayer::videoFrameChanged, this, [&shown_ms](const QVideoFrame &frame) {
            if (frame.isValid() && frame.startTime() >= 0)
                shown_ms << frame.startTime() / 1000;
        });
        preview.setSource(QUrl::fromLocalFile(share.file_path(QStringLiteral("long.mp4"))));
        QTRY_VERIFY_WITH_TIMEOUT(preview.mediaStatus() == QMediaPlayer::LoadedMedia && preview.isSeekable(), kWait);
        preview.pause();  // a stop from here goes back to the start

        share.stall(lumora_test::kLookup);
        const auto answer = qScopeGuard([&share] { share.answer(lumora_test::kLookup); });
        preview.setPosition(1000);  // held as the window's player is
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting(lumora_test::kLookup) > 0, kWait);
        preview.setPosition(5000);
        preview.stop();
        preview.setPosition(12000);
        preview.play();  // a player decodes the frames of its place as it plays on
        share.answer(lumora_test::kLookup);

        // Its frames are those of the seek to 12 s only, from its place on.
        QTRY_VERIFY_WITH_TIMEOUT(shown_ms.size() >= 10, kWait);
        preview.pause();
        for (const qint64 ms : shown_ms)
            QVERIFY2(ms >= 11960, qPrintable(QStringLiteral("a frame at %1 ms").arg(ms)));
    }
};

LUMORA_TEST_MAIN(ThreadedPlayerTest)
#include "tst_threaded_player.moc"
