// How quickly the picture follows quick seeks, in the real window and in the
// reference player, on files whose key frames lie far apart:
//   bench_seeks keys CLIP playing|paused N GAP_MS START_MS
//        from START_MS into the clip (played up to it, or paused there), N
//        Right presses GAP_MS apart, sent through the platform window as the
//        desktop's key repeat sends them. Prints the time from the last
//        press to the first painted picture of the place last asked for (a
//        frame whose time, less the file's frame offset, is at that place),
//        and the pictures of places already left behind painted after it.
//   bench_seeks preview CLIP MOVE_MS
//        while playing, the pointer rests on the position slider at 50%,
//        then moves steadily to 90% over MOVE_MS and rests there. Prints the
//        time from its rest to the seek preview's picture of the resting place.
//   bench_seeks mpv CLIP playing|paused exact|keyframes N GAP_MS WIDTH HEIGHT START_MS
//        the reference player (mpv) on the same clip, start place and window
//        size, sent N relative seeks of 10 s through its JSON IPC. Prints the
//        time from the last seek command to its playback-restart event: mpv
//        sends it only once the first frame after the seek is on the screen,
//        the moment our first painted picture of the place marks.
//   bench_seeks all CLIP1080 CLIP2160
//        runs the others, each in its own process with private settings and
//        a bound on every wait, and prints medians (min-max) over the pairs.
// Run by bench/run-seeks.sh on a Release build. BENCH_PAIRS (3), BENCH_SEEKS
// (20), BENCH_SEEK_GAP_MS (50), BENCH_START_MS (5000), BENCH_MOVE_MS (3000),
// BENCH_ONLY=1080p or 2160p; BENCH_VERBOSE=1 echoes what each run saw.
#include "app/ipc.h"
#include "core/heap.h"
#include "core/media_container.h"
#include "core/settings.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMediaPlayer>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

// The window's size, and the reference player's.
constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 620;
// The bounds of the waits: each lies far past what a slow run takes, so
// that only a hang reaches it.
constexpr int kReadyBoundMs = 60000;  // a clip loaded and showing
// The last place's picture: near a minute at 2160p when every place asked
// for is decoded in turn.
constexpr int kPictureBoundMs = 180000;
constexpr int kMpvBoundMs = 120000;  // the reference player settled after its seeks
// A place's picture: an exact seek lands on the frame that covers its
// target, a frame (40 ms) or less before it. An earlier place lies at least
// one seek step (10 s) or one pointer step back.
constexpr qint64 kPlaceSlackMs = 250;
constexpr qint64 kPreviewSlackBeforeMs = 100;
constexpr qint64 kPreviewSlackAfterMs = 1000;  // as the window judges a preview frame
// After the place's picture, pictures still painted of places left behind
// are watched for this long.
constexpr int kAfterWatchMs = 2000;

QElapsedTimer run_clock;
double now_ms() { return run_clock.nsecsElapsed() / 1e6; }

int env_int(const char *name, int fallback)
{
    return qEnvironmentVariableIsSet(name) ? std::max(1, qEnvironmentVariableIntValue(name)) : fallback;
}

