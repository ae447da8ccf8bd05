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
// Here are `all` and its summary; the presses are in seeks_bench_keys.cpp,
// the seek preview in seeks_bench_preview.cpp (what both do in the window in
// seeks_bench_window.cpp), the reference player in seeks_bench_mpv.cpp, and
// what they all share in seeks_bench_common.cpp.
#include "seeks_bench_common.h"
#include "seeks_bench_mpv.h"
#include "seeks_bench_window.h"

#include "core/heap.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace seeks_bench {

namespace {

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

// What the environment asks of the runs.
struct Plan {
    int pairs = env_int("BENCH_PAIRS", 3);
    int presses = env_int("BENCH_SEEKS", 20);
    int gap_ms = env_int("BENCH_SEEK_GAP_MS", 50);
    int move_ms = env_int("BENCH_MOVE_MS", 3000);
    // Halfway between two key frames: an exact seek there decodes 5 s of
    // frames, as a place anywhere in a file does on average.
    int start_ms = qEnvironmentVariableIsSet("BENCH_START_MS") ? std::max(0, qEnvironmentVariableIntValue("BENCH_START_MS")) : 5000;
    bool have_mpv = !QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty();
};

QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().split(' ').mid(0, 3).join(' ')) : QStringLiteral("?");
}

// --- quick presses, ours and the reference player's ---------------------------------

// The figures of one clip and state over the pairs, as the runs answered.
struct KeysFigures {
    std::vector<double> ours, stale, stale_places, last_stale, stale_after, span, stall;
    std::vector<double> exact, keyframes, exact_earlier, keyframes_earlier;
    int hangs = 0, mpv_hangs = 0;
    QStringList hang_where, mpv_hang_where;
};

void add_keys_run(KeysFigures &f, const QStringList &r)
{
    if (r.value(0) == QLatin1String("ok") && r.size() >= 11) {
        f.ours.push_back(r[1].toDouble());
        f.stale.push_back(r[2].toDouble());
        f.stale_places.push_back(r[3].toDouble());
        if (r[4].toDouble() >= 0)
            f.last_stale.push_back(r[4].toDouble());
        f.stale_after.push_back(r[5].toDouble());
        f.span.push_back(r[7].toDouble());
        f.stall.push_back(r[10].toDouble());
    } else {
        ++f.hangs;
        if (r.size() >= 11) {  // no picture of the place: what was painted still counts
            f.hang_where << QStringLiteral("no picture of the place in %1 s").arg(kPictureBoundMs / 1000);
            f.stale.push_back(r[2].toDouble());
            f.stale_places.push_back(r[3].toDouble());
        } else {
            f.hang_where << hang_text(r.value(1));
        }
    }
}

void add_mpv_run(KeysFigures &f, bool is_exact, const QStringList &m)
{
    if (m.value(0) == QLatin1String("ok") && m.size() >= 5) {
        (is_exact ? f.exact : f.keyframes).push_back(m[1].toDouble());
        (is_exact ? f.exact_earlier : f.keyframes_earlier).push_back(m[2].toDouble());
    } else {
        ++f.mpv_hangs;
        f.mpv_hang_where << hang_text(m.value(1));
    }
}

// Each pair: our window, then the reference player's exact and key-frame
// seeks, on the same clip from the same place.
KeysFigures run_key_pairs(Sandbox &box, const QString &self, const ClipRun &clip, const Plan &plan, const QString &state)
{
    const QString n = QString::number(plan.presses), gap = QString::number(plan.gap_ms), start = QString::number(plan.start_ms);
    const int child_bound_ms = kReadyBoundMs + kPictureBoundMs + plan.presses * plan.gap_ms * 20 + 40000;
    KeysFigures f;
    for (int pair = 0; pair < plan.pairs; ++pair) {
        box.write_settings(false);
        add_keys_run(f, run_child(box, self, {QStringLiteral("keys"), clip.path, state, n, gap, start}, child_bound_ms));
        if (!plan.have_mpv)
            continue;
        for (const bool is_exact : {true, false}) {
            const QStringList m = run_child(box, self,
                                            {QStringLiteral("mpv"), clip.path, state,
                                             is_exact ? QStringLiteral("exact") : QStringLiteral("keyframes"), n, gap,
                                             QString::number(kWindowWidth), QString::number(kWindowHeight), start},
                                            kMpvBoundMs + kReadyBoundMs + 60000);
            add_mpv_run(f, is_exact, m);
        }
    }
    return f;
}

