/*
 * Runs each measurement as a child process in a private directory and carries its figures back as
 * text. The parent writes the settings, starts the child with the sandbox's environment and parses
 * its standard output; the child times itself on the shared clock and prints tagged lines.
 * Settings must be written before the child starts, since it gets only the directory's paths.
 */
#include "seeks_bench_common.h"

#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace seeks_bench {

QElapsedTimer run_clock;
double now_ms() { return run_clock.nsecsElapsed() / 1e6; }

int env_int(const char *name, int fallback)
{
    // A value that is set but zero, negative or not a number becomes 1, not the fallback.
    return qEnvironmentVariableIsSet(name) ? std::max(1, qEnvironmentVariableIntValue(name)) : fallback;
}

bool wait_for(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // `done` is called at least twice, even when it holds at once, so it must bear repeating; the
    // last call also counts a condition met during the final 5 ms sleep.
    while (!done() && clock.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

void result(const QString &line)
{
    std::printf("RESULT %s\n", qPrintable(line));
    // Runs leave through std::_Exit, which flushes no stdio buffers; without this the line would
    // be lost in the pipe.
    std::fflush(stdout);
}

void detail(const QString &line)
{
    std::printf("DETAIL %s\n", qPrintable(line));
    std::fflush(stdout);
}

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    // The middle by index: 95, 120, 140 gives 120, while an even count takes the upper of the two
    // middle values.
    return {values.front(), values[values.size() / 2], values.back(), int(values.size())};
}

QString ms_text(const Stats &s)
{
    if (!s.count)
        return QStringLiteral("-");
    if (s.count == 1)
        return QString::number(s.median, 'f', 0);
    return QStringLiteral("%1 (%2-%3)").arg(s.median, 0, 'f', 0).arg(s.min, 0, 'f', 0).arg(s.max, 0, 'f', 0);
}

Sandbox::Sandbox()
{
    // Opening the settings file for writing creates no directories, so they must exist first.
    QDir(dir.path()).mkpath(QStringLiteral("appdata/Tarnwick/Lumora"));
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    env.insert(QStringLiteral("LOCALAPPDATA"), dir.filePath(QStringLiteral("appdata")));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("tmp")));
}

void Sandbox::write_settings(bool preview)
{
    Json s = default_settings();
    s["resume_playback"] = false;
    s["show_seek_preview"] = preview;
    QFile f(dir.filePath(QStringLiteral("appdata/Tarnwick/Lumora/settings.json")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QByteArray::fromStdString(s.dump()));
}

QStringList run_child(Sandbox &box, const QString &self, const QStringList &args, int bound_ms)
{
    QProcess child;
    child.setProcessEnvironment(box.env);
    const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    child.setProcessChannelMode(verbose ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
    if (!verbose)
        child.setStandardErrorFile(box.dir.filePath(QStringLiteral("child.log")));
    child.start(self, args);
    bool ended = child.waitForFinished(bound_ms);
    if (!ended) {
        child.kill();
        child.waitForFinished(10000);
    }
    QStringList fields;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // The last RESULT line wins. Without BENCH_VERBOSE, a DETAIL line is echoed only if a hang
        // RESULT came before it.
        if (line.startsWith("RESULT "))
            fields = QString::fromUtf8(line.mid(7)).trimmed().split(QLatin1Char(' '));
        else if (line.startsWith("DETAIL ") && (verbose || (!fields.isEmpty() && fields[0] == QLatin1String("hang"))))
            std::printf("    (%s: %s)\n", qPrintable(args.value(0)), line.mid(7).constData());
    }
    std::fflush(stdout);
    // A run ended at its bound counts as hung even if it had already printed a result.
    if (!ended)
        return {QStringLiteral("hang"), QStringLiteral("process")};
    if (fields.isEmpty())
        return {QStringLiteral("hang"), QStringLiteral("no-answer")};
    return fields;
}

} // namespace seeks_bench
