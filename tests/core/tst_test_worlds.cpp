// The harness's worlds: each run of a test program makes a world of its own
// in the temporary folder and, as it starts, takes away the worlds of runs
// that have ended. A world still being made is never taken for an ended
// one, however slow its making; a live run's world stays, and so does
// anything in the shared folder that is not an ended world of ours.
#include "common/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrefix = QStringLiteral("lumora-probe-");

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class TestWorldsTest : public QObject {
    Q_OBJECT

private slots:
    // A run starting while another run's world is being made (its making
    // slowed between its lock file and the lock): the world stays, and the
    // first run goes on to make it whole.
    void world_being_made_is_never_taken_for_an_ended_one()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString in_step = base.filePath(QStringLiteral("in-step"));
        const QString go_on = base.filePath(QStringLiteral("go-on"));
        QProcess maker;
        maker.start(QStringLiteral(LUMORA_WORLD_HELPER), {base.path(), kPrefix, in_step, go_on});
        QVERIFY(maker.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(in_step) || maker.state() == QProcess::NotRunning, 30000);
        QVERIFY2(QFileInfo::exists(in_step), maker.readAllStandardError().constData());
        const QStringList worlds = QDir(base.path()).entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(worlds.size(), 1);
        const QString world = base.filePath(worlds.first());

        lumora_test::remove_ended_runs(base.path(), kPrefix);  // as a second run starting now does
        QVERIFY2(QFileInfo(world).isDir(), "a world being made was taken for an ended one");

        QVERIFY(touch(go_on));
        QVERIFY(maker.waitForFinished(30000));
        QCOMPARE(maker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(maker.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(maker.readAllStandardOutput()).trimmed(), world);
    }

    void only_ended_worlds_go_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("goes");
        QTest::newRow("ended: its lock is free") << "ended" << true;
        QTest::newRow("live: its lock is held") << "live" << false;
        QTest::newRow("being made: no lock file yet") << "empty" << false;
        QTest::newRow("being made: its lock file not yet in place") << "making" << false;
        QTest::newRow("open to others") << "open" << false;
        QTest::newRow("a link in a world's name") << "link" << false;
        QTest::newRow("another test's world") << "other" << false;
    }
    void only_ended_worlds_go()
    {
        QFETCH(QString, kind);
        QFETCH(bool, goes);
        QTemporaryDir base;
        QTemporaryDir elsewhere;
        QVERIFY(base.isValid() && elsewhere.isValid());
        const QString name = kind == QLatin1String("other") ? kPrefix + QStringLiteral("other-abcdef")
                                                            : kPrefix + QStringLiteral("abc123");
        const QString world = base.filePath(name);
        const QString real = kind == QLatin1String("link") ? elsewhere.filePath(QStringLiteral("target")) : world;
        QVERIFY(QDir().mkdir(real));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), kind == QLatin1String("open") ? 0755 : 0700) == 0);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(real, world));
        if (kind == QLatin1String("making"))
            QVERIFY(touch(QDir(real).filePath(QStringLiteral(".alive-being-made"))));
        else if (kind != QLatin1String("empty"))
            QVERIFY(touch(QDir(real).filePath(QString::fromLatin1(lumora_test::kAliveName))));
        int held = -1;
        if (kind == QLatin1String("live")) {
            held = ::open(QFile::encodeName(QDir(real).filePath(QString::fromLatin1(lumora_test::kAliveName))).constData(),
                          O_RDONLY | O_CLOEXEC);
            QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        }

        lumora_test::remove_ended_runs(base.path(), kPrefix);
        if (held >= 0)
            ::close(held);
        QCOMPARE(!QFileInfo(world).exists() && !QFileInfo(world).isSymLink(), goes);
        QVERIFY(QFileInfo(real).isDir() || goes);
    }
};

LUMORA_TEST_GUILESS_MAIN(TestWorldsTest)
#include "tst_test_worlds.moc"
