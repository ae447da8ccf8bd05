// How long the window takes to answer while files are handed over to it.
//
//   bench_media_change window CLIP_A CLIP_B [HANDOVERS]
//       the real window; a second start's message (OPEN::path) is handed
//       over every 1.5 s, alternating the two clips. A prober thread asks the
//       window's thread to answer every 100 ms (as a window manager's ping
//       does) and times each answer: p50, p99 and max over the hand-overs,
//       and the time the hand-over itself held the window's thread.
//   bench_media_change damaged CLIP [ROUNDS]
//       the real window over a folder of a.mp4, b.mp4 and c.mp4, where b is
//       the first 100 000 bytes of CLIP (its index, at the end, cut away).
//       Each round a plays, then ends as at its end: the window moves on to
//       b, which fails. Printed per round: how long b held the window (from
//       its load until c is loaded), and the longest wait of the prober
//       meanwhile; then p50 and max over the rounds.
//   bench_media_change backend CLIP_A CLIP_B [HANDOVERS]
//       a bare QMediaPlayer with a video sink on this thread, playing; each
//       change of file is timed call by call (stop, setSource of nothing,
//       setSource of the next file), so a call of the back end that holds the
//       thread shows by name.
// Run by bench/run-media-change.sh on a Release build, on an X display.
#include "app/ipc.h"
#include "app/main.h"
#include "core/heap.h"
#include "core/settings.h"
#include "ui/player/window.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QMutex>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    size_t count = 0;
};

Figures figures(std::vector<double> values)
{
    Figures f;
    f.count = values.size();
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5))]; };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.max = values.back();
    return f;
}

QString text_of(const Figures &f)
{
    return QStringLiteral("p50 %1 ms, p99 %2 ms, max %3 ms (%4)")
        .arg(f.p50, 0, 'f', 1).arg(f.p99, 0, 'f', 1).arg(f.max, 0, 'f', 1).arg(f.count);
}

// Asks the window's thread to answer every 100 ms and keeps each answer's
// delay. The next question goes out only once the last one was answered (or
// 100 ms after it was asked, whichever is later), as a ping does.
class Prober : public QThread {
public:
    explicit Prober(QObject *answerer) : answerer(answerer) {}
    std::atomic<bool> stopping{false};
    QMutex mutex;
    std::vector<double> delays;

protected:
    void run() override
    {
        QElapsedTimer clock;
        clock.start();
        while (!stopping) {
            const qint64 asked = clock.nsecsElapsed();
            auto answered = std::make_shared<std::atomic<bool>>(false);
            QMetaObject::invokeMethod(answerer, [answered] { answered->store(true); }, Qt::QueuedConnection);
            while (!answered->load() && !stopping)
                QThread::usleep(500);
            const double delay = (clock.nsecsElapsed() - asked) / 1e6;
            {
                QMutexLocker lock(&mutex);
                delays.push_back(delay);
            }
            const qint64 next = asked + 100'000'000;
            const qint64 now = clock.nsecsElapsed();
            if (next > now)
                QThread::usleep(quint64((next - now) / 1000));
        }
    }

private:
    QObject *answerer;
};

int run_window(int argc, char **argv, const QStringList &clips, int handovers)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("appdata/Tarnwick/Lumora"));
    qputenv("LOCALAPPDATA", home.filePath(QStringLiteral("appdata")).toLocal8Bit());
    {
        Json s = default_settings();
        s["resume_playback"] = false;
        QFile f(home.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray::fromStdString(s.dump()));
    }
    QApplication app(argc, argv);
    VideoPlayer w;
    w.resize(1100, 620);
    w.show();
    w.load_media(clips[0], true);

    Prober prober(&w);
    std::vector<double> held;
    int done = 0;
    QTimer handover;
    handover.setInterval(1500);
    QObject::connect(&handover, &QTimer::timeout, &w, [&] {
        if (done == handovers) {
            handover.stop();
            prober.stopping = true;
            app.quit();
            return;
        }
        if (done == 0)
            prober.start();
        ++done;
        QElapsedTimer call;
        call.start();
        w.handle_ipc_message(QStringLiteral("OPEN::") + clips[done % 2]);
        held.push_back(call.nsecsElapsed() / 1e6);
    });
    // The first file has a while to start before the hand-overs begin.
    QTimer::singleShot(2000, &w, [&] { handover.start(); });
    app.exec();
    prober.wait();

    QTextStream out(stdout);
    out << QStringLiteral("window answers over %1 hand-overs (1.5 s apart, alternating): %2\n")
               .arg(handovers).arg(text_of(figures(prober.delays)));
    out << QStringLiteral("hand-over call on the window's thread: %1\n").arg(text_of(figures(held)));
    return 0;
}

