// Whole-window figures of the player:
//   bench_window startup CLIP        start-up to the first painted frame (one run; prints ms and,
//                                    on stderr, the stages), taking the program's own start road
//   bench_window play CLIP MAX_SECONDS  plays CLIP to its end: frames delivered by the sink and
//                                    painted, CPU time, peak RSS
//   bench_window startups SMALL_CLIP [RUNS]   the start-up runs alone: min/median/max, each run
//                                    paired with mpv showing one frame of the same clip
//   bench_window handover LUMORA SMALL_CLIP [RUNS]  a second start's hand-over alone
//   bench_window all LUMORA CLIP1080 CLIP2160 SMALL_CLIP
//                                    drives the others, the hand-over of a second start, and the
//                                    paired runs of the reference player (mpv) on the same clips
// Run by bench/run-window.sh on a Release build. Diagnostic switches for the
// play run: BENCH_NO_SHADOWS=1 turns the drop shadows off, BENCH_NO_CONTROLS=1
// hides the controls bar, BENCH_NO_AUDIO_OUTPUT=1 plays without an audio
// output, BENCH_PAINTS=1 prints the time spent painting each kind of widget,
// BENCH_THREADS=1 the CPU time of each thread, BENCH_NO_BAR_PICTURE=1 keeps the
// controls bar painting itself over every frame.
#include "app/ipc.h"
#include "app/main.h"
#include "app/media_warmup.h"
#include "core/heap.h"
#include "core/icons.h"
#include "core/settings.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QMap>
#include <QPaintEvent>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QMediaPlayer>
#include <QAudioOutput>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <functional>
#include <memory>

namespace {

QElapsedTimer main_clock;

// Milliseconds since the kernel started this process (10 ms resolution).
double ms_since_process_start()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double start_s = fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double(now.tv_sec) + now.tv_nsec / 1e9 - start_s) * 1000.0;
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    std::function<void()> on_paint;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (on_paint)
                on_paint();
        }
        return QObject::eventFilter(watched, event);
    }
};

// The window road of start-up, as the program takes it for a first copy.
std::unique_ptr<VideoPlayer> open_window(const QString &clip)
{
    auto window = std::make_unique<VideoPlayer>();
    window->_ipc_server = setup_ipc_server(window.get(), QStringLiteral("LumoraBench.%1").arg(getpid()), true);
    // To see what the drop shadows cost per frame, the bench can turn them off.
    if (qEnvironmentVariableIsSet("BENCH_NO_SHADOWS")) {
        for (QWidget *shadow : {static_cast<QWidget *>(window->panel_shadow), static_cast<QWidget *>(window->controls_shadow),
                                static_cast<QWidget *>(window->docked_playlist_shadow)})
            shadow->setMaximumSize(0, 0);
    }
    window->show();
    // To see what the controls bar costs per frame, the bench can hide it.
    if (qEnvironmentVariableIsSet("BENCH_NO_CONTROLS"))
        QTimer::singleShot(0, window.get(), [w = window.get()] { w->controls_frame->setMaximumSize(0, 0); });
    if (qEnvironmentVariableIsSet("BENCH_NO_AUDIO_OUTPUT"))
        window->player->setAudioOutput(nullptr);
    // To see what the bar's cached picture saves, the bench can keep the bar
    // painting itself over every frame (the window sets the picture up again
    // whenever it lays the bar out, so it is taken off again and again).
    if (qEnvironmentVariableIsSet("BENCH_NO_BAR_PICTURE")) {
        auto *unset = new QTimer(window.get());
        QObject::connect(unset, &QTimer::timeout, window.get(), [w = window.get()] {
            if (w->video_widget->overlay())
                w->video_widget->set_overlay(nullptr, nullptr);
        });
        unset->start(50);
    }
    window->load_media(clip, true);
    if (qEnvironmentVariableIsSet("BENCH_NO_AUDIO_OUTPUT"))
        window->player->setAudioOutput(nullptr);
    return window;
}