// Waits in the event loop until `done` holds or `ms` have passed.
bool wait_for(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

void result(const QString &line)
{
    std::printf("RESULT %s\n", qPrintable(line));
    std::fflush(stdout);
}

void detail(const QString &line)
{
    std::printf("DETAIL %s\n", qPrintable(line));
    std::fflush(stdout);
}

// Every picture the surface paints, with when: seen just before it paints
// its image, the frame's start time (µs) when it changes.
class PaintedPictures : public QObject {
public:
    struct Picture {
        double at_ms;
        qint64 start_us;
    };
    explicit PaintedPictures(VideoSurfaceWidget *surface) : _surface(surface) { surface->installEventFilter(this); }
    std::vector<Picture> pictures;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _surface && event->type() == QEvent::Paint && _surface->holds_frame()) {
            const qint64 start_us = _surface->image_start_us();
            if (pictures.empty() || pictures.back().start_us != start_us)
                pictures.push_back({now_ms(), start_us});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    VideoSurfaceWidget *_surface;
};

std::unique_ptr<VideoPlayer> open_window()
{
    auto window = std::make_unique<VideoPlayer>();
    window->_ipc_server = setup_ipc_server(window.get(), QStringLiteral("LumoraSeeksBench.%1").arg(getpid()), true);
    window->resize(kWindowWidth, kWindowHeight);
    window->show();
    window->activateWindow();
    // The window's shortcuts answer only in the active window; without a
    // window manager the window still takes the input focus it asks for.
    if (!QTest::qWaitForWindowActive(window.get(), 5000))
        detail(QStringLiteral("the window did not become active"));
    return window;
}

// The place in the file (ms) of a frame with the back end's time `start_us`;
// -1 when the frame has no time or the file's offset is not known yet.
qint64 place_of(const VideoPlayer &w, qint64 start_us)
{
    if (start_us < 0 || !w.picture_facts)
        return -1;
    return (start_us - w.picture_facts->frame_offset_us) / 1000;
}

QString state_text(const VideoPlayer &w)
{
    return QStringLiteral("state %1 status %2 position %3 ms")
        .arg(int(w.player->playbackState()))
        .arg(int(w.player->mediaStatus()))
        .arg(w.player->position());
}

// A clip loaded and showing the place `start_ms`: played up to it, or
// paused there after a seek from the start.
bool wait_until_showing(VideoPlayer &w, const PaintedPictures &painted, bool playing, qint64 start_ms)
{
    const auto painted_place = [&] { return painted.pictures.empty() ? -1 : place_of(w, painted.pictures.back().start_us); };
    const auto loaded = [&] { return !w.awaiting_ready && w.picture_facts && w.duration > 0 && painted_place() >= 0; };
    if (playing) {
        if (!wait_for([&] { return loaded() && w.player->playbackState() == QMediaPlayer::PlayingState && painted_place() >= start_ms; },
                      kReadyBoundMs))
            return false;
    } else {
        if (!wait_for([&] { return loaded() && w.player->playbackState() == QMediaPlayer::PausedState; }, kReadyBoundMs))
            return false;
        QTest::qWait(300);
        w.seek_by_seconds(double(start_ms) / 1000.0);
        if (!wait_for([&] { return std::abs(painted_place() - start_ms) <= kPlaceSlackMs; }, kReadyBoundMs))
            return false;
    }
    QTest::qWait(300);
    return true;
}

// --- N quick Right presses ---------------------------------------------------

int run_keys(int argc, char **argv, const QString &clip, bool playing, int presses, int gap_ms, qint64 start_ms)
{
    QApplication app(argc, argv);
    run_clock.start();
    auto window = open_window();
    VideoPlayer &w = *window;
    PaintedPictures painted(w.video_widget);
    w.load_media(clip, playing);
    if (!wait_until_showing(w, painted, playing, start_ms)) {
        result(QStringLiteral("hang ready"));
        detail(QStringLiteral("the clip did not show within %1 s: %2").arg(kReadyBoundMs / 1000).arg(state_text(w)));
        std::_Exit(0);
    }

    // The places asked for: where it stood, then each press's target (the
    // time the window shows at once).
    std::vector<qint64> places{w.player->position()};
    double first_press_ms = 0, last_press_ms = 0;
    int sent = 0;
    QWindow *handle = w.windowHandle();
    // The window's thread answering meanwhile: the longest wait between the
    // ticks of a 10 ms timer, from the first press on.
    double last_tick_ms = 0, longest_stall_ms = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        const double at = now_ms();
        longest_stall_ms = std::max(longest_stall_ms, at - last_tick_ms);
        last_tick_ms = at;
    });
    QTimer presser;
    presser.setTimerType(Qt::PreciseTimer);
    presser.setInterval(gap_ms);
    QObject::connect(&presser, &QTimer::timeout, &app, [&] {
        const double at = now_ms();
        if (sent == 0) {
            first_press_ms = at;
            last_tick_ms = at;
            ticker.start(10);
        }
        last_press_ms = at;
        QTest::keyClick(handle, Qt::Key_Right);
        places.push_back(w.player->position());
        if (++sent == presses)
            presser.stop();
    });
    presser.start();
    if (!wait_for([&] { return sent == presses; }, presses * gap_ms * 20 + 10000)) {
        result(QStringLiteral("hang presses"));
        std::_Exit(0);
    }
    const qint64 target = places.back();
    const std::size_t first_after = std::size_t(std::lower_bound(painted.pictures.begin(), painted.pictures.end(), last_press_ms,
                                                                 [](const PaintedPictures::Picture &p, double t) { return p.at_ms < t; })
                                                - painted.pictures.begin());
    if (target - places.front() < qint64(presses - 1) * 10000 - 2000)
        detail(QStringLiteral("the presses moved the time from %1 to %2 ms only").arg(places.front()).arg(target));

    // The place's picture: at the target, or played on from it.
    const auto is_place = [&](const PaintedPictures::Picture &p) {
        const qint64 place = place_of(w, p.start_us);
        const qint64 played = playing ? qint64(p.at_ms - last_press_ms) : 0;
        return place >= target - kPlaceSlackMs && place <= target + 2000 + played;
    };
    std::optional<double> found_ms;
    const auto look = [&] {
        for (std::size_t i = first_after; !found_ms && i < painted.pictures.size(); ++i)
            if (is_place(painted.pictures[i]))
                found_ms = painted.pictures[i].at_ms;
        return found_ms.has_value();
    };
    const bool found = wait_for(look, kPictureBoundMs);
    ticker.stop();
    if (found)
        QTest::qWait(kAfterWatchMs);

    // Pictures of places left behind (before the target), painted after the
    // last press: which of the earlier places each belongs to.
    int stale = 0, stale_after_place = 0, without_time = 0;
    double last_stale_ms = -1;
    std::set<std::size_t> stale_places;
    for (std::size_t i = first_after; i < painted.pictures.size(); ++i) {
        const auto &p = painted.pictures[i];
        const qint64 place = place_of(w, p.start_us);
        if (place < 0) {
            ++without_time;
            continue;
        }
        if (place >= target - kPlaceSlackMs)
            continue;
        ++stale;
        last_stale_ms = p.at_ms - last_press_ms;
        if (found_ms && p.at_ms > *found_ms)
            ++stale_after_place;
        std::size_t which = 0;
        for (std::size_t k = 0; k + 1 < places.size(); ++k)
            if (places[k] <= place + kPlaceSlackMs)
                which = k;
        stale_places.insert(which);
    }
    int painted_while_pressing = 0;
    for (const auto &p : painted.pictures)
        painted_while_pressing += p.at_ms >= first_press_ms && p.at_ms < last_press_ms ? 1 : 0;
    // ok|hang, ms to the place's picture (-1: none), stale pictures, earlier
    // places they showed, the last one's time after the press (ms), stale
    // pictures after the place's, the target, the presses' span, pictures
    // painted while pressing, pictures without a time, the window's longest
    // stall from the first press to the place's picture
    result(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11")
               .arg(found ? "ok" : "hang")
               .arg(found ? *found_ms - last_press_ms : -1.0, 0, 'f', 0)
               .arg(stale)
               .arg(stale_places.size())
               .arg(last_stale_ms, 0, 'f', 0)
               .arg(stale_after_place)
               .arg(target)
               .arg(last_press_ms - first_press_ms, 0, 'f', 0)
               .arg(painted_while_pressing)
               .arg(without_time)
               .arg(longest_stall_ms, 0, 'f', 0));
    QStringList seen;
    for (std::size_t i = first_after; i < painted.pictures.size() && seen.size() < 60; ++i)
        seen << QStringLiteral("%1@%2").arg(place_of(w, painted.pictures[i].start_us)).arg(painted.pictures[i].at_ms - last_press_ms, 0, 'f', 0);
    detail(QStringLiteral("target %1 ms from %2 ms; %3; painted after the last press (place ms @ ms after): %4")
               .arg(target).arg(places.front()).arg(state_text(w)).arg(seen.join(QLatin1Char(' '))));
    // The window's own teardown is left out of the figures.
    std::_Exit(0);
}

