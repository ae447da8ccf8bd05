#pragma once
// What the start-up tests share: a private world (application-data and
// temporary folders) for the real processes one test starts, a look at the
// settings file they write, a message sent to the first copy's server, and a
// later start run to its end.
// Only the tests built after the program are told where it is.
#ifndef LUMORA_BIN_DIR
#error "the test build tells a test where the program is when its source names LUMORA_BIN_DIR or this header (tests/CMakeLists.txt)"
#endif
#include "common/test_env.h"

#include "core/media_key.h"
#include "core/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace lumora_test {

inline QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }

// A private world for the processes of one test: their own application-data
// and temporary folders, so their settings file and local sockets are theirs.
class Sandbox {
public:
    Sandbox()
    {
        QDir(dir.path()).mkpath(QStringLiteral("appdata"));
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
        // The runtime folder is this user's alone, as a real one is: the
        // channel's socket and lock live right in it.
        QFile::setPermissions(tmp(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~Sandbox()
    {
        for (auto &process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString appdata() const { return QDir(dir.path()).filePath(QStringLiteral("appdata")); }
    QString tmp() const { return QDir(dir.path()).filePath(QStringLiteral("tmp")); }
    QString settings_file() const { return QDir(appdata()).filePath(QStringLiteral("Tarnwick/Lumora/settings.json")); }
    QString socket_file(const QString &name) const { return QDir(tmp()).filePath(name); }

    QProcess *start(const QStringList &arguments, const QString &working_dir = QString(),
                    QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LOCALAPPDATA"), appdata());
        env.insert(QStringLiteral("TMPDIR"), tmp());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp());
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(mode);
        if (!working_dir.isEmpty())
            process->setWorkingDirectory(working_dir);
        process->start(QDir(QStringLiteral(LUMORA_BIN_DIR)).filePath(QStringLiteral("lumora")), arguments);
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // Starts the first copy and waits until its local server listens.
    QProcess *start_first(const QStringList &arguments = {})
    {
        QProcess *first = start(arguments);
        if (!first->waitForStarted(10000))
            return nullptr;
        const QString socket = socket_file(QStringLiteral("Lumora.Instance"));
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(socket) && timer.elapsed() < 60000 && first->state() == QProcess::Running)
            QTest::qWait(20);
        return QFileInfo::exists(socket) ? first : nullptr;
    }

    Json settings() const
    {
        QFile file(settings_file());
        if (!file.open(QIODevice::ReadOnly))
            return Json();
        return Json::parse(file.readAll().toStdString(), nullptr, false);
    }

    void write_settings(const Json &value) const
    {
        edit_settings([&value](Json &s) { s = value; });
    }

    // A change made while copies run takes the lock their saves take and
    // replaces the file whole, as a copy would: otherwise a save in between
    // could read a half-written file or write its older content back over it.
    void edit_settings(const std::function<void(Json &)> &change) const
    {
        QDir().mkpath(QFileInfo(settings_file()).path());
        QLockFile lock(settings_file() + QStringLiteral(".lock"));
        lock.setStaleLockTime(10000);
        QVERIFY(lock.tryLock(30000));
        Json value = settings();
        if (!value.is_object())
            value = Json::object();
        change(value);
        QSaveFile file(settings_file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(value.dump()));
        QVERIFY(file.commit());
    }

    // Later starts hand over without asking.
    void remember_open() const
    {
        Json value = default_settings();
        value["instance_remember_choice"] = true;
        value["instance_choice"] = "open";
        write_settings(value);
    }

    QByteArray settings_bytes() const
    {
        QFile file(settings_file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool has_position(const QString &path) const
    {
        const Json s = settings();
        if (!s.is_object() || !s.contains("positions") || !s["positions"].is_object())
            return false;
        const std::string key = normalize_media_path(path).toStdString();
        return s["positions"].contains(key) && s["positions"][key].is_object()
            && s["positions"][key].value("path", std::string()) == path.toStdString();
    }

    // Writes a message to the first copy's server, as a later start does.
    bool send(const QByteArray &message) const
    {
        QLocalSocket socket;
        socket.connectToServer(socket_file(QStringLiteral("Lumora.Instance")));
        if (!socket.waitForConnected(2000))
            return false;
        socket.write(message);
        socket.flush();
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(2000);
        return true;
    }

    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// How long the main thread of process `pid` has waited for a CPU so far (its
// time in the kernel's run queue), in ms; -1 when the kernel does not say,
// or the process is gone. On a busy machine most of a start's time can be
// this wait, which says nothing of what the start did.
inline qint64 waited_for_a_cpu_ms(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() / 1000000 : -1;
}

// Waits up to `timeout_ms` for `process` to end; true when it did. Meanwhile
// `waited_ms` follows how long its main thread waited for a CPU from this
// call on, as last seen before it ended (0 when never seen).
inline bool wait_for_end(QProcess *process, int timeout_ms, qint64 &waited_ms)
{
    const qint64 pid = process->processId();
    qint64 first = waited_for_a_cpu_ms(pid);
    waited_ms = 0;
    QElapsedTimer timer;
    timer.start();
    while (process->state() != QProcess::NotRunning) {
        const qint64 now = waited_for_a_cpu_ms(pid);
        if (first < 0)
            first = now;
        else if (now >= first)
            waited_ms = now - first;
        if (timer.elapsed() > timeout_ms)
            return false;
        process->waitForFinished(20);
    }
    return true;
}

// Runs a later start to its end; returns its run time in ms, or -1 when it
// did not end (or did not end with code 0) in time. `waited_ms`, when given,
// is how long the start's main thread waited for a CPU meanwhile.
inline qint64 run_to_exit(QProcess *process, int timeout_ms = 20000, qint64 *waited_ms = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    if (waited_ms ? !wait_for_end(process, timeout_ms, *waited_ms) : !process->waitForFinished(timeout_ms))
        return -1;
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        return -1;
    return timer.elapsed();
}

} // namespace lumora_test