// A first copy's start, as src/app/main.cpp takes it (lumora_main with a file
// argument and no running copy), with the stages timed between its steps.
int run_startup(int argc, char **argv, const QString &clip)
{
    const auto stage = [](const char *name) { std::fprintf(stderr, "  %-22s %7.1f ms\n", name, main_clock.nsecsElapsed() / 1e6); };
    const Settings settings = load_settings();
    const MediaWarmup warmup;
    QApplication app(argc, argv);
    stage("application");
    setup_application(app, settings);
    stage("settings and icon");
    auto window = std::make_unique<VideoPlayer>(media_to_preload(clip));
    stage("window built");
    window->_ipc_server = setup_ipc_server(window.get(), QStringLiteral("LumoraBench.%1").arg(getpid()), true);
    window->show();
    stage("shown");
    open_startup_media(*window, clip);
    stage("media loading");
    bool first_paint = false;
    PaintCounter counter;
    bool frame_seen = false;
    QObject::connect(window->video_widget->video_sink(), &QVideoSink::videoFrameChanged, &app,
                     [&frame_seen](const QVideoFrame &frame) { frame_seen = frame_seen || frame.isValid(); });
    QObject::connect(window->video_widget->video_sink(), &QVideoSink::videoFrameChanged, &app,
                     [&stage, seen = false](const QVideoFrame &) mutable { if (!seen) stage("first frame delivered"); seen = true; });
    counter.on_paint = [&] {
        if (!first_paint) {
            first_paint = true;
            stage("first paint of surface");
        }
        if (!frame_seen)
            return;
        std::printf("%.1f %.1f\n", main_clock.nsecsElapsed() / 1e6, ms_since_process_start());
        std::fflush(stdout);
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
        counter.on_paint = nullptr;
    };
    window->video_widget->installEventFilter(&counter);
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(1); });
    const int result = app.exec();
    // The window's teardown (and the waiting for the back end's loading) is
    // not part of the figures.
    std::fflush(stdout);
    std::_Exit(result);
}

// Times every paint event by the widget it goes to (BENCH_PAINTS=1).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    QMap<QString, QPair<qint64, int>> paint_ns;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !timing)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool result = QApplication::notify(receiver, event);
        auto &slot = paint_ns[QStringLiteral("%1 %2").arg(QString::fromLatin1(receiver->metaObject()->className()), receiver->objectName())];
        slot.first += t.nsecsElapsed();
        ++slot.second;
        return result;
    }
    bool timing = qEnvironmentVariableIsSet("BENCH_PAINTS");
};

