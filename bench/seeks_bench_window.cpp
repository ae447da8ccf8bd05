/*
 * Opens the player window for a bench run, logs the pictures its surface paints and turns frame
 * times into places in the file. A run opens the window, attaches a PaintedPictures to its
 * surface, loads a clip and then blocks in wait_until_showing, which reads that log until the
 * wanted place is painted. The log grows only as paint events reach the surface, so the waits need
 * a running event loop. A run that never arrives ends here instead of returning.
 */
#include "seeks_bench_window.h"

#include "seeks_bench_common.h"

#include "app/ipc.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <QMediaPlayer>
#include <QSlider>
#include <QtTest>

#include <cstdlib>
#include <unistd.h>

namespace seeks_bench {

PaintedPictures::PaintedPictures(VideoSurfaceWidget *surface) : _surface(surface)
{
    surface->installEventFilter(this);
}

bool PaintedPictures::eventFilter(QObject *watched, QEvent *event)
{
    // Only the last entry is compared: repaints of one frame add nothing, but a frame that returns
    // after another is logged again.
    if (watched == _surface && event->type() == QEvent::Paint && _surface->holds_frame()) {
        const qint64 start_us = _surface->image_start_us();
        if (pictures.empty() || pictures.back().start_us != start_us)
            pictures.push_back({now_ms(), start_us});
    }
    // The base filter returns false, so the surface still receives the event and paints.
    return QObject::eventFilter(watched, event);
}

std::unique_ptr<VideoPlayer> open_window()
{
    auto window = std::make_unique<VideoPlayer>();
    // The process id in the name keeps two benches running at once from asking for the same
    // server.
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

qint64 place_of(const VideoPlayer &w, qint64 start_us)
{
    if (start_us < 0 || !w.picture_facts || !w.picture_facts->frame_offset_us)
        return -1;
    // Microseconds to milliseconds: a start of 5040000 with an offset of 40000 gives place 5000.
    return (start_us - *w.picture_facts->frame_offset_us) / 1000;
}

QString state_text(const VideoPlayer &w)
{
    return QStringLiteral("state %1 status %2 position %3 ms")
        .arg(int(w.player->playbackState()))
        .arg(int(w.player->mediaStatus()))
        .arg(w.player->position());
}

namespace {

bool reached_start(VideoPlayer &w, const PaintedPictures &painted, bool playing, qint64 start_ms)
{
    const auto painted_place = [&] { return painted.pictures.empty() ? -1 : place_of(w, painted.pictures.back().start_us); };
    const auto loaded = [&] { return !w.awaiting_ready && w.picture_facts && w.duration > 0 && painted_place() >= 0; };
    if (playing) {
        // A playing clip runs on past start_ms, so a later place counts too; a near match could
        // slip by between two looks.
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

} // namespace

void wait_until_showing(VideoPlayer &w, const PaintedPictures &painted, bool playing, qint64 start_ms)
{
    if (reached_start(w, painted, playing, start_ms))
        return;
    result(QStringLiteral("hang ready"));
    detail(QStringLiteral("the clip did not show within %1 s: %2").arg(kReadyBoundMs / 1000).arg(state_text(w)));
    // The exit status is 0 even for a hang, so only the result line tells the outcome. Nothing is
    // unwound, and the window's destructor does not run.
    std::_Exit(0);
}

QPoint slider_point(VideoPlayer &w, double fraction)
{
    QSlider *slider = w.position_slider;
    return slider->mapTo(&w, QPoint(int(slider->width() * fraction), slider->height() / 2));
}

} // namespace seeks_bench
