// How the sink's frames reach the video surface from the sink's own thread:
// clear() keeps every frame of the picture before it away, a delivery
// already on its way included; a resume's hold keeps back the frames
// before the saved place; a seek keeps away the frames of the places it
// leaves, and only those; and a surface that goes while frames come (from
// its thread, or from a player still playing into it) is gone safely.
#include "common/test_env.h"
#include "ui/widgets/seek_progress.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QMediaPlayer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A solid frame that starts `start_ms` into its file (none when negative).
QVideoFrame solid_frame(QColor color, qint64 start_ms = -1)
{
    QImage image(QSize(64, 48), QImage::Format_ARGB32);  // BGRA in memory
    image.fill(color);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width() * 4));
    frame.unmap();
    if (start_ms >= 0)
        frame.setStartTime(start_ms * 1000);
    return frame;
}

// Sets `frame` on the sink from a thread of its own, as the back end's
// renderer does: it goes through the surface's mailbox.
void send_from_another_thread(QVideoSink *sink, const QVideoFrame &frame)
{
    std::unique_ptr<QThread> sender(QThread::create([sink, frame] { sink->setVideoFrame(frame); }));
    sender->start();
    QVERIFY(sender->wait(30000));
}

QColor centre(QWidget &widget)
{
    QImage out(widget.size(), QImage::Format_ARGB32);
    out.fill(Qt::magenta);
    widget.render(&out);
    return out.pixelColor(widget.width() / 2, widget.height() / 2);
}

// Runs the event loop until everything queued so far has run.
bool run_queued()
{
    bool ran = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&ran] { ran = true; });
    return QTest::qWaitFor([&ran] { return ran; }, 30000);
}

bool near(QColor a, QColor b, int tolerance = 12)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class VideoSurfaceDeliveryTest : public QObject {
    Q_OBJECT
private slots:
    void clear_keeps_the_file_before_away_data();
    void clear_keeps_the_file_before_away();
    void clear_waits_for_the_player_to_let_go();
    void resume_hold_data();
    void resume_hold();
    void seek_leaves_places_data();
    void seek_leaves_places();
    void gone_while_frames_come();
    void gone_while_a_player_plays_into_it();
};

void VideoSurfaceDeliveryTest::clear_keeps_the_file_before_away_data()
{
    QTest::addColumn<bool>("frame_waiting");
    // As the player's frames come: one is mostly waiting, or on its way.
    QTest::newRow("as they come") << false;
    // A frame of the file put in the mailbox right before clear(), so the
    // case does not hang on the timing of the back end's last frame.
    QTest::newRow("a frame waiting") << true;
}

