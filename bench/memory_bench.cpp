// Resident size of the player over a long session of use, in a real window:
//   bench_memory session CLIP...   the first clip is opened and played; its
//                                  resident size is taken after a few seconds.
//                                  Then files are handed over (the running
//                                  copy's side of a second start: a message on
//                                  its local server) one after another, and
//                                  then the pointer rests on the position
//                                  slider with the seek preview on, moving a
//                                  little now and then, while the files keep
//                                  changing. Prints the resident size after
//                                  the first file, after the hand-overs and at
//                                  the end (the pointer off the slider for 3 s),
//                                  the peak, and the threads left.
//   bench_memory play CLIP         plays CLIP to its end; prints the peak
//                                  resident size and the CPU time.
//   bench_memory all CLIP1080 CLIP...  runs `play` on the 1080p clip a few
//                                  times and `session` once, each in its own
//                                  process with private settings, and prints
//                                  the figures against the targets.
// Run by bench/run-memory.sh on a Release build. The session is shorter than
// a user's (100 hand-overs one second apart, then 90 s on the slider with a
// new file every 2.5 s rather than every five); its length is set by
// BENCH_HANDOVERS (count), BENCH_HANDOVER_MS, BENCH_PREVIEW_SECONDS,
// BENCH_CHANGE_MS and BENCH_MOVE_MS (the pointer's rests). BENCH_PLAY_RUNS
// sets the runs of `play`. BENCH_TRIM_AT_END=1 also prints what the C library gives back when
// asked to at the end (memory freed but kept), and the size without the seek
// preview's player.
#include "app/ipc.h"
#include "core/heap.h"
#include "core/settings.h"
#include "ui/player/window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMediaPlayer>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A field of /proc/self/status in MiB (VmRSS, VmHWM), or the thread count.
double status_field(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith(key))
            continue;
        const QByteArray value = line.mid(key.size()).trimmed();
        const double number = value.split(' ').first().toDouble();
        return value.endsWith("kB") ? number / 1024.0 : number;
    }
    return -1;
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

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
        QTest::qWait(20);
    return done();
}

std::unique_ptr<VideoPlayer> open_window(const QString &server_name)
{
    auto window = std::make_unique<VideoPlayer>();
    window->_ipc_server = setup_ipc_server(window.get(), server_name, true);
    window->resize(1100, 620);
    window->show();
    return window;
}

// A second start's message, as it reaches the running copy.
void hand_over(const QString &server_name, const QString &path)
{
    auto *socket = new QLocalSocket;
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
    // A local socket may connect within connectToServer(): the handler goes first.
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket, path] {
        socket->write(build_ipc_message(path).toUtf8());
        socket->flush();
        socket->disconnectFromServer();
    });
    socket->connectToServer(server_name);
}

int run_session(int argc, char **argv, const QStringList &clips)
{
    QApplication app(argc, argv);
    const QString server_name = QStringLiteral("LumoraMemoryBench.%1").arg(getpid());
    auto window = open_window(server_name);
    window->show_seek_preview = true;
    QWindow *handle = window->windowHandle();
    const auto playing = [&] {
        return window->player->playbackState() == QMediaPlayer::PlayingState && window->duration > 0
            && window->player->position() > 1500;
    };

    window->load_media(clips.first(), true);
    if (!wait_for(playing, 30000))
        std::fprintf(stderr, "the first clip did not play\n");
    QTest::qWait(1000);
    const double first = status_field("VmRSS");
    std::printf("after the first file: %.0f MiB (threads %.0f)\n", first, status_field("Threads"));
    std::fflush(stdout);

    const int handovers = env_int("BENCH_HANDOVERS", 100);
    const int handover_ms = env_int("BENCH_HANDOVER_MS", 1000);
    int next = 1;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < handovers; ++i) {
        hand_over(server_name, clips.at(next++ % clips.size()));
        QTest::qWait(handover_ms);
    }
    const double after_handovers = status_field("VmRSS");
    std::printf("after %d hand-overs (one every %d ms): %.0f MiB (threads %.0f, status %d, at %lld ms)\n", handovers,
                handover_ms, after_handovers, status_field("Threads"), int(window->player->mediaStatus()),
                window->player->position());
    std::fflush(stdout);

    // The pointer rests on the slider with the preview on; now and then it
    // moves a little (a new time to preview), and the files keep changing.
    const int preview_ms = env_int("BENCH_PREVIEW_SECONDS", 90) * 1000;
    const int change_ms = env_int("BENCH_CHANGE_MS", 2500);
    const int move_ms = env_int("BENCH_MOVE_MS", 1000);
    const auto slider_point = [&](double fraction) {
        QSlider *slider = window->position_slider;
        return slider->mapTo(window.get(), QPoint(int(slider->width() * fraction), slider->height() / 2));
    };
    QElapsedTimer since_change;
    since_change.start();
    clock.restart();
    int moves = 0;
    int aimed = 0;
    int previews = 0;
    QObject::connect(window->preview_player, &PreviewPlayer::videoFrameChanged, &app, [&previews] { ++previews; });
    while (clock.elapsed() < preview_ms) {
        if (since_change.elapsed() >= change_ms) {
            hand_over(server_name, clips.at(next++ % clips.size()));
            since_change.restart();
        }
        const double fraction = 0.2 + 0.6 * double((moves * 7) % 23) / 23.0;
        QTest::mouseMove(handle, slider_point(fraction));
        ++moves;
        aimed += window->preview_target_ms ? 1 : 0;
        QTest::qWait(move_ms);
    }
    QTest::mouseMove(handle, QPoint(window->width() / 2, window->height() / 4));
    QTest::qWait(3000);
    const double end = status_field("VmRSS");
    std::printf("after %d s on the slider with the preview, files changing every %d ms (%d of %d moves aimed the "
                "preview, %d preview frames): %.0f MiB (threads %.0f)\n",
                preview_ms / 1000, change_ms, aimed, moves, previews, end, status_field("Threads"));
    std::printf("end/first %.2f, peak %.0f MiB\n", end / first, status_field("VmHWM"));
