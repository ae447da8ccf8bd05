// A burst of starts, as a file manager makes when many files are opened at
// once (one process per file): with an idle first copy running and the choice
// "open" remembered, STARTS later starts GAP_MS apart, each with its own file.
// It reports how many handed their file over, how many became windows of
// their own, whether the first copy's socket is still the same one, and which
// file plays afterwards (the one whose saved position keeps growing): it must
// be the last file the window received (the last one added to the saved
// positions, which keep the order they were added in). Starts a few ms apart
// may reach the window in another order than they were started (each process
// is scheduled on its own), so the last start's file is printed beside it.
// Everything runs offscreen in a private LOCALAPPDATA and TMPDIR.
// Run through bench/run-ipc-burst.sh.
#include "core/pyrules.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Sandbox {
    QTemporaryDir dir;
    QString appdata() const { return QDir(dir.path()).filePath(QStringLiteral("appdata")); }
    QString tmp() const { return QDir(dir.path()).filePath(QStringLiteral("tmp")); }
    QString media() const { return QDir(dir.path()).filePath(QStringLiteral("media")); }
    QString settings_file() const { return QDir(appdata()).filePath(QStringLiteral("Tarnwick/Lumora/settings.json")); }
    QString socket_file() const { return QDir(tmp()).filePath(QStringLiteral("Lumora.Instance")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LOCALAPPDATA"), appdata());
        env.insert(QStringLiteral("TMPDIR"), tmp());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp());
        return env;
    }

    // The saved positions, in the order the window added them.
    Json positions() const
    {
        QFile file(settings_file());
        if (!file.open(QIODevice::ReadOnly))
            return Json::object();
        const Json settings = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!settings.is_object() || !settings.contains("positions") || !settings["positions"].is_object())
            return Json::object();
        return settings["positions"];
    }
};

ino_t inode_of(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The saved position of each file (by its path), -1 when it has none.
std::vector<double> saved_positions(const Sandbox &box, const QStringList &files)
{
    const Json positions = box.positions();
    std::vector<double> out(std::size_t(files.size()), -1.0);
    for (const auto &item : positions.items()) {
        const Json &entry = item.value();
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
            continue;
        const int index = files.indexOf(QString::fromStdString(entry["path"].get<std::string>()));
        if (index >= 0)
            out[std::size_t(index)] = entry.contains("pos") && entry["pos"].is_number() ? entry["pos"].get<double>() : 0.0;
    }
    return out;
}

// The file the window received last: the last one added to the positions.
QString last_received(const Sandbox &box)
{
    QString last;
    const Json positions = box.positions();
    for (const auto &item : positions.items()) {
        const Json &entry = item.value();
        if (entry.is_object() && entry.contains("path") && entry["path"].is_string())
            last = QFileInfo(QString::fromStdString(entry["path"].get<std::string>())).fileName();
    }
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s LUMORA CLIP [STARTS] [GAP_MS]\n", argv[0]);
        return 2;
    }
    const QString program = args.at(1);
    const QString clip = args.at(2);
    const int starts = args.size() > 3 ? args.at(3).toInt() : 60;
    const int gap_ms = args.size() > 4 ? args.at(4).toInt() : 10;

    Sandbox box;
    QDir().mkpath(box.tmp());
    QDir().mkpath(box.media());
    QDir().mkpath(QFileInfo(box.settings_file()).path());
    {
        QFile file(box.settings_file());
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(R"({"instance_remember_choice": true, "instance_choice": "open"})");
    }
    QStringList files;
    for (int i = 0; i < starts; ++i) {
        const QString file = QDir(box.media()).filePath(
            QStringLiteral("burst_%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(QFileInfo(clip).suffix()));
        if (!QFile::copy(clip, file)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(clip));
            return 2;
        }
        files << file;
    }

    QProcess first;
    first.setProcessEnvironment(box.environment());
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(box.socket_file()) && timer.elapsed() < 60000 && first.state() != QProcess::NotRunning)
        QThread::msleep(20);
    if (!QFileInfo::exists(box.socket_file())) {
        std::fprintf(stderr, "the first copy did not listen\n");
        return 2;
    }
    QThread::msleep(1500);  // an idle running copy
    const ino_t inode_before = inode_of(box.socket_file());

    std::vector<std::unique_ptr<QProcess>> later;
    int handed_over = 0, failed = 0, windows = 0;
    timer.restart();
    for (int i = 0; i < starts; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(box.environment());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(process.get(), &QProcess::finished, [&](int code, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit && code == 0) {
                ++handed_over;
            } else {
                ++failed;
            }
        });
        process->start(program, {files.at(i)});
        later.push_back(std::move(process));
        QElapsedTimer gap;
        gap.start();
        while (gap.elapsed() < gap_ms) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
    }
    QElapsedTimer wait;
    wait.start();
    while (handed_over + failed < starts && wait.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    windows = starts - handed_over - failed;
    const qint64 burst_ms = timer.elapsed();

    // The first copy opens every file in turn; wait until the last one it
    // takes has been recorded.
    timer.restart();
    std::vector<double> before = saved_positions(box, files);
    while (timer.elapsed() < 120000) {
        int recorded = 0;
        for (double pos : before)
            recorded += pos >= 0 ? 1 : 0;
        if (recorded == handed_over)
            break;
        QThread::msleep(200);
        before = saved_positions(box, files);
    }
    const qint64 handled_ms = timer.elapsed();
    // The file that plays is the one whose position is saved again later.
    QThread::msleep(6500);
    const std::vector<double> after = saved_positions(box, files);
    QStringList playing;
    for (int i = 0; i < starts; ++i) {
        if (after[std::size_t(i)] > before[std::size_t(i)] && before[std::size_t(i)] >= 0)
            playing << QFileInfo(files.at(i)).fileName();
    }
    const ino_t inode_after = inode_of(box.socket_file());
    const bool first_runs = first.state() == QProcess::Running;
    const QProcess::ExitStatus first_status = first.exitStatus();
    const int first_code = first.exitCode();

    for (auto &process : later) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    first.terminate();
    if (!first.waitForFinished(5000)) {
        first.kill();
        first.waitForFinished(5000);
    }

    const QString last = QFileInfo(files.last()).fileName();
    const QString last_handed = last_received(box);
    const bool ok = windows == 0 && failed == 0 && inode_after == inode_before && first_runs
                    && playing == QStringList{last_handed};
    std::printf("starts %d, %d ms apart: %d handed over, %d extra windows, %d failed (all ended within %lld ms)\n",
                starts, gap_ms, handed_over, windows, failed, static_cast<long long>(burst_ms));
    std::printf("first copy %s, its socket %s\n",
                first_runs ? "still runs"
                           : qPrintable(QStringLiteral("has ended (%1 %2)")
                                            .arg(first_status == QProcess::NormalExit ? "code" : "crash")
                                            .arg(first_code)),
                inode_after == inode_before ? "unchanged" : "replaced");
    std::printf("every file recorded %lld ms after the last start ended\n", static_cast<long long>(handled_ms));
    std::printf("playing: %s (the last file the window received: %s; the last start's file: %s)\n",
                playing.isEmpty() ? "nothing" : qPrintable(playing.join(QStringLiteral(", "))),
                qPrintable(last_handed), qPrintable(last));
    std::printf("%s\n", ok ? "OK: one window, the same socket, the last file received playing" : "NOT OK");
    return ok ? 0 : 1;
}