int run_damaged(int argc, char **argv, const QString &clip, int rounds)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("appdata/Tarnwick/Lumora"));
    qputenv("LOCALAPPDATA", home.filePath(QStringLiteral("appdata")).toLocal8Bit());
    QDir media(home.filePath(QStringLiteral("media")));
    media.mkpath(QStringLiteral("."));
    QFile::copy(clip, media.filePath(QStringLiteral("a.mp4")));
    QFile::copy(clip, media.filePath(QStringLiteral("c.mp4")));
    {
        QFile source(clip);
        QFile cut(media.filePath(QStringLiteral("b.mp4")));
        if (!source.open(QIODevice::ReadOnly) || !cut.open(QIODevice::WriteOnly))
            return 1;
        cut.write(source.read(100000));
    }
    const QString a = media.filePath(QStringLiteral("a.mp4"));
    const QString b = media.filePath(QStringLiteral("b.mp4"));
    const QString c = media.filePath(QStringLiteral("c.mp4"));
    QApplication app(argc, argv);
    VideoPlayer w;
    w.resize(1100, 620);
    w.show();

    Prober prober(&w);
    prober.start();
    std::vector<double> held, stalls;
    QTextStream out(stdout);
    QElapsedTimer clock;
    enum class Step { StartA, PlayingA, OnB } step = Step::StartA;
    int round = 0;
    size_t probes_before = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &w, [&] {
        switch (step) {
        case Step::StartA:
            w.load_media(a, true);
            step = Step::PlayingA;
            return;
        case Step::PlayingA:
            if (w.player->playbackState() != QMediaPlayer::PlayingState || w.player->position() < 300)
                return;
            {
                QMutexLocker lock(&prober.mutex);
                probes_before = prober.delays.size();
            }
            clock.start();
            w.handle_end_of_media();  // as at a's end: the folder moves on to b
            step = Step::OnB;
            return;
        case Step::OnB:
            if (w.media_path == b)
                return;
            held.push_back(clock.nsecsElapsed() / 1e6);
            {
                QMutexLocker lock(&prober.mutex);
                const auto from = prober.delays.begin() + qsizetype(probes_before);
                stalls.push_back(from < prober.delays.end() ? *std::max_element(from, prober.delays.end()) : 0.0);
            }
            out << QStringLiteral("round %1: b held the window %2 ms (moved on to %3), longest answer %4 ms\n")
                       .arg(round + 1).arg(held.back(), 0, 'f', 0)
                       .arg(w.media_path == c ? QStringLiteral("c") : QFileInfo(w.media_path).fileName())
                       .arg(stalls.back(), 0, 'f', 0);
            out.flush();
            if (++round == rounds) {
                poll.stop();
                app.quit();
                return;
            }
            step = Step::StartA;
            return;
        }
    });
    poll.start();
    app.exec();
    prober.stopping = true;
    prober.wait();
    out << QStringLiteral("damaged file held the window over %1 rounds: %2\n").arg(rounds).arg(text_of(figures(held)));
    out << QStringLiteral("longest answer of the window meanwhile: %1\n").arg(text_of(figures(stalls)));
    return 0;
}

int run_backend(int argc, char **argv, const QStringList &clips, int changes, bool sink_thread)
{
    QApplication app(argc, argv);
    QMediaPlayer player;
    QAudioOutput audio;
    QVideoSink sink;
    QThread sink_home;
    if (sink_thread) {
        sink_home.start();
        sink.moveToThread(&sink_home);
    }
    player.setAudioOutput(&audio);
    player.setVideoOutput(&sink);
    std::vector<double> stops, unloads, loads;
    int done = 0;
    const auto timed = [](std::vector<double> &into, auto &&call) {
        QElapsedTimer t;
        t.start();
        call();
        into.push_back(t.nsecsElapsed() / 1e6);
    };
    QTimer change;
    change.setInterval(1500);
    QObject::connect(&change, &QTimer::timeout, &app, [&] {
        if (done == changes) {
            app.quit();
            return;
        }
        ++done;
        timed(stops, [&] { player.stop(); });
        timed(unloads, [&] { player.setSource(QUrl()); });
        timed(loads, [&] { player.setSource(QUrl::fromLocalFile(clips[done % 2])); });
        player.play();
    });
    player.setSource(QUrl::fromLocalFile(clips[0]));
    player.play();
    QTimer::singleShot(2000, &app, [&] { change.start(); });
    app.exec();
    QTextStream out(stdout);
    out << QStringLiteral("back end, %1 changes of a playing file, time on the calling thread:\n").arg(changes);
    out << QStringLiteral("  stop()               %1\n").arg(text_of(figures(stops)));
    out << QStringLiteral("  setSource(nothing)   %1\n").arg(text_of(figures(unloads)));
    out << QStringLiteral("  setSource(next file) %1\n").arg(text_of(figures(loads)));
    player.setVideoOutput(nullptr);
    if (sink_thread) {
        sink_home.quit();
        sink_home.wait();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    limit_heap_arenas();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() >= 4 && (args[1] == QLatin1String("window") || args[1] == QLatin1String("backend"))) {
        const QStringList clips{QFileInfo(args[2]).absoluteFilePath(), QFileInfo(args[3]).absoluteFilePath()};
        const int count = args.size() >= 5 ? std::max(2, args[4].toInt()) : 16;
        return args[1] == QLatin1String("window") ? run_window(argc, argv, clips, count)
                                                  : run_backend(argc, argv, clips, count, qEnvironmentVariableIsSet("BENCH_SINK_THREAD"));
    }
    if (args.size() >= 3 && args[1] == QLatin1String("damaged"))
        return run_damaged(argc, argv, QFileInfo(args[2]).absoluteFilePath(),
                           args.size() >= 4 ? std::max(1, args[3].toInt()) : 20);
    std::fprintf(stderr, "usage: bench_media_change window|backend CLIP_A CLIP_B [HANDOVERS]\n"
                         "       bench_media_change damaged CLIP [ROUNDS]\n");
    return 2;
}