int run_play(int argc, char **argv, const QString &clip, int max_seconds)
{
    TimedApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    auto window = open_window(clip);
    PaintCounter counter;
    int delivered = 0;
    QObject::connect(window->video_widget->video_sink(), &QVideoSink::videoFrameChanged, &app,
                     [&delivered](const QVideoFrame &frame) { delivered += frame.isValid() ? 1 : 0; });
    window->video_widget->installEventFilter(&counter);
    // The run ends with the clip (or at the limit, for a stuck pipeline). The
    // figures are taken at the end; a last frame whose paint is still queued
    // then (the window paints at most once a refresh) is waited for, briefly,
    // so it counts as it reaches the screen. What the window does after the
    // end (its page for a finished clip) is not part of the figures.
    rusage usage{};
    bool ended = false;
    const auto finish = [] { QCoreApplication::exit(0); };
    QObject::connect(window->player, &ThreadedPlayer::mediaStatusChanged, &app,
                     [&, finish](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::EndOfMedia || ended)
            return;
        ended = true;
        getrusage(RUSAGE_SELF, &usage);
        if (window->video_widget->painted_frames() >= delivered) {
            finish();
            return;
        }
        // The filter sees a paint before the surface counts it.
        counter.on_paint = [&, finish] {
            QTimer::singleShot(0, &app, [&, finish] {
                if (window->video_widget->painted_frames() >= delivered)
                    finish();
            });
        };
        QTimer::singleShot(100, &app, finish);
    });
    const double cpu_before = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    qint64 position = 0;
    QObject::connect(window->player, &ThreadedPlayer::positionChanged, &app, [&position](qint64 p) { position = std::max(position, p); });
    QTimer::singleShot(max_seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    // CPU per thread, sampled every quarter second by thread id, so threads
    // that end before the clip does (the decoder's, torn down at its end)
    // still count with their last sample.
    QMap<QString, QPair<QString, double>> thread_cpu;
    const auto sample_threads = [&thread_cpu] {
        const double tick = double(sysconf(_SC_CLK_TCK));
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // Threads inherit their creator's name: the GUI thread is told apart.
            const QString name = task.toLongLong() == getpid()
                ? QStringLiteral("(GUI thread)")
                : QString::fromUtf8(text.mid(text.indexOf('(') + 1, text.lastIndexOf(')') - text.indexOf('(') - 1));
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 13)
                thread_cpu[task] = {name, (f[11].toDouble() + f[12].toDouble()) / tick};
        }
    };
    QTimer thread_sampler;
    if (qEnvironmentVariableIsSet("BENCH_THREADS")) {
        QObject::connect(&thread_sampler, &QTimer::timeout, &app, sample_threads);
        thread_sampler.start(250);
    }
    app.exec();
    if (!ended)
        getrusage(RUSAGE_SELF, &usage);
    // delivered, frames painted, paint events, CPU in all, CPU while playing,
    // position reached, peak RSS (KiB), window width and height
    std::printf("%d %lld %d %.2f %.2f %lld %ld %d %d\n", delivered, window->video_widget->painted_frames(),
                counter.paints, cpu_seconds(), cpu_seconds() - cpu_before, position, usage.ru_maxrss,
                window->width(), window->height());
    std::fprintf(stderr, "state %d status %d error %d %s\n", int(window->player->playbackState()),
                 int(window->player->mediaStatus()), int(window->player->error()),
                 qPrintable(window->player->errorString()));
    for (auto it = app.paint_ns.cbegin(); it != app.paint_ns.cend(); ++it)
        if (it.value().first > 20000000)
            std::fprintf(stderr, "paint %-40s %6d events %8.1f ms\n", qPrintable(it.key()), it.value().second, it.value().first / 1e6);
    // CPU per thread name, for reading where the time goes.
    if (qEnvironmentVariableIsSet("BENCH_THREADS")) {
        sample_threads();
        QMap<QString, QPair<double, int>> by_name;
        for (const auto &thread : std::as_const(thread_cpu)) {
            by_name[thread.first].first += thread.second;
            ++by_name[thread.first].second;
        }
        for (auto it = by_name.cbegin(); it != by_name.cend(); ++it)
            std::fprintf(stderr, "thread %-20s %6.2f s in %d\n", qPrintable(it.key()), it.value().first, it.value().second);
    }
    std::fflush(stdout);
    // The window's own teardown is not part of the figures.
    std::_Exit(0);
}

struct Stats {
    double min = 0, median = 0, max = 0;
};
Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values.front(), values[values.size() / 2], values.back()};
}

struct ClipRun {
    QString name;
    QString path;
    int frames;
    int seconds;
};

// CPU seconds of every child process waited for so far.
double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The private world of the runs: own application data and temporary folders,
// settings that hand a second start's file over without asking and resume nothing.
struct BenchSandbox {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    BenchSandbox()
    {
        QDir(dir.path()).mkpath(QStringLiteral("appdata/Tarnwick/Lumora"));
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
        env.insert(QStringLiteral("LOCALAPPDATA"), dir.filePath(QStringLiteral("appdata")));
        env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("tmp")));
        Json s = default_settings();
        s["instance_remember_choice"] = true;
        s["instance_choice"] = "open";
        s["resume_playback"] = false;
        QFile f(dir.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(s.dump()));
    }
};