// --- the seek preview -----------------------------------------------------------

int run_preview(int argc, char **argv, const QString &clip, int move_ms)
{
    QApplication app(argc, argv);
    run_clock.start();
    auto window = open_window();
    VideoPlayer &w = *window;
    PaintedPictures painted(w.video_widget);
    w.load_media(clip, true);
    if (!w.show_seek_preview) {
        result(QStringLiteral("hang off"));
        detail(QStringLiteral("the seek preview is off in the settings"));
        std::_Exit(0);
    }
    if (!wait_until_showing(w, painted, true, 1000)) {
        result(QStringLiteral("hang ready"));
        detail(QStringLiteral("the clip did not show within %1 s: %2").arg(kReadyBoundMs / 1000).arg(state_text(w)));
        std::_Exit(0);
    }
    QWindow *handle = w.windowHandle();
    const auto slider_point = [&](double fraction) {
        QSlider *slider = w.position_slider;
        return slider->mapTo(&w, QPoint(int(slider->width() * fraction), slider->height() / 2));
    };
    // Every picture the preview shows, with when and for which target.
    struct Shown {
        double at_ms;
        qint64 place;
    };
    std::vector<Shown> shown;
    const auto note_picture = [&] {
        if (!w.seek_preview_label->isVisible() || w.preview_image.isNull())
            return;
        const qint64 place = place_of(w, w.preview_image_start_us);
        if (shown.empty() || shown.back().place != place)
            shown.push_back({now_ms(), place});
    };
    // After the window's own handler, which makes the frame the picture.
    QObject::connect(w.preview_player, &PreviewPlayer::videoFrameChanged, &app, note_picture);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, note_picture);
    poll.start(10);
    const auto picture_of = [&](qint64 target) {
        if (!w.seek_preview_label->isVisible() || w.preview_image.isNull())
            return false;
        const qint64 place = place_of(w, w.preview_image_start_us);
        return place >= target - kPreviewSlackBeforeMs && place <= target + kPreviewSlackAfterMs;
    };

    // The pointer comes onto the bar, then rests at 50% until its picture
    // shows (the preview's player loads the file first).
    QTest::mouseMove(handle, QPoint(w.width() / 2, w.height() / 2));
    QTest::qWait(100);
    QTest::mouseMove(handle, slider_point(0.5));
    QTest::qWait(100);
    QTest::mouseMove(handle, slider_point(0.5) + QPoint(1, 0));
    const double start_ms = now_ms();
    if (!wait_for([&] { return w.preview_target_ms && picture_of(*w.preview_target_ms); }, kReadyBoundMs)) {
        result(QStringLiteral("hang start"));
        detail(QStringLiteral("no preview picture at 50%% within %1 s (bar shown %2, aimed %3)")
                   .arg(kReadyBoundMs / 1000).arg(w.controls_frame->isVisible()).arg(w.preview_target_ms.value_or(-1)));
        std::_Exit(0);
    }
    const double first_picture_ms = now_ms() - start_ms;
    QTest::qWait(500);

    // Steadily to 90%, a move every refresh (16 ms) at where the hand is by
    // then: a busy window gets fewer moves, as the desktop gathers a mouse's.
    bool moved = false;
    std::vector<std::pair<double, qint64>> aimed;  // when the target changed, and to what
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    mover.setInterval(16);
    const double move_start_ms = now_ms();
    QObject::connect(&mover, &QTimer::timeout, &app, [&] {
        const double along = std::min(1.0, (now_ms() - move_start_ms) / move_ms);
        QTest::mouseMove(handle, slider_point(0.5 + 0.4 * along));
        const qint64 target = w.preview_target_ms.value_or(-1);
        if (aimed.back().second != target)
            aimed.push_back({now_ms(), target});
        if (along >= 1.0) {
            mover.stop();
            moved = true;
        }
    });
    aimed.push_back({move_start_ms, w.preview_target_ms.value_or(-1)});
    mover.start();
    if (!wait_for([&] { return moved; }, move_ms * 20 + 10000)) {
        result(QStringLiteral("hang move"));
        std::_Exit(0);
    }
    if (aimed.empty() || aimed.back().second < 0) {
        result(QStringLiteral("hang aim"));
        detail(QStringLiteral("the pointer at 90% aimed no preview"));
        std::_Exit(0);
    }
    const qint64 target = aimed.back().second;
    const double rest_ms = aimed.back().first;
    // How far behind the pointer the picture was as the pointer came to
    // rest: how long before had the pointer left the place it showed.
    double behind_ms = -1;
    qint64 shown_at_rest = -1;
    for (const Shown &s : shown)
        if (s.at_ms <= rest_ms)
            shown_at_rest = s.place;
    if (shown_at_rest >= 0) {
        for (std::size_t j = 0; j < aimed.size(); ++j)
            if (aimed[j].second >= 0 && aimed[j].second <= shown_at_rest + kPreviewSlackBeforeMs)
                behind_ms = rest_ms - (j + 1 < aimed.size() ? aimed[j + 1].first : rest_ms);
    }
    const bool found = wait_for([&] { return picture_of(target); }, kPictureBoundMs);
    note_picture();
    double found_ms = -1;
    for (const Shown &s : shown)
        if (s.at_ms >= rest_ms && s.place >= target - kPreviewSlackBeforeMs && s.place <= target + kPreviewSlackAfterMs) {
            found_ms = s.at_ms - rest_ms;
            break;
        }
    if (found && found_ms < 0)
        found_ms = now_ms() - rest_ms;  // shown before the rest was noted
    if (found)
        QTest::qWait(kAfterWatchMs);
    int during = 0, stale_after_rest = 0;
    for (const Shown &s : shown) {
        during += s.at_ms >= move_start_ms && s.at_ms < rest_ms ? 1 : 0;
        stale_after_rest += s.at_ms >= rest_ms && s.place < target - kPreviewSlackBeforeMs ? 1 : 0;
    }
    // ok|hang, ms from the rest to its picture, pictures shown while moving,
    // pictures of earlier places after the rest, how far behind the pointer
    // the picture was at its rest (ms), the first picture's time at 50% (ms),
    // the target, the move's span (ms)
    result(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
               .arg(found ? "ok" : "hang")
               .arg(found_ms, 0, 'f', 0)
               .arg(during)
               .arg(stale_after_rest)
               .arg(behind_ms, 0, 'f', 0)
               .arg(first_picture_ms, 0, 'f', 0)
               .arg(target)
               .arg(rest_ms - move_start_ms, 0, 'f', 0));
    QStringList seen;
    for (const Shown &s : shown)
        if (s.at_ms >= move_start_ms && seen.size() < 60)
            seen << QStringLiteral("%1@%2").arg(s.place).arg(s.at_ms - rest_ms, 0, 'f', 0);
    detail(QStringLiteral("resting target %1 ms; preview pictures from the move on (place ms @ ms after the rest): %2")
               .arg(target).arg(seen.join(QLatin1Char(' '))));
    std::_Exit(0);
}

