// What the runs of bench_seeks and their summary share: the window size and
// the bounds of the waits, the run's clock, the lines a run answers with, the
// figures' medians, and the private settings and processes the runs are made
// in.
#pragma once

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace seeks_bench {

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

// Started as a run begins; every time a run notes is read from it.
extern QElapsedTimer run_clock;
double now_ms();

int env_int(const char *name, int fallback);

// Waits in the event loop until `done` holds or `ms` have passed.
bool wait_for(const std::function<bool()> &done, int ms);

// A run's answer (one RESULT line, the figures the summary reads) and what
// it saw on the way (DETAIL lines, echoed when asked for or when it hung).
void result(const QString &line);
void detail(const QString &line);

struct Stats {
    double min = 0, median = 0, max = 0;
    int count = 0;
};
Stats stats(std::vector<double> values);
QString ms_text(const Stats &s);

// Private settings for the runs: nothing resumed, the preview on or off.
struct Sandbox {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Sandbox();
    void write_settings(bool preview);
};

// A run in its own process; its RESULT fields, or {"hang", "process"} when it
// outlived its bound and was ended.
QStringList run_child(Sandbox &box, const QString &self, const QStringList &args, int bound_ms);

} // namespace seeks_bench
