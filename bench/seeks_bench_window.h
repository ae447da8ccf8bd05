// The runs in the real window (quick Right presses in seeks_bench_keys.cpp,
// the seek preview in seeks_bench_preview.cpp) and what both use: the window
// opened as the program opens it, every picture its surface paints, and a
// frame's place in the file.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>
#include <vector>

class VideoPlayer;
class VideoSurfaceWidget;

namespace seeks_bench {

// bench_seeks keys: N Right presses GAP_MS apart from START_MS in.
int run_keys(int argc, char **argv, const QString &clip, bool playing, int presses, int gap_ms, qint64 start_ms);
// bench_seeks preview: the pointer moved along the slider over MOVE_MS.
int run_preview(int argc, char **argv, const QString &clip, int move_ms);

// Every picture the surface paints, with when: seen just before it paints
// its image, the frame's start time (µs) when it changes.
class PaintedPictures : public QObject {
public:
    struct Picture {
        double at_ms;
        qint64 start_us;
    };
    explicit PaintedPictures(VideoSurfaceWidget *surface);
    std::vector<Picture> pictures;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    VideoSurfaceWidget *_surface;
};

std::unique_ptr<VideoPlayer> open_window();

// The place in the file (ms) of a frame with the back end's time `start_us`;
// -1 when the frame has no time or the file's offset is not known yet.
qint64 place_of(const VideoPlayer &w, qint64 start_us);

QString state_text(const VideoPlayer &w);

// A clip loaded and showing the place `start_ms`: played up to it, or
// paused there after a seek from the start. A run that never gets there
// answers "hang ready" and ends.
void wait_until_showing(VideoPlayer &w, const PaintedPictures &painted, bool playing, qint64 start_ms);

// A point on the position slider, `fraction` of its width along, in the
// window's coordinates.
QPoint slider_point(VideoPlayer &w, double fraction);

} // namespace seeks_bench