// --- the reference player ----------------------------------------------------------

// mpv's JSON IPC: one JSON object a line each way; events and replies come
// on the same socket, each taken with the time it was read.
class MpvClient : public QObject {
public:
    struct Event {
        double at_ms;
        QString name;
    };
    std::vector<Event> events;
    std::map<int, QJsonObject> replies;
    QLocalSocket socket;

    MpvClient()
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, this, [this] { read(); });
    }
    bool connect_to(const QString &path, int bound_ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < bound_ms) {
            if (QFileInfo::exists(path)) {
                socket.connectToServer(path);
                if (socket.waitForConnected(500))
                    return true;
                socket.abort();
            }
            QTest::qWait(20);
        }
        return false;
    }
    int send(const QJsonArray &command)
    {
        const int id = ++_last_id;
        QJsonObject message{{QStringLiteral("command"), command}, {QStringLiteral("request_id"), id}};
        socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
        return id;
    }
    // A property's value, or null when it has none (yet) or mpv did not answer.
    QJsonValue property(const QString &name, int bound_ms = 10000)
    {
        const int id = send(QJsonArray{QStringLiteral("get_property"), name});
        if (!wait_for([&] { return replies.count(id) > 0; }, bound_ms))
            return QJsonValue();
        const QJsonObject reply = replies[id];
        replies.erase(id);
        return reply.value(QStringLiteral("error")).toString() == QLatin1String("success") ? reply.value(QStringLiteral("data"))
                                                                                            : QJsonValue();
    }

