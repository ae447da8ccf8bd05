#include "seeks_bench_mpv.h"

#include "seeks_bench_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace seeks_bench {

namespace {

// mpv's JSON IPC: one JSON object a line each way; events and replies come
// on the same socket, each taken with the time it was read.
class MpvClient : public QObject {
public:
    struct Event {
        double at_ms;
        QString name;
    };
    std::vector<Event> events;
    std::map<int, QJsonObject> replies;
    QLocalSocket socket;

    MpvClient()
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, this, [this] { read(); });
    }
    bool connect_to(const QString &path, int bound_ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < bound_ms) {
            if (QFileInfo::exists(path)) {
                socket.connectToServer(path);
                if (socket.waitForConnected(500))
                    return true;
                socket.abort();
            }
            QTest::qWait(20);
        }
        return false;
    }
    int send(const QJsonArray &command)
    {
        const int id = ++_last_id;
        QJsonObject message{{QStringLiteral("command"), command}, {QStringLiteral("request_id"), id}};
        socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
        return id;
    }
    // A property's value, or null when it has none (yet) or mpv did not answer.
    QJsonValue property(const QString &name, int bound_ms = 10000)
    {
        const int id = send(QJsonArray{QStringLiteral("get_property"), name});
        if (!wait_for([&] { return replies.count(id) > 0; }, bound_ms))
            return QJsonValue();
        const QJsonObject reply = replies[id];
        replies.erase(id);
        return reply.value(QStringLiteral("error")).toString() == QLatin1String("success") ? reply.value(QStringLiteral("data"))
                                                                                            : QJsonValue();
    }

private:
    void read()
    {
        while (socket.canReadLine()) {
            const double at = now_ms();
            const QJsonObject message = QJsonDocument::fromJson(socket.readLine()).object();
            if (message.contains(QStringLiteral("event")))
                events.push_back({at, message.value(QStringLiteral("event")).toString()});
            else if (message.contains(QStringLiteral("request_id")))
                replies[message.value(QStringLiteral("request_id")).toInt()] = message;
        }
    }
    int _last_id = 0;
};

// The restart that showed the last place: when it came, and how many
// restarts of earlier seeks came after the last seek was sent.
struct Restart {
    double at_ms;
    int earlier;
};

// One mpv started for this run, and its IPC socket.
class MpvRun {
public:
    QString socket_path = QDir(QDir::tempPath()).filePath(QStringLiteral("lumora-seeks-mpv-%1.sock").arg(getpid()));
    QProcess mpv;
    MpvClient client;

    MpvRun(const QString &mpv_path, const QString &clip, bool playing, bool exact, int width, int height)
    {
        QFile::remove(socket_path);
        mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Should this run be ended at its bound, the player it started goes too.
        mpv.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QStringList args{QStringLiteral("--no-config"), QStringLiteral("--vo=x11"), QStringLiteral("--ao=null"),
                         QStringLiteral("--geometry=%1x%2").arg(width).arg(height), QStringLiteral("--really-quiet"),
                         QStringLiteral("--keep-open=yes"), QStringLiteral("--input-ipc-server=%1").arg(socket_path),
                         exact ? QStringLiteral("--hr-seek=yes") : QStringLiteral("--hr-seek=no")};
        if (!playing)
            args << QStringLiteral("--pause");
        args << clip;
        mpv.start(mpv_path, args);
    }

    // Answers `line`, and ends the run with the player it started.
    [[noreturn]] void finish(const QString &line)
    {
        result(line);
        mpv.kill();
        mpv.waitForFinished(5000);
        QFile::remove(socket_path);
        std::_Exit(0);
    }

    // Loaded and showing the start place, as the window is: played up to
    // it, or paused there after an exact seek from the start.
    void wait_until_showing(bool playing, qint64 start_ms)
    {
        const double start_s = double(start_ms) / 1000.0;
        const auto showing = [&](double from, double to) {
            const QJsonValue pos = client.property(QStringLiteral("time-pos"));
            return pos.isDouble() && pos.toDouble() >= from && pos.toDouble() <= to
                && client.property(QStringLiteral("seeking")) == QJsonValue(false)
                && client.property(QStringLiteral("vo-configured")) == QJsonValue(true);
        };
        if (playing) {
            if (!wait_for([&] { return showing(start_s, 1e9); }, kReadyBoundMs))
                finish(QStringLiteral("hang ready"));
        } else {
            if (!wait_for([&] { return showing(0, 1e9); }, kReadyBoundMs))
                finish(QStringLiteral("hang ready"));
            client.send(QJsonArray{QStringLiteral("seek"), start_s, QStringLiteral("absolute+exact")});
            if (!wait_for([&] { return showing(start_s - 0.25, start_s + 0.25); }, kReadyBoundMs))
                finish(QStringLiteral("hang ready"));
        }
    }

