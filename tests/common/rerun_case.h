#pragma once
// Runs the test case under way (its function and data row) again in a child
// process of the same test program, for what one process cannot change once
// it runs: the screen's size and scale, the window system. The child tells
// itself apart by the variables the parent adds.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

namespace lumora_test {

// True when the case passed in the child; else its output is logged.
inline bool rerun_current_case(const QProcessEnvironment &added, int timeout_ms)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : added.keys())
        env.insert(name, added.value(name));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QByteArray function = QTest::currentTestFunction();
    QString name = QString::fromLatin1(function);
    if (QTest::currentDataTag())
        name += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    child.start(QCoreApplication::applicationFilePath(), {name});
    const bool ended = child.waitForFinished(timeout_ms);
    if (!ended)
        child.kill();
    child.waitForFinished(timeout_ms);
    const QByteArray output = child.readAll();
    // Exit code 0 also for a case that was skipped: its pass is looked for.
    bool seen_pass = false;
    for (const QByteArray &line : output.split('\n'))
        seen_pass = seen_pass || (line.startsWith("PASS   : ") && line.contains("::" + function + "("));
    const bool passed = ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && seen_pass;
    if (!passed)
        qInfo().noquote() << "The case in its own process:\n" << QString::fromLocal8Bit(output);
    return passed;
}

} // namespace lumora_test