private:
    void read()
    {
        while (socket.canReadLine()) {
            const double at = now_ms();
            const QJsonObject message = QJsonDocument::fromJson(socket.readLine()).object();
            if (message.contains(QStringLiteral("event")))
                events.push_back({at, message.value(QStringLiteral("event")).toString()});
            else if (message.contains(QStringLiteral("request_id")))
                replies[message.value(QStringLiteral("request_id")).toInt()] = message;
        }
    }
    int _last_id = 0;
};

int run_mpv(int argc, char **argv, const QString &clip, bool playing, bool exact, int presses, int gap_ms, int width, int height,
            qint64 start_ms)
{
    QCoreApplication app(argc, argv);
    run_clock.start();
    const QString mpv_path = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv_path.isEmpty()) {
        result(QStringLiteral("none"));
        std::_Exit(0);
    }
    const QString socket_path = QDir(QDir::tempPath()).filePath(QStringLiteral("lumora-seeks-mpv-%1.sock").arg(getpid()));
    QFile::remove(socket_path);
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Should this run be ended at its bound, the player it started goes too.
    mpv.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QStringList args{QStringLiteral("--no-config"), QStringLiteral("--vo=x11"), QStringLiteral("--ao=null"),
                     QStringLiteral("--geometry=%1x%2").arg(width).arg(height), QStringLiteral("--really-quiet"),
                     QStringLiteral("--keep-open=yes"), QStringLiteral("--input-ipc-server=%1").arg(socket_path),
                     exact ? QStringLiteral("--hr-seek=yes") : QStringLiteral("--hr-seek=no")};
    if (!playing)
        args << QStringLiteral("--pause");
    args << clip;
    mpv.start(mpv_path, args);
    const auto finish = [&](const QString &line) {
        result(line);
        mpv.kill();
        mpv.waitForFinished(5000);
        QFile::remove(socket_path);
        std::_Exit(0);
    };
    MpvClient client;
    if (!client.connect_to(socket_path, 20000))
        finish(QStringLiteral("hang connect"));
    // Loaded and showing the start place, as the window is: played up to
    // it, or paused there after an exact seek from the start.
    const double start_s = double(start_ms) / 1000.0;
    const auto showing = [&](double from, double to) {
        const QJsonValue pos = client.property(QStringLiteral("time-pos"));
        return pos.isDouble() && pos.toDouble() >= from && pos.toDouble() <= to
            && client.property(QStringLiteral("seeking")) == QJsonValue(false)
            && client.property(QStringLiteral("vo-configured")) == QJsonValue(true);
    };
    if (playing) {
        if (!wait_for([&] { return showing(start_s, 1e9); }, kReadyBoundMs))
            finish(QStringLiteral("hang ready"));
    } else {
        if (!wait_for([&] { return showing(0, 1e9); }, kReadyBoundMs))
            finish(QStringLiteral("hang ready"));
        client.send(QJsonArray{QStringLiteral("seek"), start_s, QStringLiteral("absolute+exact")});
        if (!wait_for([&] { return showing(start_s - 0.25, start_s + 0.25); }, kReadyBoundMs))
            finish(QStringLiteral("hang ready"));
    }
    QTest::qWait(300);
    const double from_s = client.property(QStringLiteral("time-pos")).toDouble();

    // The seeks, as held arrow keys send them; then a mark that comes back
    // as an event once mpv has run every one of them.
    const QString how = exact ? QStringLiteral("relative+exact") : QStringLiteral("relative+keyframes");
    double last_send_ms = 0;
    int sent = 0;
    QTimer presser;
    presser.setTimerType(Qt::PreciseTimer);
    presser.setInterval(gap_ms);
    QObject::connect(&presser, &QTimer::timeout, &app, [&] {
        last_send_ms = now_ms();
        client.send(QJsonArray{QStringLiteral("seek"), 10, how});
        if (++sent == presses) {
            presser.stop();
            client.send(QJsonArray{QStringLiteral("script-message"), QStringLiteral("lumora-bench-mark")});
        }
    });
    presser.start();
    if (!wait_for([&] { return sent == presses; }, presses * gap_ms * 20 + 10000))
        finish(QStringLiteral("hang presses"));

    // mpv gathers seeks that wait into one, and runs each seek it makes as
    // a "seek" event followed by a "playback-restart" once its first frame
    // is shown. Every seek sent has run once the mark has come back and
    // the restart after the last seek has stood unchanged for a while: the
    // first restart after that last seek is the picture of the last place.
    const auto settled = [&]() -> std::optional<std::pair<double, int>> {
        bool marked = false;
        double last_news_ms = 0;
        std::optional<std::size_t> last_seek, restart;
        for (std::size_t i = 0; i < client.events.size(); ++i) {
            const MpvClient::Event &e = client.events[i];
            if (e.name == QLatin1String("client-message")) {
                marked = true;
            } else if (e.name == QLatin1String("seek")) {
                last_seek = i;
                restart.reset();
            } else if (e.name == QLatin1String("playback-restart")) {
                if (last_seek && !restart)
                    restart = i;
            } else {
                continue;
            }
            last_news_ms = e.at_ms;
        }
        if (!marked || !restart || now_ms() - last_news_ms < 1500)
            return std::nullopt;
        int earlier = 0;
        for (std::size_t i = 0; i < *restart; ++i)
            earlier += client.events[i].name == QLatin1String("playback-restart") && client.events[i].at_ms > last_send_ms ? 1 : 0;
        return std::make_pair(client.events[*restart].at_ms, earlier);
    };
    if (!wait_for([&] { return settled().has_value(); }, kMpvBoundMs))
        finish(QStringLiteral("hang restart"));
    const auto [restart_ms, earlier] = *settled();
    const double landed_s = client.property(QStringLiteral("time-pos")).toDouble();
    client.send(QJsonArray{QStringLiteral("quit")});
    // ok, ms from the last seek to its restart, restarts of earlier seeks
    // after the last seek, where it landed and where it stood before (s)
    const QString line = QStringLiteral("ok %1 %2 %3 %4")
                             .arg(std::max(0.0, restart_ms - last_send_ms), 0, 'f', 0)
                             .arg(earlier)
                             .arg(landed_s, 0, 'f', 2)
                             .arg(from_s, 0, 'f', 2);
    QStringList seen;
    for (const MpvClient::Event &e : client.events)
        if (e.at_ms >= last_send_ms - 200 && seen.size() < 60)
            seen << QStringLiteral("%1@%2").arg(e.name).arg(e.at_ms - last_send_ms, 0, 'f', 0);
    detail(QStringLiteral("from %1 s to %2 s; events from 200 ms before the last seek (@ ms after it): %3")
               .arg(from_s, 0, 'f', 2).arg(landed_s, 0, 'f', 2).arg(seen.join(QLatin1Char(' '))));
    if (!mpv.waitForFinished(5000))
        mpv.kill();
    finish(line);
    return 0;
}

