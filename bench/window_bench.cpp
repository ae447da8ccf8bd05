// Whole-window figures of the player:
//   bench_window startup CLIP        start-up to the first painted frame (one run; prints ms)
//   bench_window play CLIP SECONDS   frames delivered by the sink, painted, and the CPU time
//   bench_window all LUMORA CLIP1080 drives the others and the hand-over of a second start
// Run by bench/run-window.sh on a Release build. Diagnostic switches for the
// play run: BENCH_NO_SHADOWS=1 turns the drop shadows off, BENCH_NO_AUDIO_OUTPUT=1
// plays without an audio output.
#include "app/ipc.h"
#include "core/icons.h"
#include "core/settings.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QGraphicsDropShadowEffect>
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
    if (qEnvironmentVariableIsSet("BENCH_NO_AUDIO_OUTPUT"))
        window->player->setAudioOutput(nullptr);
    window->load_media(clip, true);
    if (qEnvironmentVariableIsSet("BENCH_NO_AUDIO_OUTPUT"))
        window->player->setAudioOutput(nullptr);
    return window;
}

int run_startup(int argc, char **argv, const QString &clip)
{
    const auto stage = [](const char *name) { std::fprintf(stderr, "  %-22s %7.1f ms\n", name, main_clock.nsecsElapsed() / 1e6); };
    QApplication app(argc, argv);
    stage("application");
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    load_settings();
    QApplication::setWindowIcon(load_app_icon(false));
    stage("settings and icon");
    auto window = std::make_unique<VideoPlayer>();
    stage("window built");
    window->show();
    window->load_media(clip, true);
    stage("shown, media loading");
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
    return app.exec();
}

int run_play(int argc, char **argv, const QString &clip, int seconds)
{
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    auto window = open_window(clip);
    PaintCounter counter;
    int delivered = 0;
    QObject::connect(window->video_widget->video_sink(), &QVideoSink::videoFrameChanged, &app,
                     [&delivered](const QVideoFrame &frame) { delivered += frame.isValid() ? 1 : 0; });
    window->video_widget->installEventFilter(&counter);
    const double cpu_before = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::exit(0); });
    app.exec();
    std::printf("%d %d %.2f %.2f %lld\n", delivered, counter.paints, cpu_seconds(), cpu_seconds() - cpu_before,
                qint64(window->player->position()));
    std::fprintf(stderr, "state %d status %d error %d %s\n", int(window->player->playbackState()),
                 int(window->player->mediaStatus()), int(window->player->error()),
                 qPrintable(window->player->errorString()));
    return 0;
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

int run_all(const QString &self, const QString &lumora, const QString &clip1080, const QString &small_clip)
{
    QTemporaryDir sandbox;
    QDir(sandbox.path()).mkpath(QStringLiteral("appdata/Tarnwick/Lumora"));
    QDir(sandbox.path()).mkpath(QStringLiteral("tmp"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCALAPPDATA"), sandbox.filePath(QStringLiteral("appdata")));
    env.insert(QStringLiteral("TMPDIR"), sandbox.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.filePath(QStringLiteral("tmp")));
    {
        Json s = default_settings();
        s["instance_remember_choice"] = true;
        s["instance_choice"] = "open";
        s["resume_playback"] = false;
        QFile f(sandbox.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(s.dump()));
    }
    QTextStream out(stdout);

    // 1. Start-up to the first painted frame.
    std::vector<double> from_main, from_exec;
    for (int i = 0; i < 6; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(self, {QStringLiteral("startup"), small_clip});
        p.waitForFinished(60000);
        const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
        if (i == 0 || parts.size() < 2)
            continue;  // the first run warms the caches
        from_main.push_back(parts[0].toDouble());
        from_exec.push_back(parts[1].toDouble());
    }
    const Stats a = stats(from_main), b = stats(from_exec);
    out << QStringLiteral("start-up to first painted frame, ms (min/median/max of %1): from main %2/%3/%4, from process start %5/%6/%7\n")
               .arg(from_main.size()).arg(a.min, 0, 'f', 0).arg(a.median, 0, 'f', 0).arg(a.max, 0, 'f', 0)
               .arg(b.min, 0, 'f', 0).arg(b.median, 0, 'f', 0).arg(b.max, 0, 'f', 0);
    out.flush();

    // 2. A second start's hand-over, process start to exit.
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(lumora, {});
    const QString socket = sandbox.filePath(QStringLiteral("tmp/Lumora.Instance"));
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(socket) && wait.elapsed() < 30000)
        QThread::msleep(20);
    std::vector<double> handover;
    for (int i = 0; i < 11; ++i) {
        QProcess second;
        second.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        second.start(lumora, {small_clip});
        second.waitForFinished(20000);
        if (i > 0 && second.exitCode() == 0)
            handover.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    first.kill();
    first.waitForFinished(5000);
    const Stats h = stats(handover);
    out << QStringLiteral("hand-over of a second start, process start to exit, ms (min/median/max of %1): %2/%3/%4\n")
               .arg(handover.size()).arg(h.min, 0, 'f', 0).arg(h.median, 0, 'f', 0).arg(h.max, 0, 'f', 0);
    out.flush();

    // 3. A 1080p30 clip played for 20 s in the real window. GStreamer here
    // sometimes fails a pipeline at its start ("Internal data stream error");
    // such a run is retried and counted.
    QList<QByteArray> parts;
    int failed_runs = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        QProcess play;
        play.setProcessEnvironment(env);
        play.start(self, {QStringLiteral("play"), clip1080, QStringLiteral("20")});
        play.waitForFinished(120000);
        parts = play.readAllStandardOutput().trimmed().split(' ');
        if (parts.size() >= 5 && parts[4].toLongLong() > 0)
            break;
        ++failed_runs;
        QFile::remove(sandbox.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
    }
    if (parts.size() >= 5 && parts[4].toLongLong() > 0) {
        out << QStringLiteral("1080p30, 20 s in the window: frames in the clip's 20 s 600, delivered by the sink %1, "
                              "paint events of the surface %2, position reached %3 ms; CPU of the process %4 s in all, "
                              "%5 s while playing (%6% of one core); runs that failed to start first: %7\n")
                   .arg(QString::fromLatin1(parts[0]), QString::fromLatin1(parts[1]), QString::fromLatin1(parts[4]),
                        QString::fromLatin1(parts[2]), QString::fromLatin1(parts[3]))
                   .arg(parts[3].toDouble() / 20.0 * 100.0, 0, 'f', 0)
                   .arg(failed_runs);
    } else {
        out << "1080p30: every play run failed to start\n";
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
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
    if (args.size() >= 5 && args[1] == QLatin1String("all")) {
        QCoreApplication app(argc, argv);
        return run_all(args[0], args[2], args[3], args[4]);
    }
    std::fprintf(stderr, "usage: bench_window all LUMORA CLIP1080 SMALL_CLIP\n");
    return 2;
}
