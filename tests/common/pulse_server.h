#pragma once
// A PulseAudio server of the test's own, so that a test hears what the
// player plays. It runs in a folder of the test's private world, with its
// own home, runtime and state folders, a null sink and a socket there; the
// user's own server is never reached. Name it to the process (PULSE_SERVER,
// and a client configuration that never starts a server) before anything of
// the media back end runs. record_rms() reads the null sink's monitor: the
// level of what reached the sink. The server ends with the fixture, however
// the test ends. Unix only; installed() says whether the programs are here.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace lumora_test {

class PulseServer {
public:
    static constexpr const char kSink[] = "lumora_test_sink";
    static constexpr int kRate = 44100;

    PulseServer() : _dir(QDir(QDir::tempPath()).filePath(QStringLiteral("pulse-XXXXXX")))
    {
        if (!_dir.isValid())
            return;
        for (const char *folder : {"home", "runtime", "state"})
            QDir(_dir.path()).mkdir(QString::fromLatin1(folder));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _socket = path("native");
        QFile script(path("server.pa"));
        QFile client(path("client.conf"));
        _ready = script.open(QIODevice::WriteOnly) && client.open(QIODevice::WriteOnly)
                 && script.write("load-module module-null-sink sink_name=" + QByteArray(kSink) + "\n"
                                 "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                 + QFile::encodeName(_socket) + "\n")
                        > 0
                 && client.write("autospawn = no\n") > 0;
    }
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    static bool installed()
    {
        for (const char *program : {"pulseaudio", "pactl", "parec"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return false;
        return true;
    }

    // This process, and what it starts, use this server and never start one.
    void name_to_process() const
    {
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(_socket));
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(path("client.conf")));
    }

    // Starts the server; true once a client of its own is answered.
    bool start(int within_ms = 20000)
    {
        if (!_ready || running())
            return false;
        _server = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("home"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), path("runtime"));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), path("state"));
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        _server->setProcessEnvironment(env);
        _server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _server->start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                        QStringLiteral("--high-priority=no"), QStringLiteral("--log-level=error"),
                        QStringLiteral("-F"), path("server.pa")});
        if (!_server->waitForStarted(within_ms))
            return false;
        QElapsedTimer clock;
        clock.start();
        // Answered once `pactl info` is: each try is bounded by the time left.
        while (running() && clock.elapsed() < within_ms) {
            QProcess info;
            info.setProcessEnvironment(client_environment());
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            if (info.waitForFinished(int(within_ms - clock.elapsed())) && info.exitStatus() == QProcess::NormalExit
                && info.exitCode() == 0)
                return true;
            info.kill();
            info.waitForFinished(5000);
            QTest::qWait(20);  // between tries of a server still coming up
        }
        return false;
    }

    bool running() const { return _server && _server->state() != QProcess::NotRunning; }

    // Ends the server as a restart of the sound system does (SIGTERM),
    // then for good.
    void stop()
    {
        if (!_server)
            return;
        if (_server->state() != QProcess::NotRunning) {
            _server->terminate();
            if (!_server->waitForFinished(10000)) {
                _server->kill();
                _server->waitForFinished(10000);
            }
        }
        _server.reset();
    }

    // The RMS level (of 32767) of what reaches the sink over `ms` of sound,
    // mono, after `settle_ms` for the recording to catch up; -1 where the
    // recorder fails.
    double record_rms(int ms, int settle_ms = 300) const
    {
        QProcess recorder;
        recorder.setProcessEnvironment(client_environment());
        recorder.start(QStringLiteral("parec"),
                       {QStringLiteral("-d"), QString::fromLatin1(kSink) + QStringLiteral(".monitor"),
                        QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                        QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                        QStringLiteral("--latency-msec=20")});
        if (!recorder.waitForStarted(10000))
            return -1;
        const qint64 skip = qint64(kRate) * 2 * settle_ms / 1000;
        const qint64 want = skip + qint64(kRate) * 2 * ms / 1000;
        QByteArray data;
        QElapsedTimer clock;
        clock.start();
        // The sink's clock paces the recording; the bound catches a hang.
        while (data.size() < want && recorder.state() == QProcess::Running && clock.elapsed() < 20000 + 4 * ms) {
            recorder.waitForReadyRead(1000);
            data += recorder.readAllStandardOutput();
        }
        recorder.terminate();
        if (!recorder.waitForFinished(5000)) {
            recorder.kill();
            recorder.waitForFinished(5000);
        }
        if (data.size() < want)
            return -1;
        double sum = 0;
        const qint64 samples = (want - skip) / 2;
        for (qint64 i = 0; i < samples; ++i) {
            qint16 sample;
            std::memcpy(&sample, data.constData() + skip + 2 * i, 2);
            sum += double(sample) * sample;
        }
        return std::sqrt(sum / double(samples));
    }

    // Listens to the sink's monitor for as long as it lives, from the event
    // loop: the level of each 50 ms of sound, with when it came. What it
    // hears reaches it a few tens of ms after the sink played it.
    class Listener {
    public:
        static constexpr int kBlockMs = 50;

        explicit Listener(const PulseServer &server)
        {
            _recorder.setProcessEnvironment(server.client_environment());
            QObject::connect(&_recorder, &QProcess::readyReadStandardOutput, &_recorder, [this] { take(); });
            _recorder.start(QStringLiteral("parec"),
                            {QStringLiteral("-d"), QString::fromLatin1(kSink) + QStringLiteral(".monitor"),
                             QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                             QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                             QStringLiteral("--latency-msec=20")});
            _clock.start();
        }
        ~Listener()
        {
            QObject::disconnect(&_recorder, nullptr, nullptr, nullptr);
            _recorder.terminate();
            if (!_recorder.waitForFinished(5000)) {
                _recorder.kill();
                _recorder.waitForFinished(5000);
            }
        }
        Listener(const Listener &) = delete;
        Listener &operator=(const Listener &) = delete;

        bool listening() { return _recorder.waitForStarted(10000); }
        // The time on this listener's clock (ms since it started).
        qint64 now() const { return _clock.elapsed(); }
        // When (this listener's clock) the first `blocks` blocks in a row came
        // whose level is over `level`, each come after `since`; -1 while none
        // has.
        qint64 heard_since(qint64 since, double level, int blocks = 2) const
        {
            int run = 0;
            for (const Block &block : _blocks) {
                if (block.came <= since)
                    continue;
                run = block.rms > level ? run + 1 : 0;
                if (run >= blocks)
                    return block.came;
            }
            return -1;
        }
        // Whether every block come between `from` and `to` has a level over
        // `level`, and they cover that span.
        bool heard_throughout(qint64 from, qint64 to, double level) const
        {
            int blocks = 0;
            for (const Block &block : _blocks) {
                if (block.came <= from || block.came > to)
                    continue;
                if (block.rms <= level)
                    return false;
                ++blocks;
            }
            return blocks >= (to - from) / kBlockMs - 2;
        }

    private:
        struct Block {
            qint64 came;
            double rms;
        };
        void take()
        {
            _pending += _recorder.readAllStandardOutput();
            constexpr qint64 kBlockBytes = qint64(kRate) * 2 * kBlockMs / 1000;
            qint64 at = 0;
            for (; _pending.size() - at >= kBlockBytes; at += kBlockBytes) {
                double sum = 0;
                for (qint64 i = 0; i < kBlockBytes / 2; ++i) {
                    qint16 sample;
                    std::memcpy(&sample, _pending.constData() + at + 2 * i, 2);
                    sum += double(sample) * sample;
                }
                _blocks.push_back({_clock.elapsed(), std::sqrt(sum / double(kBlockBytes / 2))});
            }
            _pending.remove(0, at);
        }

        QProcess _recorder;
        QElapsedTimer _clock;
        QByteArray _pending;
        std::vector<Block> _blocks;
    };

private:
    QString path(const char *name) const { return QDir(_dir.path()).filePath(QString::fromLatin1(name)); }
    QProcessEnvironment client_environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + _socket);
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), path("client.conf"));
        return env;
    }

    QTemporaryDir _dir;
    QString _socket;
    bool _ready = false;
    std::unique_ptr<QProcess> _server;
};

} // namespace lumora_test