// --- all of it, paired ------------------------------------------------------------------

struct Stats {
    double min = 0, median = 0, max = 0;
    int count = 0;
};
Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values.front(), values[values.size() / 2], values.back(), int(values.size())};
}
QString ms_text(const Stats &s)
{
    if (!s.count)
        return QStringLiteral("-");
    if (s.count == 1)
        return QString::number(s.median, 'f', 0);
    return QStringLiteral("%1 (%2-%3)").arg(s.median, 0, 'f', 0).arg(s.min, 0, 'f', 0).arg(s.max, 0, 'f', 0);
}

// Private settings for the runs: nothing resumed, the preview on or off.
struct Sandbox {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Sandbox()
    {
        QDir(dir.path()).mkpath(QStringLiteral("appdata/Tarnwick/Lumora"));
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
        env.insert(QStringLiteral("LOCALAPPDATA"), dir.filePath(QStringLiteral("appdata")));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("tmp")));
    }
    void write_settings(bool preview)
    {
        Json s = default_settings();
        s["resume_playback"] = false;
        s["show_seek_preview"] = preview;
        QFile f(dir.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(s.dump()));
    }
};

// A run in its own process; its RESULT fields, or {"hang", "process"} when it
// outlived its bound and was ended.
QStringList run_child(Sandbox &box, const QString &self, const QStringList &args, int bound_ms)
{
    QProcess child;
    child.setProcessEnvironment(box.env);
    const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    child.setProcessChannelMode(verbose ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
    if (!verbose)
        child.setStandardErrorFile(box.dir.filePath(QStringLiteral("child.log")));
    child.start(self, args);
    bool ended = child.waitForFinished(bound_ms);
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    QStringList fields;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("RESULT "))
            fields = QString::fromUtf8(line.mid(7)).trimmed().split(QLatin1Char(' '));
        else if (line.startsWith("DETAIL ") && (verbose || (!fields.isEmpty() && fields[0] == QLatin1String("hang"))))
            std::printf("    (%s: %s)\n", qPrintable(args.value(0)), line.mid(7).constData());
    }
    std::fflush(stdout);
    if (!ended)
        return {QStringLiteral("hang"), QStringLiteral("process")};
    if (fields.isEmpty())
        return {QStringLiteral("hang"), QStringLiteral("no-answer")};
    return fields;
}

// What a run's word for where it hung means.
QString hang_text(const QString &where)
{
    static const std::map<QString, QString> words{
        {QStringLiteral("ready"), QStringLiteral("the clip did not show")},
        {QStringLiteral("presses"), QStringLiteral("the presses were not all sent")},
        {QStringLiteral("start"), QStringLiteral("no preview at 50%")},
        {QStringLiteral("move"), QStringLiteral("the pointer did not finish its move")},
        {QStringLiteral("aim"), QStringLiteral("the pointer aimed no preview")},
        {QStringLiteral("off"), QStringLiteral("the preview is off")},
        {QStringLiteral("process"), QStringLiteral("ended at its bound")},
        {QStringLiteral("no-answer"), QStringLiteral("ended without a result")},
        {QStringLiteral("connect"), QStringLiteral("its IPC socket never answered")},
        {QStringLiteral("restart"), QStringLiteral("no restart after the last seek")},
    };
    const auto it = words.find(where);
    return it == words.end() ? where : it->second;
}

