// bench_seeks keys: quick Right presses in the real window, and what it
// paints after the last of them.
#include "seeks_bench_common.h"
#include "seeks_bench_window.h"

#include "ui/player/window.h"

#include <QApplication>
#include <QMediaPlayer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

namespace seeks_bench {

namespace {

// The window's thread answering meanwhile: the longest wait between the
// ticks of a 10 ms timer, from the first press on.
class StallWatch {
public:
    StallWatch()
    {
        _ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_ticker, &QTimer::timeout, &_ticker, [this] {
            const double at = now_ms();
            _longest_ms = std::max(_longest_ms, at - _last_tick_ms);
            _last_tick_ms = at;
        });
    }
    void start(double at_ms)
    {
        _last_tick_ms = at_ms;
        _ticker.start(10);
    }
    void stop() { _ticker.stop(); }
    double longest_ms() const { return _longest_ms; }

private:
    QTimer _ticker;
    double _last_tick_ms = 0, _longest_ms = 0;
};

// The places asked for: where it stood, then each press's target (the time
// the window shows at once); and when the first and the last press went.
struct Presses {
    std::vector<qint64> places;
    double first_ms = 0, last_ms = 0;
};

Presses press_right(VideoPlayer &w, int presses, int gap_ms, StallWatch &stalls)
{
    Presses sent{{w.player->position()}};
    int count = 0;
    QWindow *handle = w.windowHandle();
    QTimer presser;
    presser.setTimerType(Qt::PreciseTimer);
    presser.setInterval(gap_ms);
    QObject::connect(&presser, &QTimer::timeout, &presser, [&] {
        const double at = now_ms();
        if (count == 0) {
            sent.first_ms = at;
            stalls.start(at);
        }
        sent.last_ms = at;
        QTest::keyClick(handle, Qt::Key_Right);
        sent.places.push_back(w.player->position());
        if (++count == presses)
            presser.stop();
    });
    presser.start();
    if (!wait_for([&] { return count == presses; }, presses * gap_ms * 20 + 10000)) {
        result(QStringLiteral("hang presses"));
        std::_Exit(0);
    }
    return sent;
}

// The first picture painted at or after `at_ms`.
std::size_t first_painted_after(const PaintedPictures &painted, double at_ms)
{
    return std::size_t(std::lower_bound(painted.pictures.begin(), painted.pictures.end(), at_ms,
                                        [](const PaintedPictures::Picture &p, double t) { return p.at_ms < t; })
                       - painted.pictures.begin());
}

// When the place's picture was painted: at the target, or played on from
// it; none within the bound when it never came.
std::optional<double> wait_for_place_picture(const VideoPlayer &w, const PaintedPictures &painted, std::size_t first_after,
                                             qint64 target, bool playing, double last_press_ms)
{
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
    wait_for(look, kPictureBoundMs);
    return found_ms;
}

// Pictures of places left behind (before the target), painted after the
// last press, and how many of the earlier places they showed.
struct LeftBehind {
    int stale = 0, after_place = 0, without_time = 0;
    double last_ms = -1;  // the last one's time after the press
    std::size_t places = 0;
};

LeftBehind count_left_behind(const VideoPlayer &w, const PaintedPictures &painted, std::size_t first_after, const Presses &sent,
                             std::optional<double> found_ms)
{
    const qint64 target = sent.places.back();
    LeftBehind behind;
    std::set<std::size_t> stale_places;
    for (std::size_t i = first_after; i < painted.pictures.size(); ++i) {
        const auto &p = painted.pictures[i];
        const qint64 place = place_of(w, p.start_us);
        if (place < 0) {
            ++behind.without_time;
            continue;
        }
        if (place >= target - kPlaceSlackMs)
            continue;
        ++behind.stale;
        behind.last_ms = p.at_ms - sent.last_ms;
        if (found_ms && p.at_ms > *found_ms)
            ++behind.after_place;
        std::size_t which = 0;
        for (std::size_t k = 0; k + 1 < sent.places.size(); ++k)
            if (sent.places[k] <= place + kPlaceSlackMs)
                which = k;
        stale_places.insert(which);
    }
    behind.places = stale_places.size();
    return behind;
}

void report_keys(const VideoPlayer &w, const PaintedPictures &painted, std::size_t first_after, const Presses &sent,
                 std::optional<double> found_ms, const LeftBehind &behind, double longest_stall_ms)
{
    const qint64 target = sent.places.back();
    int painted_while_pressing = 0;
    for (const auto &p : painted.pictures)
        painted_while_pressing += p.at_ms >= sent.first_ms && p.at_ms < sent.last_ms ? 1 : 0;
    // ok|hang, ms to the place's picture (-1: none), stale pictures, earlier
    // places they showed, the last one's time after the press (ms), stale
    // pictures after the place's, the target, the presses' span, pictures
    // painted while pressing, pictures without a time, the window's longest
    // stall from the first press to the place's picture
    result(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11")
               .arg(found_ms ? "ok" : "hang")
               .arg(found_ms ? *found_ms - sent.last_ms : -1.0, 0, 'f', 0)
               .arg(behind.stale)
               .arg(behind.places)
               .arg(behind.last_ms, 0, 'f', 0)
               .arg(behind.after_place)
               .arg(target)
               .arg(sent.last_ms - sent.first_ms, 0, 'f', 0)
               .arg(painted_while_pressing)
               .arg(behind.without_time)
               .arg(longest_stall_ms, 0, 'f', 0));
    QStringList seen;
    for (std::size_t i = first_after; i < painted.pictures.size() && seen.size() < 60; ++i)
        seen << QStringLiteral("%1@%2").arg(place_of(w, painted.pictures[i].start_us)).arg(painted.pictures[i].at_ms - sent.last_ms, 0, 'f', 0);
    detail(QStringLiteral("target %1 ms from %2 ms; %3; painted after the last press (place ms @ ms after): %4")
               .arg(target).arg(sent.places.front()).arg(state_text(w)).arg(seen.join(QLatin1Char(' '))));
}

} // namespace

int run_keys(int argc, char **argv, const QString &clip, bool playing, int presses, int gap_ms, qint64 start_ms)
{
    QApplication app(argc, argv);
    run_clock.start();
    auto window = open_window();
    VideoPlayer &w = *window;
    PaintedPictures painted(w.video_widget);
    w.load_media(clip, playing);
    wait_until_showing(w, painted, playing, start_ms);

    StallWatch stalls;
    const Presses sent = press_right(w, presses, gap_ms, stalls);
    const qint64 target = sent.places.back();
    const std::size_t first_after = first_painted_after(painted, sent.last_ms);
    if (target - sent.places.front() < qint64(presses - 1) * 10000 - 2000)
        detail(QStringLiteral("the presses moved the time from %1 to %2 ms only").arg(sent.places.front()).arg(target));

    const std::optional<double> found_ms = wait_for_place_picture(w, painted, first_after, target, playing, sent.last_ms);
    stalls.stop();
    if (found_ms)
        QTest::qWait(kAfterWatchMs);
    const LeftBehind behind = count_left_behind(w, painted, first_after, sent, found_ms);
    report_keys(w, painted, first_after, sent, found_ms, behind, stalls.longest_ms());
    // The window's own teardown is left out of the figures.
    std::_Exit(0);
}

} // namespace seeks_bench
