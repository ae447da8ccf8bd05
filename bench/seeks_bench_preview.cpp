// bench_seeks preview: the pointer moved steadily along the position slider
// and left there, and when the seek preview shows the resting place.
#include "seeks_bench_common.h"
#include "seeks_bench_window.h"

#include "ui/player/window.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace seeks_bench {

namespace {

// Every picture the preview shows, with when and for which target.
class PreviewPictures : public QObject {
public:
    struct Shown {
        double at_ms;
        qint64 place;
    };
    std::vector<Shown> shown;

    explicit PreviewPictures(VideoPlayer &w) : _w(w)
    {
        // After the window's own handler, which makes the frame the picture.
        QObject::connect(w.preview_player, &PreviewPlayer::videoFrameChanged, this, [this] { note(); });
        QObject::connect(&_poll, &QTimer::timeout, this, [this] { note(); });
        _poll.start(10);
    }
    void note()
    {
        if (!_w.seek_preview_label->isVisible() || _w.preview_image.isNull())
            return;
        const qint64 place = place_of(_w, _w.preview_image_start_us);
        if (shown.empty() || shown.back().place != place)
            shown.push_back({now_ms(), place});
    }
    // The preview shows the picture of `target` now.
    bool showing(qint64 target) const
    {
        if (!_w.seek_preview_label->isVisible() || _w.preview_image.isNull())
            return false;
        const qint64 place = place_of(_w, _w.preview_image_start_us);
        return place >= target - kPreviewSlackBeforeMs && place <= target + kPreviewSlackAfterMs;
    }

private:
    VideoPlayer &_w;
    QTimer _poll;
};

// The pointer comes onto the bar, then rests at 50% until its picture shows
// (the preview's player loads the file first). How long that picture took.
double rest_at_half(VideoPlayer &w, const PreviewPictures &preview)
{
    QWindow *handle = w.windowHandle();
    QTest::mouseMove(handle, QPoint(w.width() / 2, w.height() / 2));
    QTest::qWait(100);
    QTest::mouseMove(handle, slider_point(w, 0.5));
    QTest::qWait(100);
    QTest::mouseMove(handle, slider_point(w, 0.5) + QPoint(1, 0));
    const double start_ms = now_ms();
    if (!wait_for([&] { return w.preview_target_ms && preview.showing(*w.preview_target_ms); }, kReadyBoundMs)) {
        result(QStringLiteral("hang start"));
        detail(QStringLiteral("no preview picture at 50% within %1 s (bar shown %2, aimed %3)")
                   .arg(kReadyBoundMs / 1000).arg(w.controls_frame->isVisible()).arg(w.preview_target_ms.value_or(-1)));
        std::_Exit(0);
    }
    return now_ms() - start_ms;
}

// When the preview's target changed while the pointer moved, and to what;
// the last is where it came to rest.
struct PointerMove {
    double start_ms = 0;
    std::vector<std::pair<double, qint64>> aimed;
};

// Steadily to 90%, a move every refresh (16 ms) at where the hand is by
// then: a busy window gets fewer moves, as the desktop gathers a mouse's.
PointerMove move_pointer(VideoPlayer &w, int move_ms)
{
    QWindow *handle = w.windowHandle();
    bool moved = false;
    PointerMove move;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    mover.setInterval(16);
    move.start_ms = now_ms();
    QObject::connect(&mover, &QTimer::timeout, &mover, [&] {
        const double along = std::min(1.0, (now_ms() - move.start_ms) / move_ms);
        QTest::mouseMove(handle, slider_point(w, 0.5 + 0.4 * along));
        const qint64 target = w.preview_target_ms.value_or(-1);
        if (move.aimed.back().second != target)
            move.aimed.push_back({now_ms(), target});
        if (along >= 1.0) {
            mover.stop();
            moved = true;
        }
    });
    move.aimed.push_back({move.start_ms, w.preview_target_ms.value_or(-1)});
    mover.start();
    if (!wait_for([&] { return moved; }, move_ms * 20 + 10000)) {
        result(QStringLiteral("hang move"));
        std::_Exit(0);
    }
    if (move.aimed.empty() || move.aimed.back().second < 0) {
        result(QStringLiteral("hang aim"));
        detail(QStringLiteral("the pointer at 90% aimed no preview"));
        std::_Exit(0);
    }
    return move;
}

// How far behind the pointer the picture was as the pointer came to rest:
// how long before had the pointer left the place it showed (-1: no picture).
double behind_at_rest(const PreviewPictures &preview, const PointerMove &move)
{
    const double rest_ms = move.aimed.back().first;
    double behind_ms = -1;
    qint64 shown_at_rest = -1;
    for (const auto &s : preview.shown)
        if (s.at_ms <= rest_ms)
            shown_at_rest = s.place;
    if (shown_at_rest >= 0) {
        const auto &aimed = move.aimed;
        for (std::size_t j = 0; j < aimed.size(); ++j)
            if (aimed[j].second >= 0 && aimed[j].second <= shown_at_rest + kPreviewSlackBeforeMs)
                behind_ms = rest_ms - (j + 1 < aimed.size() ? aimed[j + 1].first : rest_ms);
    }
    return behind_ms;
}

// Whether the resting place's picture came within the bound, and how long
// after the rest it was first shown (-1: never).
struct RestPicture {
    bool found = false;
    double ms = -1;
};

RestPicture wait_for_rest_picture(PreviewPictures &preview, qint64 target, double rest_ms)
{
    RestPicture picture;
    picture.found = wait_for([&] { return preview.showing(target); }, kPictureBoundMs);
    preview.note();
    for (const auto &s : preview.shown)
        if (s.at_ms >= rest_ms && s.place >= target - kPreviewSlackBeforeMs && s.place <= target + kPreviewSlackAfterMs) {
            picture.ms = s.at_ms - rest_ms;
            break;
        }
    if (picture.found && picture.ms < 0)
        picture.ms = now_ms() - rest_ms;  // shown before the rest was noted
    return picture;
}

void report_preview(const PreviewPictures &preview, const PointerMove &move, const RestPicture &picture, double behind_ms,
                    double first_picture_ms)
{
    const qint64 target = move.aimed.back().second;
    const double rest_ms = move.aimed.back().first;
    int during = 0, stale_after_rest = 0;
    for (const auto &s : preview.shown) {
        during += s.at_ms >= move.start_ms && s.at_ms < rest_ms ? 1 : 0;
        stale_after_rest += s.at_ms >= rest_ms && s.place < target - kPreviewSlackBeforeMs ? 1 : 0;
    }
    // ok|hang, ms from the rest to its picture, pictures shown while moving,
    // pictures of earlier places after the rest, how far behind the pointer
    // the picture was at its rest (ms), the first picture's time at 50% (ms),
    // the target, the move's span (ms)
    result(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
               .arg(picture.found ? "ok" : "hang")
               .arg(picture.ms, 0, 'f', 0)
               .arg(during)
               .arg(stale_after_rest)
               .arg(behind_ms, 0, 'f', 0)
               .arg(first_picture_ms, 0, 'f', 0)
               .arg(target)
               .arg(rest_ms - move.start_ms, 0, 'f', 0));
    QStringList seen;
    for (const auto &s : preview.shown)
        if (s.at_ms >= move.start_ms && seen.size() < 60)
            seen << QStringLiteral("%1@%2").arg(s.place).arg(s.at_ms - rest_ms, 0, 'f', 0);
    detail(QStringLiteral("resting target %1 ms; preview pictures from the move on (place ms @ ms after the rest): %2")
               .arg(target).arg(seen.join(QLatin1Char(' '))));
}

} // namespace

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
    wait_until_showing(w, painted, true, 1000);

    PreviewPictures preview(w);
    const double first_picture_ms = rest_at_half(w, preview);
    QTest::qWait(500);
    const PointerMove move = move_pointer(w, move_ms);
    const double behind_ms = behind_at_rest(preview, move);
    const RestPicture picture = wait_for_rest_picture(preview, move.aimed.back().second, move.aimed.back().first);
    if (picture.found)
        QTest::qWait(kAfterWatchMs);
    report_preview(preview, move, picture, behind_ms, first_picture_ms);
    std::_Exit(0);
}

} // namespace seeks_bench