struct ClipRun {
    QString name;
    QString path;
};

int run_all(const QString &self, const QList<ClipRun> &clips)
{
    QTextStream out(stdout);
    Sandbox box;
    const int pairs = env_int("BENCH_PAIRS", 3);
    const int presses = env_int("BENCH_SEEKS", 20);
    const int gap_ms = env_int("BENCH_SEEK_GAP_MS", 50);
    const int move_ms = env_int("BENCH_MOVE_MS", 3000);
    // Halfway between two key frames: an exact seek there decodes 5 s of
    // frames, as a place anywhere in a file does on average.
    const int start_ms = qEnvironmentVariableIsSet("BENCH_START_MS") ? std::max(0, qEnvironmentVariableIntValue("BENCH_START_MS")) : 5000;
    const bool have_mpv = !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty();
    const int child_bound_ms = kReadyBoundMs + kPictureBoundMs + presses * gap_ms * 20 + 40000;
    const QString n = QString::number(presses), gap = QString::number(gap_ms), start = QString::number(start_ms);
    const auto load_average = [] {
        QFile f(QStringLiteral("/proc/loadavg"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().split(' ').mid(0, 3).join(' ')) : QStringLiteral("?");
    };
    for (const ClipRun &clip : clips) {
        out << QStringLiteral("(load average %1 on %2 cores)\n").arg(load_average()).arg(QThread::idealThreadCount());
        out << QStringLiteral("%1, a key frame every 10 s, window %2x%3: %4 Right presses (10 s each) %5 ms apart from %6 s in, %7 pairs\n")
                   .arg(clip.name).arg(kWindowWidth).arg(kWindowHeight).arg(presses).arg(gap_ms).arg(start_ms / 1000.0).arg(pairs);
        out.flush();
        for (const bool playing : {true, false}) {
            const QString state = playing ? QStringLiteral("playing") : QStringLiteral("paused");
            std::vector<double> ours, stale, stale_places, last_stale, stale_after, exact, keyframes, exact_earlier, keyframes_earlier, span, stall;
            int hangs = 0, mpv_hangs = 0;
            QStringList hang_where, mpv_hang_where;
            for (int pair = 0; pair < pairs; ++pair) {
                box.write_settings(false);
                const QStringList r = run_child(box, self, {QStringLiteral("keys"), clip.path, state, n, gap, start}, child_bound_ms);
                if (r.value(0) == QLatin1String("ok") && r.size() >= 11) {
                    ours.push_back(r[1].toDouble());
                    stale.push_back(r[2].toDouble());
                    stale_places.push_back(r[3].toDouble());
                    if (r[4].toDouble() >= 0)
                        last_stale.push_back(r[4].toDouble());
                    stale_after.push_back(r[5].toDouble());
                    span.push_back(r[7].toDouble());
                    stall.push_back(r[10].toDouble());
                } else {
                    ++hangs;
                    if (r.size() >= 11) {  // no picture of the place: what was painted still counts
                        hang_where << QStringLiteral("no picture of the place in %1 s").arg(kPictureBoundMs / 1000);
                        stale.push_back(r[2].toDouble());
                        stale_places.push_back(r[3].toDouble());
                    } else {
                        hang_where << hang_text(r.value(1));
                    }
                }
                if (!have_mpv)
                    continue;
                for (const bool is_exact : {true, false}) {
                    const QStringList m = run_child(box, self,
                                                    {QStringLiteral("mpv"), clip.path, state,
                                                     is_exact ? QStringLiteral("exact") : QStringLiteral("keyframes"), n, gap,
                                                     QString::number(kWindowWidth), QString::number(kWindowHeight), start},
                                                    kMpvBoundMs + kReadyBoundMs + 60000);
                    if (m.value(0) == QLatin1String("ok") && m.size() >= 5) {
                        (is_exact ? exact : keyframes).push_back(m[1].toDouble());
                        (is_exact ? exact_earlier : keyframes_earlier).push_back(m[2].toDouble());
                    } else {
                        ++mpv_hangs;
                        mpv_hang_where << hang_text(m.value(1));
                    }
                }
            }
            const Stats o = stats(ours), e = stats(exact), k = stats(keyframes);
            out << QStringLiteral("  %1, last press to the first picture of the last place, ms median (min-max); the presses took %2 ms:\n")
                       .arg(state, ms_text(stats(span)));
            out << QStringLiteral("    ours %1").arg(ms_text(o));
            if (hangs)
                out << QStringLiteral(" [%1 of %2 runs hung: %3]").arg(hangs).arg(pairs).arg(hang_where.join(QStringLiteral(", ")));
            if (have_mpv) {
                out << QStringLiteral("; mpv exact %1; mpv key frames %2").arg(ms_text(e), ms_text(k));
                if (mpv_hangs)
                    out << QStringLiteral(" [%1 mpv runs hung: %2]").arg(mpv_hangs).arg(mpv_hang_where.join(QStringLiteral(", ")));
                if (o.count && e.count && e.median > 0)
                    out << QStringLiteral("; ours/mpv exact %1x").arg(o.median / e.median, 0, 'f', 1);
            }
            out << "\n";
            out << QStringLiteral("    pictures of places left behind painted after the last press: ours %1, showing %2 of the %3 places "
                                  "left behind, the last %4 ms after the press, %5 after the last place's picture; the window's "
                                  "longest stall %6 ms")
                       .arg(ms_text(stats(stale)), ms_text(stats(stale_places)))
                       .arg(presses)
                       .arg(ms_text(stats(last_stale)), ms_text(stats(stale_after)), ms_text(stats(stall)));
            if (have_mpv)
                out << QStringLiteral("; mpv restarts of earlier seeks after the last one: exact %1, key frames %2")
                           .arg(ms_text(stats(exact_earlier)), ms_text(stats(keyframes_earlier)));
            out << "\n";
            out.flush();
        }
        // The reference player has no seek preview to pair with.
        std::vector<double> rest, during, stale_after_rest, behind, first, moves;
        int hangs = 0;
        QStringList hang_where;
        for (int pair = 0; pair < pairs; ++pair) {
            box.write_settings(true);
            const QStringList r = run_child(box, self, {QStringLiteral("preview"), clip.path, QString::number(move_ms)},
                                            kReadyBoundMs * 2 + kPictureBoundMs + move_ms * 20 + 40000);
            if (r.value(0) == QLatin1String("ok") && r.size() >= 8) {
                rest.push_back(r[1].toDouble());
                during.push_back(r[2].toDouble());
                stale_after_rest.push_back(r[3].toDouble());
                if (r[4].toDouble() >= 0)
                    behind.push_back(r[4].toDouble());
                first.push_back(r[5].toDouble());
                moves.push_back(r[7].toDouble());
            } else {
                ++hangs;
                hang_where << (r.size() >= 8 ? QStringLiteral("no picture of the resting place in %1 s").arg(kPictureBoundMs / 1000)
                                             : hang_text(r.value(1)));
            }
        }
        out << QStringLiteral("  seek preview, pointer moved steadily from 50% to 90% of the slider in %1 ms while playing (its target "
                              "came to rest after %2), ms median (min-max):\n")
                   .arg(move_ms).arg(ms_text(stats(moves)));
        out << QStringLiteral("    rest to the picture of the resting place %1").arg(ms_text(stats(rest)));
        if (hangs)
            out << QStringLiteral(" [%1 of %2 runs hung: %3]").arg(hangs).arg(pairs).arg(hang_where.join(QStringLiteral(", ")));
        out << QStringLiteral("; at the rest the picture showed where the pointer had left %1 ms before; pictures while moving %2, "
                              "of earlier places after the rest %3; first picture at 50% (the preview's file loading) %4\n")
                   .arg(ms_text(stats(behind)), ms_text(stats(during)), ms_text(stats(stale_after_rest)), ms_text(stats(first)));
        out.flush();
    }
    out << QStringLiteral("(load average %1)\n").arg(load_average());
    if (!have_mpv)
        out << "(mpv not installed: no pairs; bench/run-seeks.sh installs it)\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program's main does, before any thread starts.
    limit_heap_arenas();
    const QStringList args = [&] {
        QStringList list;
        for (int i = 0; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    const QString verb = args.value(1);
    if (verb == QLatin1String("keys") && args.size() >= 7)
        return run_keys(argc, argv, args[2], args[3] == QLatin1String("playing"), std::max(1, args[4].toInt()),
                        std::max(1, args[5].toInt()), std::max(0, args[6].toInt()));
    if (verb == QLatin1String("preview") && args.size() >= 4)
        return run_preview(argc, argv, args[2], std::max(16, args[3].toInt()));
    if (verb == QLatin1String("mpv") && args.size() >= 10)
        return run_mpv(argc, argv, args[2], args[3] == QLatin1String("playing"), args[4] == QLatin1String("exact"),
                       std::max(1, args[5].toInt()), std::max(1, args[6].toInt()), args[7].toInt(), args[8].toInt(),
                       std::max(0, args[9].toInt()));
    if (verb == QLatin1String("all") && args.size() >= 4) {
        QCoreApplication app(argc, argv);
        const QString only = qEnvironmentVariable("BENCH_ONLY");
        QList<ClipRun> clips;
        if (only.isEmpty() || only == QLatin1String("1080p"))
            clips << ClipRun{QStringLiteral("1080p25 H.264"), args[2]};
        if (only.isEmpty() || only == QLatin1String("2160p"))
            clips << ClipRun{QStringLiteral("2160p25 H.264"), args[3]};
        return run_all(args[0], clips);
    }
    std::fprintf(stderr, "usage: bench_seeks all CLIP1080 CLIP2160 | keys CLIP playing|paused N GAP_MS START_MS"
                         " | preview CLIP MOVE_MS | mpv CLIP playing|paused exact|keyframes N GAP_MS WIDTH HEIGHT START_MS\n");
    return 2;
}
