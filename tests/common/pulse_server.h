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