// What the window does to load a file that was not handed over early, after
// a click and a settings write held its thread: stop the player, let its
// source go and clear the surface. No frame of the file before comes back.
void VideoSurfaceDeliveryTest::clear_keeps_the_file_before_away()
{
    QFETCH(bool, frame_waiting);
    const QString clip = QDir(lumora_test::media_dir()).filePath(QStringLiteral("clip_a.mp4"));
    if (!QFile::exists(clip))
        QSKIP("test clips missing: run through ctest");

    VideoSurfaceWidget surface(0);
    surface.resize(320, 240);
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    QMediaPlayer player;
    QAudioOutput audio;
    audio.setMuted(true);
    player.setAudioOutput(&audio);
    player.setVideoOutput(surface.video_sink());
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(surface.painted_frames() >= 5, 30000);

    // The window's thread is held without handling any event, while the
    // sink's thread goes on taking frames.
    QThread::msleep(40);
    player.stop();
    player.setSource(QUrl());
    if (frame_waiting)
        send_from_another_thread(surface.video_sink(), solid_frame(Qt::white));
    surface.clear();
    QVERIFY(!surface.holds_frame());

    // Nothing is to come. A delivery already posted runs before a call
    // queued now, so once that call has run none is left on its way; the
    // event loop then runs a while more for anything later.
    bool marker = false;
    QMetaObject::invokeMethod(&surface, [&marker] { marker = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(marker);
    QVERIFY2(!surface.holds_frame(), "a frame posted before the clear was shown");
    QTest::qWait(200);
    QVERIFY2(!surface.holds_frame(), "a frame of the stopped file came back");
    QCOMPARE(centre(surface), QColor(Qt::black));

    // The frames of what comes next show as usual, once the frames the
    // sink's thread had in hand at the clear have gone by.
    QTRY_VERIFY(surface.takes_frames());
    send_from_another_thread(surface.video_sink(), solid_frame(Qt::green));
    QTRY_VERIFY_WITH_TIMEOUT(near(centre(surface), Qt::green), 10000);
    player.setVideoOutput(static_cast<QObject *>(nullptr));
}

// The player lets its source go on a thread of its own, after the surface
// was cleared: the frames that source still renders meanwhile, and the one
// the sink's thread has in hand as it lets go, are never painted; a second
// clear (the next file's load) is not undone by the answer to the first;
// and once the player has let go, the next source's frames show.
void VideoSurfaceDeliveryTest::clear_waits_for_the_player_to_let_go()
{
    VideoSurfaceWidget surface(0);
    surface.resize(160, 90);
    QVideoSink *sink = surface.video_sink();
    // The player's answers, held back until the test gives them.
    std::vector<std::function<void()>> let_go;
    surface.set_release_check(
        [&let_go](QObject *, std::function<void()> done) { let_go.push_back(std::move(done)); });
    // As the back end's renderer hands a frame over: from the sink's thread.
    const auto render = [sink](QColor color) {
        QMetaObject::invokeMethod(
            sink, [sink, frame = solid_frame(color)] { sink->setVideoFrame(frame); },
            Qt::BlockingQueuedConnection);
    };
    const auto nothing_painted = [&surface] {
        return run_queued() && !surface.holds_frame() && centre(surface) == QColor(Qt::black);
    };
    render(Qt::red);
    QTRY_VERIFY(near(centre(surface), Qt::red));

    surface.clear();
    QCOMPARE(let_go.size(), size_t(1));
    for (int i = 0; i < 3; ++i)
        render(Qt::red);
    QVERIFY2(nothing_painted(), "a frame of the source let go was painted before the player let it go");

    // The next file's load clears again before the first answer comes.
    surface.clear();
    let_go.at(0)();
    QVERIFY(run_queued());
    render(Qt::red);
    QVERIFY2(nothing_painted(), "the answer to an earlier clear let the source of a later one through");

    // The player lets go while the sink's thread still has the source's last
    // frame in hand: it is dropped, not painted.
    QSemaphore in_hand;
    QMetaObject::invokeMethod(sink, [&in_hand] { in_hand.acquire(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        sink, [sink, frame = solid_frame(Qt::red)] { sink->setVideoFrame(frame); }, Qt::QueuedConnection);
    let_go.at(1)();
    in_hand.release();
    QTRY_VERIFY(surface.takes_frames());
    QVERIFY2(nothing_painted(), "the frame in the sink's hands as the player let go was painted");

    render(Qt::green);
    QTRY_VERIFY(near(centre(surface), Qt::green));
}

void VideoSurfaceDeliveryTest::resume_hold_data()
{
    // Steps, one by one: hN holds the frames before N ms; fN sends a frame
    // starting at N ms from the sink's side and lets it be delivered; FN
    // sends it without delivering; u sends a frame without a time; e ends
    // the hold; c clears; oN says the file's frames start N ms ahead of
    // their places, o? that this is not known; sN sends a seek to N ms that
    // the hold follows, and l says the latest such seek has landed.
    QTest::addColumn<QString>("steps");
    // The frames shown, in order (ms; u for the frame without a time).
    QTest::addColumn<QString>("shown");
    QTest::newRow("before the place: kept back") << "h12000 f0 f40 f80 f12000 f12040" << "12000 12040";
    QTest::newRow("just before the place: shown") << "h12000 f0 f11600 f11640" << "11600 11640";
    QTest::newRow("ends at the place: earlier ones show again") << "h12000 f12000 f0" << "12000 0";
    QTest::newRow("waiting as the hold begins: kept back") << "F0 h12000 f12000" << "12000";
    QTest::newRow("ended: the latest kept back shows") << "h12000 f0 f40 e f80" << "40 80";
    QTest::newRow("ended with nothing kept back") << "h12000 e f0" << "0";
    QTest::newRow("cleared: nothing kept back, no hold") << "h12000 f0 c e f40" << "40";
    QTest::newRow("moved nearer, as for a place past the end") << "h60000 f0 f4000 h5500 f5480" << "5480";
    // The seek landed a little short of its target: the hold moves to where
    // it landed, and the frame kept back there shows.
    QTest::newRow("moved to a frame kept back: it shows") << "h12000 f0 f11400 h11600 f11440" << "11400 11440";
    QTest::newRow("moved, the beginning still kept back") << "h12000 f0 h11600 f11600" << "11600";
    // Frames whose times run ahead of their places (an edit list) or behind
    // them (streams that start late): the place is the time less the offset.
    QTest::newRow("frames ahead of their places") << "o4000 h12000 f4000 f8000 f16000" << "16000";
    QTest::newRow("frames behind their places") << "o-10000 h12000 f0 f1000 f2000" << "2000";
    // Until the offset is known, no frame with a time shows; once it is, the
    // frame kept back shows if it is at the place.
    QTest::newRow("offset not known yet: kept back") << "o? h12000 f16000 f16040" << "";
    QTest::newRow("offset told: the frame at the place shows") << "o? h12000 f16000 o4000 f16040" << "16000 16040";
    QTest::newRow("offset told: one before the place still waits") << "o? h12000 f4000 o4000 f16000" << "16000";
    // While the offset is not known, a seek that has landed tells it: the
    // first frame after the landing goes on from the seek's first frame,
    // whose time less the seek's place is the offset.
    QTest::newRow("landed: the next frame tells the offset") << "o? h12000 s12000 f0 f16000 f16040 l f16080" << "16080";
    QTest::newRow("not landed: kept back") << "o? h12000 s12000 f0 f16000 f16040 f16080" << "";
    QTest::newRow("landed: told by the next frame only") << "o? h12000 s12000 f16000 l" << "";
    QTest::newRow("the offset it told judges the frames") << "o? h12000 s12000 f16000 l f16040 h13500 f16800 f17000" << "16040 17000";
    // Paused, the player shows the place's frame again when sent there
    // again: it goes on from the seek's frame, a millisecond later.
    QTest::newRow("landed paused: the frame shown again") << "o? h12000 s12000 f0 f16000 l f16001" << "16001";
    // Frames the player was still handing over as the seek came go on from
    // those before it: they are not the seek's.
    QTest::newRow("frames handed over as the seek came") << "o? h12000 f0 s12000 f40 f80 f16000 l f16040" << "16040";
    // The file's first frame may come after the seek was sent, the seek's
    // own after it.
    QTest::newRow("first frame after the seek was sent") << "o? h12000 s12000 f0 l f16000" << "16000";
    QTest::newRow("sent again to the same place") << "o? h12000 s12000 f0 f16000 s12000 l f16040" << "16040";
    QTest::newRow("sent again elsewhere: its own frames tell") << "o? h12000 s12000 f16000 s13000 f0 f17000 l f17040" << "17040";
    // A seek that landed where the player stood: its frames go on from
    // those shown before it was sent, and pass.
    QTest::newRow("landed where the player stood") << "o? h12000 f11000 s12000 f11040 l f11080" << "11080";
    // The container's word, when it comes, is the offset.
    QTest::newRow("offset told before the landing") << "o? h12000 s12000 f16000 o5000 l f16040 f16500" << "16500";
    QTest::newRow("no seek: kept back") << "o? h12000 f0 f16000 f16040" << "";
    QTest::newRow("a frame without a time shows") << "h12000 f0 u" << "u";
    QTest::newRow("no hold") << "f0 f40" << "0 40";
    // A place of any size: the frames before it are kept back, none shown
    // at once for a place whose time in microseconds would not fit.
    QTest::newRow("the largest place") << "h9223372036854775807 f0 f40 e" << "40";
    QTest::newRow("just past what microseconds hold") << "h9223372036855276 f0 f40 e" << "40";
    QTest::newRow("the earliest place") << "h-9223372036854775808 f0 f40" << "0 40";
}

// The hold a resume puts on the surface, frame by frame.
void VideoSurfaceDeliveryTest::resume_hold()
{
    QFETCH(QString, steps);
    QFETCH(QString, shown);
    // Never shown in a window of its own: each frame delivered is converted.
    VideoSurfaceWidget surface(0);
    surface.resize(160, 90);
    QVideoSink *sink = surface.video_sink();
    QStringList seen;
    qint64 converted = 0;
    quint64 seek = 0;
    const auto note_shown = [&] {
        if (surface.converted_frames() == converted)
            return;
        converted = surface.converted_frames();
        const qint64 start = surface.image_start_us();
        seen << (start < 0 ? QStringLiteral("u") : QString::number(start / 1000));
    };
    for (const QString &step : steps.split(QLatin1Char(' '))) {
        const qint64 ms = step.mid(1).toLongLong();
        switch (step.at(0).toLatin1()) {
        case 'h': surface.hold_frames_before(ms); break;
        case 'f':
        case 'F': send_from_another_thread(sink, solid_frame(Qt::white, ms)); break;
        case 'u': send_from_another_thread(sink, solid_frame(Qt::white)); break;
        case 'e': surface.end_frame_hold(); break;
        case 'o':
            surface.set_frame_offset(step == QLatin1String("o?") ? std::nullopt : std::optional<qint64>(ms * 1000));
            break;
        case 's': seek = surface.hold_follows_seek(ms); break;
        case 'l': surface.hold_seek_landed(seek); break;
        case 'c':
            surface.clear();
            // Frames are taken again once those the sink's thread had in
            // hand at the clear have gone by.
            QTRY_VERIFY(surface.takes_frames());
            break;
        default: QFAIL(qPrintable(step));
        }
        if (step.at(0) != QLatin1Char('F'))
            QCoreApplication::processEvents();
        note_shown();
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), shown);
}

void VideoSurfaceDeliveryTest::seek_leaves_places_data()
{
    // Steps, one by one: aN the window asks the seek numbered N (it tells
    // the surface right after asking the player), aN:P to the place P ms
    // (the frames' offset is 0 here); bN the player's thread
    // begins seek N, mN has made it; tN its answer that it has run N
    // reaches the window; fN sends a frame starting at N ms from the sink's
    // side and lets it be delivered, FN sends it without delivering.
    QTest::addColumn<QString>("steps");
    // The frames shown, in order (ms).
    QTest::addColumn<QString>("shown");
    QTest::newRow("no seek") << "f0 f40" << "0 40";
    QTest::newRow("in flight as the seek is asked: dropped") << "F0 a1 b1 m1 t1 f5000" << "5000";
    QTest::newRow("while the seek is made: shown once made") << "a1 b1 f5000 m1 t1" << "5000";
    QTest::newRow("while the seek is made: the latest shows") << "a1 b1 F5000 F5040 m1 t1" << "5040";
    QTest::newRow("once made: shown at once") << "a1 b1 m1 f5000 t1" << "5000";
    // The player's thread may begin the seek, and render, before the
    // window has told the surface of it.
    QTest::newRow("rendered before the seek is told: kept") << "b1 F5000 a1 m1 t1" << "5000";
    QTest::newRow("rendered before the seek is told, made meanwhile") << "b1 m1 F5000 a1 t1" << "5000";
    QTest::newRow("rendered before the seek is told: a later one shows") << "b1 F5000 a1 f5040 m1 t1" << "5040";
    // Quick seeks: the picture of an earlier seek shows a place left.
    QTest::newRow("an earlier seek's picture: dropped") << "a1 b1 m1 F5000 a2 b2 m2 t1 t2 f9000" << "9000";
    // A seek that replaced the one before it while that one waited: the
    // player begins it under its own number before the window tells it.
    QTest::newRow("replaced seek: the picture of the one made is kept") << "a1 b2 F9000 a2 m2 t1 t2" << "9000";
    // The back end renders what it has in hand until its flush reaches the
    // sink, after it began the seek: with the seek's place told, such a
    // frame no longer shows for a moment when the seek is made, before the
    // picture of its place.
    QTest::newRow("told place: the frame at it shows once made") << "a1:5020 b1 F5000 m1 t1" << "5000";
    QTest::newRow("told place: a frame in flight from behind is dropped") << "a1:15800 b1 F3383 m1 t1 f15800" << "15800";
    QTest::newRow("told place: a frame in flight from ahead is dropped") << "a1:3300 b1 F13383 m1 t1 f3300" << "3300";
    QTest::newRow("told place: in flight, then the place's") << "a1:15800 b1 F3383 F15800 m1 t1" << "15800";
    QTest::newRow("told place: before the seek is told") << "b1 F3383 a1:15800 m1 t1 f15800" << "15800";
    QTest::newRow("told place: before the seek is told, of its place") << "b1 F15800 a1:15800 m1 t1" << "15800";
    QTest::newRow("told places: a replaced seek's picture judged by the seek made")
        << "a1:5000 b2 F9000 a2:9000 m2 t1 t2" << "9000";
    QTest::newRow("told places: a frame of the replaced seek's place is dropped")
        << "a1:5000 b2 F5000 a2:9000 m2 t1 t2 f9000" << "9000";
}

// What a seek keeps away, as the player's thread gets on with it.
void VideoSurfaceDeliveryTest::seek_leaves_places()
{
    QFETCH(QString, steps);
    QFETCH(QString, shown);
    VideoSurfaceWidget surface(0);
    surface.resize(160, 90);
    QVideoSink *sink = surface.video_sink();
    const auto progress = std::make_shared<SeekProgress>();
    surface.follow_seeks(progress);
    QStringList seen;
    qint64 converted = 0;
    const auto note_shown = [&] {
        if (surface.converted_frames() == converted)
            return;
        converted = surface.converted_frames();
        seen << QString::number(surface.image_start_us() / 1000);
    };
    for (const QString &step : steps.split(QLatin1Char(' '))) {
        const qint64 n = step.mid(1).toLongLong();
        switch (step.at(0).toLatin1()) {
        case 'a': {
            // aN:P tells the seek's place P (ms) with it.
            const int colon = step.indexOf(QLatin1Char(':'));
            if (colon < 0)
                surface.seek_to(quint64(n));
            else
                surface.seek_to(step.mid(1, colon - 1).toULongLong(), step.mid(colon + 1).toLongLong());
            break;
        }
        case 'b': progress->begun = quint64(n); break;
        case 'm': progress->made = quint64(n); break;
        case 't': surface.seek_made(quint64(n)); break;
        case 'f':
        case 'F': send_from_another_thread(sink, solid_frame(Qt::white, n)); break;
        default: QFAIL(qPrintable(step));
        }
        if (step.at(0) != QLatin1Char('F'))
            QCoreApplication::processEvents();
        note_shown();
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), shown);
}

// The surface goes while the sink's thread still hands it frames: the
// frames stop at its mailbox, and nothing reaches the surface gone.
void VideoSurfaceDeliveryTest::gone_while_frames_come()
{
    for (int round = 0; round < 20; ++round) {
        auto surface = std::make_unique<VideoSurfaceWidget>(0);
        surface->resize(160, 90);
        QVideoSink *sink = surface->video_sink();
        QAtomicInt go_on(1);
        // Sends from the sink's own thread, as the back end's renderer does.
        QMetaObject::invokeMethod(
            sink,
            [sink, &go_on] {
                const QVideoFrame frame = solid_frame(Qt::white, 0);
                for (int i = 0; i < 200 && go_on.loadRelaxed(); ++i)
                    sink->setVideoFrame(frame);
            },
            Qt::QueuedConnection);
        QThread::msleep(round % 4);
        surface.reset();
        go_on.storeRelaxed(0);
        QCoreApplication::processEvents();
    }
}

// The surface goes while its player still plays into its sink, nobody
// having handed the player another output first. The player
// lets the sink go while the sink's thread still serves its renderer (were
// that thread stopped first, each of the renderer's requests would wait out
// its time limit, holding the window's thread), plays on without it, and
// nothing reaches the sink or the surface gone.
void VideoSurfaceDeliveryTest::gone_while_a_player_plays_into_it()
{
    const QString clip = QDir(lumora_test::media_dir()).filePath(QStringLiteral("long_a.mp4"));
    if (!QFile::exists(clip))
        QSKIP("test clips missing: run through ctest");

    QMediaPlayer player;
    QAudioOutput audio;
    audio.setMuted(true);
    player.setAudioOutput(&audio);
    auto surface = std::make_unique<VideoSurfaceWidget>(0);
    surface->resize(320, 240);
    surface->show();
    QVERIFY(QTest::qWaitForWindowExposed(surface.get()));
    surface->set_player(&player);
    player.setVideoOutput(surface->video_sink());
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(surface->painted_frames() >= 5, 30000);

    QThread *sink_thread = surface->video_sink()->thread();
    int let_go = 0;
    bool serving_when_let_go = false;
    connect(
        &player, &QMediaPlayer::videoOutputChanged, &player,
        [&] {
            ++let_go;
            serving_when_let_go = sink_thread->isRunning();
        },
        Qt::DirectConnection);
    surface.reset();
    QCOMPARE(let_go, 1);
    QVERIFY2(serving_when_let_go, "the sink's thread stopped before the player let the sink go");
    QCOMPARE(player.videoSink(), static_cast<QVideoSink *>(nullptr));
    QCOMPARE(player.videoOutput(), static_cast<QObject *>(nullptr));
    // The player plays on, into no sink, and stops as usual.
    const qint64 at = player.position();
    QTRY_VERIFY_WITH_TIMEOUT(player.position() >= at + 1000, 30000);
    QCOMPARE(player.playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(player.error(), QMediaPlayer::NoError);
    player.stop();
    player.setSource(QUrl());
}

LUMORA_TEST_MAIN(VideoSurfaceDeliveryTest)
#include "tst_video_surface_delivery.moc"