    // The seeks, as held arrow keys send them; then a mark that comes back
    // as an event once mpv has run every one of them. When the last seek
    // was sent.
    double send_seeks(bool exact, int presses, int gap_ms)
    {
        const QString how = exact ? QStringLiteral("relative+exact") : QStringLiteral("relative+keyframes");
        double last_send_ms = 0;
        int sent = 0;
        QTimer presser;
        presser.setTimerType(Qt::PreciseTimer);
        presser.setInterval(gap_ms);
        QObject::connect(&presser, &QTimer::timeout, &presser, [&] {
            last_send_ms = now_ms();
            client.send(QJsonArray{QStringLiteral("seek"), 10, how});
            if (++sent == presses) {
                presser.stop();
                client.send(QJsonArray{QStringLiteral("script-message"), QStringLiteral("lumora-bench-mark")});
            }
        });
        presser.start();
        if (!wait_for([&] { return sent == presses; }, presses * gap_ms * 20 + 10000))
            finish(QStringLiteral("hang presses"));
        return last_send_ms;
    }

    // mpv gathers seeks that wait into one, and runs each seek it makes as
    // a "seek" event followed by a "playback-restart" once its first frame
    // is shown. Every seek sent has run once the mark has come back and
    // the restart after the last seek has stood unchanged for a while: the
    // first restart after that last seek is the picture of the last place.
    std::optional<Restart> settled(double last_send_ms) const
    {
        bool marked = false;
        double last_news_ms = 0;
        std::optional<std::size_t> last_seek, restart;
        for (std::size_t i = 0; i < client.events.size(); ++i) {
            const MpvClient::Event &e = client.events[i];
            if (e.name == QLatin1String("client-message")) {
                marked = true;
            } else if (e.name == QLatin1String("seek")) {
                last_seek = i;
                restart.reset();
            } else if (e.name == QLatin1String("playback-restart")) {
                if (last_seek && !restart)
                    restart = i;
            } else {
                continue;
            }
            last_news_ms = e.at_ms;
        }
        if (!marked || !restart || now_ms() - last_news_ms < 1500)
            return std::nullopt;
        int earlier = 0;
        for (std::size_t i = 0; i < *restart; ++i)
            earlier += client.events[i].name == QLatin1String("playback-restart") && client.events[i].at_ms > last_send_ms ? 1 : 0;
        return Restart{client.events[*restart].at_ms, earlier};
    }
};

// The events from just before the last seek on, for the run's details.
QString events_text(const MpvClient &client, double last_send_ms)
{
    QStringList seen;
    for (const MpvClient::Event &e : client.events)
        if (e.at_ms >= last_send_ms - 200 && seen.size() < 60)
            seen << QStringLiteral("%1@%2").arg(e.name).arg(e.at_ms - last_send_ms, 0, 'f', 0);
    return seen.join(QLatin1Char(' '));
}

} // namespace

int run_mpv(int argc, char **argv, const QString &clip, bool playing, bool exact, int presses, int gap_ms, int width, int height,
            qint64 start_ms)
{
    QCoreApplication app(argc, argv);
    run_clock.start();
    const QString mpv_path = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    if (mpv_path.isEmpty()) {
        result(QStringLiteral("none"));
        std::_Exit(0);
    }
    MpvRun run(mpv_path, clip, playing, exact, width, height);
    if (!run.client.connect_to(run.socket_path, 20000))
        run.finish(QStringLiteral("hang connect"));
    run.wait_until_showing(playing, start_ms);
    QTest::qWait(300);
    const double from_s = run.client.property(QStringLiteral("time-pos")).toDouble();

    const double last_send_ms = run.send_seeks(exact, presses, gap_ms);
    if (!wait_for([&] { return run.settled(last_send_ms).has_value(); }, kMpvBoundMs))
        run.finish(QStringLiteral("hang restart"));
    const Restart restart = *run.settled(last_send_ms);
    const double landed_s = run.client.property(QStringLiteral("time-pos")).toDouble();
    run.client.send(QJsonArray{QStringLiteral("quit")});
    // ok, ms from the last seek to its restart, restarts of earlier seeks
    // after the last seek, where it landed and where it stood before (s)
    const QString line = QStringLiteral("ok %1 %2 %3 %4")
                             .arg(std::max(0.0, restart.at_ms - last_send_ms), 0, 'f', 0)
                             .arg(restart.earlier)
                             .arg(landed_s, 0, 'f', 2)
                             .arg(from_s, 0, 'f', 2);
    detail(QStringLiteral("from %1 s to %2 s; events from 200 ms before the last seek (@ ms after it): %3")
               .arg(from_s, 0, 'f', 2).arg(landed_s, 0, 'f', 2).arg(events_text(run.client, last_send_ms)));
    if (!run.mpv.waitForFinished(5000))
        run.mpv.kill();
    run.finish(line);
}

} // namespace seeks_bench