void print_keys(QTextStream &out, const QString &state, const KeysFigures &f, const Plan &plan)
{
    const Stats o = stats(f.ours), e = stats(f.exact), k = stats(f.keyframes);
    out << QStringLiteral("  %1, last press to the first picture of the last place, ms median (min-max); the presses took %2 ms:\n")
               .arg(state, ms_text(stats(f.span)));
    out << QStringLiteral("    ours %1").arg(ms_text(o));
    if (f.hangs)
        out << QStringLiteral(" [%1 of %2 runs hung: %3]").arg(f.hangs).arg(plan.pairs).arg(f.hang_where.join(QStringLiteral(", ")));
    if (plan.have_mpv) {
        out << QStringLiteral("; mpv exact %1; mpv key frames %2").arg(ms_text(e), ms_text(k));
        if (f.mpv_hangs)
            out << QStringLiteral(" [%1 mpv runs hung: %2]").arg(f.mpv_hangs).arg(f.mpv_hang_where.join(QStringLiteral(", ")));
        if (o.count && e.count && e.median > 0)
            out << QStringLiteral("; ours/mpv exact %1x").arg(o.median / e.median, 0, 'f', 1);
    }
    out << "\n";
    out << QStringLiteral("    pictures of places left behind painted after the last press: ours %1, showing %2 of the %3 places "
                          "left behind, the last %4 ms after the press, %5 after the last place's picture; the window's "
                          "longest stall %6 ms")
               .arg(ms_text(stats(f.stale)), ms_text(stats(f.stale_places)))
               .arg(plan.presses)
               .arg(ms_text(stats(f.last_stale)), ms_text(stats(f.stale_after)), ms_text(stats(f.stall)));
    if (plan.have_mpv)
        out << QStringLiteral("; mpv restarts of earlier seeks after the last one: exact %1, key frames %2")
                   .arg(ms_text(stats(f.exact_earlier)), ms_text(stats(f.keyframes_earlier)));
    out << "\n";
    out.flush();
}

// --- the seek preview ------------------------------------------------------------------

struct PreviewFigures {
    std::vector<double> rest, during, stale_after_rest, behind, first, moves;
    int hangs = 0;
    QStringList hang_where;
};

// The reference player has no seek preview to pair with.
PreviewFigures run_previews(Sandbox &box, const QString &self, const ClipRun &clip, const Plan &plan)
{
    PreviewFigures f;
    for (int pair = 0; pair < plan.pairs; ++pair) {
        box.write_settings(true);
        const QStringList r = run_child(box, self, {QStringLiteral("preview"), clip.path, QString::number(plan.move_ms)},
                                        kReadyBoundMs * 2 + kPictureBoundMs + plan.move_ms * 20 + 40000);
        if (r.value(0) == QLatin1String("ok") && r.size() >= 8) {
            f.rest.push_back(r[1].toDouble());
            f.during.push_back(r[2].toDouble());
            f.stale_after_rest.push_back(r[3].toDouble());
            if (r[4].toDouble() >= 0)
                f.behind.push_back(r[4].toDouble());
            f.first.push_back(r[5].toDouble());
            f.moves.push_back(r[7].toDouble());
        } else {
            ++f.hangs;
            f.hang_where << (r.size() >= 8 ? QStringLiteral("no picture of the resting place in %1 s").arg(kPictureBoundMs / 1000)
                                           : hang_text(r.value(1)));
        }
    }
    return f;
}

void print_previews(QTextStream &out, const PreviewFigures &f, const Plan &plan)
{
    out << QStringLiteral("  seek preview, pointer moved steadily from 50% to 90% of the slider in %1 ms while playing (its target "
                          "came to rest after %2), ms median (min-max):\n")
               .arg(plan.move_ms).arg(ms_text(stats(f.moves)));
    out << QStringLiteral("    rest to the picture of the resting place %1").arg(ms_text(stats(f.rest)));
    if (f.hangs)
        out << QStringLiteral(" [%1 of %2 runs hung: %3]").arg(f.hangs).arg(plan.pairs).arg(f.hang_where.join(QStringLiteral(", ")));
    out << QStringLiteral("; at the rest the picture showed where the pointer had left %1 ms before; pictures while moving %2, "
                          "of earlier places after the rest %3; first picture at 50% (the preview's file loading) %4\n")
               .arg(ms_text(stats(f.behind)), ms_text(stats(f.during)), ms_text(stats(f.stale_after_rest)), ms_text(stats(f.first)));
    out.flush();
}

// --- all of it, paired ------------------------------------------------------------------

int run_all(const QString &self, const QList<ClipRun> &clips)
{
    QTextStream out(stdout);
    Sandbox box;
    const Plan plan;
    for (const ClipRun &clip : clips) {
        out << QStringLiteral("(load average %1 on %2 cores)\n").arg(load_average()).arg(QThread::idealThreadCount());
        out << QStringLiteral("%1, a key frame every 10 s, window %2x%3: %4 Right presses (10 s each) %5 ms apart from %6 s in, %7 pairs\n")
                   .arg(clip.name).arg(kWindowWidth).arg(kWindowHeight).arg(plan.presses).arg(plan.gap_ms)
                   .arg(plan.start_ms / 1000.0).arg(plan.pairs);
        out.flush();
        for (const bool playing : {true, false}) {
            const QString state = playing ? QStringLiteral("playing") : QStringLiteral("paused");
            print_keys(out, state, run_key_pairs(box, self, clip, plan, state), plan);
        }
        print_previews(out, run_previews(box, self, clip, plan), plan);
    }
    out << QStringLiteral("(load average %1)\n").arg(load_average());
    if (!plan.have_mpv)
        out << "(mpv not installed: no pairs; bench/run-seeks.sh installs it)\n";
    return 0;
}

} // namespace

} // namespace seeks_bench

int main(int argc, char **argv)
{
    using namespace seeks_bench;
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