#if defined(__GLIBC__)
    if (qEnvironmentVariableIsSet("BENCH_TRIM_AT_END")) {
        QElapsedTimer trim;
        trim.start();
        malloc_trim(0);
        std::printf("after malloc_trim(0) at the end (%.1f ms): %.0f MiB\n", trim.nsecsElapsed() / 1e6,
                    status_field("VmRSS"));
        window->preview_player->renew();
        QTest::qWait(2000);
        malloc_trim(0);
        std::printf("without the preview's player, trimmed: %.0f MiB\n", status_field("VmRSS"));
    }
#endif
    std::printf("RESULT %.1f %.1f\n", first, end);
    std::fflush(stdout);
    // The window's own teardown is not part of the figures.
    std::_Exit(0);
}

int run_play(int argc, char **argv, const QString &clip)
{
    QApplication app(argc, argv);
    auto window = open_window(QStringLiteral("LumoraMemoryBench.%1").arg(getpid()));
    bool ended = false;
    QObject::connect(window->player, &ThreadedPlayer::mediaStatusChanged, &app, [&ended](QMediaPlayer::MediaStatus status) {
        ended = ended || status == QMediaPlayer::EndOfMedia;
    });
    const double cpu_before = cpu_seconds();
    window->load_media(clip, true);
    const bool finished = wait_for([&ended] { return ended; }, 120000);
    std::printf("RESULT %.1f %.2f %d\n", status_field("VmHWM"), cpu_seconds() - cpu_before, finished ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}

// Private settings for the runs: nothing resumed, the preview on.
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
        Json s = default_settings();
        s["resume_playback"] = false;
        s["show_seek_preview"] = true;
        QFile f(dir.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(s.dump()));
    }
};

QList<QByteArray> run_child(const Sandbox &box, const QString &self, const QStringList &args, int limit_s, bool echo)
{
    QProcess child;
    child.setProcessEnvironment(box.env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, args);
    child.waitForFinished(limit_s * 1000);
    QList<QByteArray> result;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("RESULT "))
            result = line.mid(7).trimmed().split(' ');
        else if (echo && !line.isEmpty())
            std::printf("  %s\n", line.constData());
    }
    std::fflush(stdout);
    return result;
}

int run_all(const QString &self, const QString &clip1080, const QStringList &clips)
{
    Sandbox box;
    const int runs = env_int("BENCH_PLAY_RUNS", 3);
    std::vector<double> peaks, cpu;
    for (int i = 0; i < runs; ++i) {
        const QList<QByteArray> r = run_child(box, self, {QStringLiteral("play"), clip1080}, 180, false);
        if (r.size() < 3 || r[2] != "1") {
            std::printf("  a play run did not reach the end\n");
            continue;
        }
        peaks.push_back(r[0].toDouble());
        cpu.push_back(r[1].toDouble());
    }
    std::sort(peaks.begin(), peaks.end());
    std::sort(cpu.begin(), cpu.end());
    if (!peaks.empty()) {
        std::printf("1080p clip played to its end, %zu runs: peak RSS %.0f MiB median (%.0f-%.0f), CPU %.2f s median"
                    " (target: peak not above 247 MiB)\n",
                    peaks.size(), peaks[peaks.size() / 2], peaks.front(), peaks.back(), cpu[cpu.size() / 2]);
    }
    std::printf("session:\n");
    std::fflush(stdout);
    QStringList args{QStringLiteral("session")};
    args << clip1080 << clips;
    const QList<QByteArray> s = run_child(box, self, args, 1800, true);
    if (s.size() >= 2)
        std::printf("end %.0f MiB against %.0f MiB after the first file: %.2fx (target: at most 1.5x)\n", s[1].toDouble(),
                    s[0].toDouble(), s[1].toDouble() / s[0].toDouble());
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
    if (args.size() >= 3 && args[1] == QLatin1String("session"))
        return run_session(argc, argv, args.mid(2));
    if (args.size() >= 3 && args[1] == QLatin1String("play"))
        return run_play(argc, argv, args[2]);
    if (args.size() >= 4 && args[1] == QLatin1String("all")) {
        QCoreApplication app(argc, argv);
        return run_all(args[0], args[2], args.mid(3));
    }
    std::fprintf(stderr, "usage: bench_memory all CLIP1080 CLIP... | session CLIP... | play CLIP\n");
    return 2;
}