// 1. Start-up to the first painted frame (bench_window startup, which takes the program's own start road).
void run_startups(const QString &self, BenchSandbox &sandbox, const QString &small_clip, int runs)
{
    const QProcessEnvironment &env = sandbox.env;
    QTextStream out(stdout);
    // The reference player shows one frame of the same clip and exits: its
    // process time is its start-up to the first frame (and a short exit).
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    std::vector<double> from_main, from_exec, reference, ratios;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(self, {QStringLiteral("startup"), small_clip});
        p.waitForFinished(60000);
        const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
        double mpv_ms = 0;
        if (!mpv.isEmpty()) {
            QProcess m;
            m.setProcessEnvironment(env);
            QElapsedTimer t;
            t.start();
            m.start(mpv, {QStringLiteral("--no-config"), QStringLiteral("--vo=x11"), QStringLiteral("--ao=null"),
                          QStringLiteral("--really-quiet"), QStringLiteral("--frames=1"), small_clip});
            m.waitForFinished(60000);
            mpv_ms = double(t.nsecsElapsed()) / 1e6;
        }
        if (i == 0 || parts.size() < 2)
            continue;  // the first run warms the caches
        from_main.push_back(parts[0].toDouble());
        from_exec.push_back(parts[1].toDouble());
        if (mpv_ms > 0) {
            reference.push_back(mpv_ms);
            ratios.push_back(parts[1].toDouble() / mpv_ms);
        }
    }
    const Stats a = stats(from_main), b = stats(from_exec);
    out << QStringLiteral("start-up to first painted frame, ms (min/median/max of %1): from main %2/%3/%4, from process start %5/%6/%7\n")
               .arg(from_main.size()).arg(a.min, 0, 'f', 0).arg(a.median, 0, 'f', 0).arg(a.max, 0, 'f', 0)
               .arg(b.min, 0, 'f', 0).arg(b.median, 0, 'f', 0).arg(b.max, 0, 'f', 0);
    if (!reference.empty()) {
        const Stats r = stats(reference), q = stats(ratios);
        out << QStringLiteral("  against mpv --frames=1 on the same clip, process start to exit, ms %1/%2/%3: "
                              "ratio from process start %4x median (pairs %5x to %6x)\n")
                   .arg(r.min, 0, 'f', 0).arg(r.median, 0, 'f', 0).arg(r.max, 0, 'f', 0)
                   .arg(q.median, 0, 'f', 2).arg(q.min, 0, 'f', 2).arg(q.max, 0, 'f', 2);
    }
    out.flush();
}

// 2. A second start's hand-over to a running first copy, process start to exit.
void run_handovers(const QString &lumora, BenchSandbox &sandbox, const QString &small_clip, int runs)
{
    const QProcessEnvironment &env = sandbox.env;
    QTextStream out(stdout);
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(lumora, {});
    const QString socket = sandbox.dir.filePath(QStringLiteral("tmp/Lumora.Instance"));
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(socket) && wait.elapsed() < 30000)
        QThread::msleep(20);
    std::vector<double> handover;
    int failed = 0;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess second;
        second.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        second.start(lumora, {small_clip});
        second.waitForFinished(20000);
        if (second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0)
            ++failed;
        else if (i > 0)
            handover.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    first.kill();
    first.waitForFinished(5000);
    const Stats h = stats(handover);
    out << QStringLiteral("hand-over of a second start, process start to exit, ms (min/median/max of %1): %2/%3/%4%5\n")
               .arg(handover.size()).arg(h.min, 0, 'f', 0).arg(h.median, 0, 'f', 0).arg(h.max, 0, 'f', 0)
               .arg(failed ? QStringLiteral(" (%1 starts failed)").arg(failed) : QString());
    out.flush();
}

int run_all(const QString &self, const QString &lumora, const QList<ClipRun> &clips, const QString &small_clip, int pairs)
{
    BenchSandbox box;
    QTemporaryDir &sandbox = box.dir;
    const QProcessEnvironment &env = box.env;
    QTextStream out(stdout);
    run_startups(self, box, small_clip, 5);
    run_handovers(lumora, box, small_clip, 10);

    // 3. Clips played to their end in the real window, each run paired with
    // the reference player on the same clip and window size, one after the
    // other, so both see the same load of the machine. CPU is the whole
    // process's, from its start to its exit, measured by the waiting parent.
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    for (const ClipRun &run : clips) {
        std::vector<double> ratios, ours_cpu, ref_cpu, rss;
        int all_frames_runs = 0, runs = 0, failed_runs = 0;
        QString frames_text;
        QSize window_size(1100, 620);
        for (int pair = 0; pair < pairs && failed_runs < 5;) {
            QProcess play;
            play.setProcessEnvironment(env);
            const double before = children_cpu_seconds();
            play.start(self, {QStringLiteral("play"), run.path, QString::number(run.seconds * 3 + 30)});
            play.waitForFinished(int(run.seconds * 3 + 60) * 1000);
            const double ours = children_cpu_seconds() - before;
            const QList<QByteArray> parts = play.readAllStandardOutput().trimmed().split(' ');
            if (parts.size() < 9 || parts[5].toLongLong() <= 0) {
                // GStreamer here sometimes fails a pipeline at its start
                // ("Internal data stream error"); such a run is retried.
                ++failed_runs;
                QFile::remove(sandbox.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
                continue;
            }
            ++runs;
            const int delivered = parts[0].toInt(), painted = parts[1].toInt();
            all_frames_runs += delivered >= run.frames && painted >= run.frames ? 1 : 0;
            frames_text += QStringLiteral("%1%2/%3").arg(frames_text.isEmpty() ? "" : ", ").arg(delivered).arg(painted);
            rss.push_back(parts[6].toDouble() / 1024.0);
            ours_cpu.push_back(ours);
            window_size = QSize(parts[7].toInt(), parts[8].toInt());
            if (!mpv.isEmpty()) {
                QProcess reference;
                reference.setProcessEnvironment(env);
                const double ref_before = children_cpu_seconds();
                reference.start(mpv, {QStringLiteral("--no-config"), QStringLiteral("--vo=x11"), QStringLiteral("--ao=null"),
                                      QStringLiteral("--geometry=%1x%2").arg(window_size.width()).arg(window_size.height()),
                                      QStringLiteral("--really-quiet"), run.path});
                reference.waitForFinished(int(run.seconds * 3 + 60) * 1000);
                const double theirs = children_cpu_seconds() - ref_before;
                ref_cpu.push_back(theirs);
                if (theirs > 0)
                    ratios.push_back(ours / theirs);
            }
            ++pair;
        }
        const Stats c = stats(ours_cpu), m = stats(rss);
        out << QStringLiteral("%1 (%2 frames), window %3x%4, %5 runs: frames delivered/painted per run %6; every frame in "
                              "%7 of %5 runs; CPU %8 s median (%9-%10); peak RSS %11 MiB median (max %12); runs that failed to start: %13\n")
                   .arg(run.name).arg(run.frames).arg(window_size.width()).arg(window_size.height()).arg(runs)
                   .arg(frames_text).arg(all_frames_runs).arg(c.median, 0, 'f', 2).arg(c.min, 0, 'f', 2).arg(c.max, 0, 'f', 2)
                   .arg(m.median, 0, 'f', 0).arg(m.max, 0, 'f', 0).arg(failed_runs);
        if (!ratios.empty()) {
            const Stats r = stats(ratios), f = stats(ref_cpu);
            QStringList each;
            for (double v : ratios)
                each << QString::number(v, 'f', 2);
            out << QStringLiteral("  against mpv --no-config --vo=x11 --ao=null on the same clip (CPU %1 s median): "
                                  "ratio %2x median (pairs: %3)\n")
                       .arg(f.median, 0, 'f', 2).arg(r.median, 0, 'f', 2).arg(each.join(QStringLiteral(", ")));
        } else {
            out << "  (mpv not installed: no ratio; bench/run-window.sh installs it)\n";
        }
        out.flush();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the program's main does, before any thread starts.
    limit_heap_arenas();
    main_clock.start();
    const QStringList args = [&] {
        QStringList list;
        for (int i = 0; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.size() >= 3 && args[1] == QLatin1String("startup"))
        return run_startup(argc, argv, args[2]);
    if (args.size() >= 4 && args[1] == QLatin1String("play"))
        return run_play(argc, argv, args[2], args[3].toInt());
    if (args.size() >= 3 && args[1] == QLatin1String("startups")) {
        QCoreApplication app(argc, argv);
        BenchSandbox box;
        run_startups(args[0], box, args[2], args.size() >= 4 ? std::max(1, args[3].toInt()) : 5);
        return 0;
    }
    if (args.size() >= 4 && args[1] == QLatin1String("handover")) {
        QCoreApplication app(argc, argv);
        BenchSandbox box;
        run_handovers(args[2], box, args[3], args.size() >= 5 ? std::max(1, args[4].toInt()) : 10);
        return 0;
    }
    if (args.size() >= 6 && args[1] == QLatin1String("all")) {
        QCoreApplication app(argc, argv);
        const int pairs = qEnvironmentVariableIsSet("BENCH_PAIRS") ? std::max(1, qEnvironmentVariableIntValue("BENCH_PAIRS")) : 3;
        return run_all(args[0], args[2],
                       {{QStringLiteral("1080p30 H.264, 20 s"), args[3], 600, 20},
                        {QStringLiteral("2160p30 H.264, 10 s"), args[4], 300, 10}},
                       args[5], pairs);
    }
    std::fprintf(stderr, "usage: bench_window all LUMORA CLIP1080 CLIP2160 SMALL_CLIP | startups SMALL_CLIP [RUNS]"
                         " | handover LUMORA SMALL_CLIP [RUNS]\n");
    return 2;
}
