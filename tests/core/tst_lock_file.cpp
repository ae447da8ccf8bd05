// The lock file that starts and saves take turns on: what stands at its name
// when it is not a lock is taken away at once, without being opened in a way
// that blocks and without following a link; a live holder's lock stands.
#include "common/test_env.h"
#include "core/lock_file.h"

#include <QLockFile>
#include <QProcess>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace {

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#ifdef Q_OS_UNIX
// Dates a file back, as one left by an earlier run is.
void age(const QString &path)
{
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::lutimes(QFile::encodeName(path).constData(), old);
}
#endif

// A lock's text as Qt writes it, for a holder of our choosing.
QByteArray lock_text(qint64 pid, const QByteArray &program, const QByteArray &host, const QByteArray &host_id)
{
    return QByteArray::number(pid) + '\n' + program + '\n' + host + '\n' + host_id + '\n'
           + QSysInfo::bootUniqueId() + '\n';
}

} // namespace

class LockFileTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString lock_path() const { return dir_->filePath("x.lock"); }

private slots:
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }

    void leftovers_are_replaced_data();
    void leftovers_are_replaced();
    void live_holders_keep_it_data();
    void live_holders_keep_it();
    void qt_locks_and_ours_exclude_each_other();
    void unlock_leaves_a_newer_lock_alone();
};

void LockFileTest::leftovers_are_replaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("old");  // dated back, as a leftover of an earlier run
    for (const char *kind : {"empty", "garbage", "negative pid", "folder", "full folder", "fifo", "link to a file",
                             "dangling link", "link to a folder", "gone holder", "other program"}) {
        QTest::newRow(kind) << QString::fromLatin1(kind) << true;
    }
    // Just made: a holder would have written its text by now, and the start
    // waits no longer than that for it.
    QTest::newRow("empty, just made") << "empty" << false;
    QTest::newRow("garbage, just made") << "garbage" << false;
}

void LockFileTest::leftovers_are_replaced()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    QFETCH(bool, old);
    const QString path = lock_path();
    const QString target = dir_->filePath("precious");
    write_file(target, "keep me");
    QProcess gone;
    if (kind == "empty") {
        write_file(path, "");
    } else if (kind == "garbage") {
        write_file(path, QByteArray("\x01\xff garbage\0\n\n", 13));
    } else if (kind == "negative pid") {
        write_file(path, lock_text(-5, "lumora", QSysInfo::machineHostName().toUtf8(), QSysInfo::machineUniqueId()));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "full folder") {
        QVERIFY(QDir().mkdir(path));
        write_file(path + "/inside", "mine");
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "link to a file") {
        QVERIFY(QFile::link(target, path));
    } else if (kind == "dangling link") {
        QVERIFY(QFile::link(dir_->filePath("nowhere"), path));
    } else if (kind == "link to a folder") {
        QVERIFY(QDir().mkdir(dir_->filePath("sub")));
        QVERIFY(QFile::link(dir_->filePath("sub"), path));
    } else if (kind == "gone holder" || kind == "other program") {
        // The first: a process that has ended. The second: one that runs,
        // but another program than the one that wrote the lock.
        gone.start("sleep", {kind == "gone holder" ? "0" : "60"});
        QVERIFY(gone.waitForStarted(10000));
        if (kind == "gone holder")
            QVERIFY(gone.waitForFinished(10000));
        write_file(path, lock_text(gone.processId(), "lumora", QSysInfo::machineHostName().toUtf8(),
                                   QSysInfo::machineUniqueId()));
    }
    if (old)
        age(path);

    LockFile lock(path);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(lock.try_lock_for(10000), LockFile::Status::Locked);
    qInfo("taken after %lld ms", timer.elapsed());
    if (old)
        QCOMPARE(lock.try_lock(), LockFile::Status::Locked);
    QVERIFY(lock.is_locked());
    // Ours now: a regular file naming this process.
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QVERIFY(read_file(path).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
    QCOMPARE(lock.holder_pid(), QCoreApplication::applicationPid());
    // Nothing a link led to was written, and a folder's content stays whole.
    QCOMPARE(read_file(target), QByteArray("keep me"));
    if (kind == "link to a folder")
        QVERIFY(QFileInfo(dir_->filePath("sub")).isDir());
    if (kind == "full folder") {
        const QStringList aside = QDir(dir_->path()).entryList({"x.lock.stale.*"}, QDir::Dirs | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_file(dir_->filePath(aside.first() + "/inside")), QByteArray("mine"));
    }
    lock.unlock();
    QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
    if (gone.state() != QProcess::NotRunning) {
        gone.kill();
        gone.waitForFinished(10000);
    }
#else
    QSKIP("FIFOs and links are Unix things here");
#endif
}

void LockFileTest::live_holders_keep_it_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("this_machine_only");
    QTest::addColumn<int>("stale_after_ms");
    QTest::addColumn<bool>("stands");
    QTest::newRow("this process") << "self" << false << 0 << true;
    QTest::newRow("this process, stuck") << "self" << false << 10000 << false;
    QTest::newRow("another machine") << "elsewhere" << false << 0 << true;
    QTest::newRow("another machine, local lock") << "elsewhere" << true << 0 << false;
}

void LockFileTest::live_holders_keep_it()
{
    QFETCH(QString, kind);
    QFETCH(bool, this_machine_only);
    QFETCH(int, stale_after_ms);
    QFETCH(bool, stands);
    const QByteArray text = kind == "self"
                                ? lock_text(QCoreApplication::applicationPid(),
                                            QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8(),
                                            QSysInfo::machineHostName().toUtf8(), QSysInfo::machineUniqueId())
                                : lock_text(1, "lumora", "far-away-host", "0123456789abcdef0123456789abcdef");
    write_file(lock_path(), text);
#ifdef Q_OS_UNIX
    age(lock_path());
#endif
    LockFile lock(lock_path());
    lock.set_this_machine_only(this_machine_only);
    lock.set_stale_after_ms(stale_after_ms);
    QCOMPARE(lock.try_lock(), stands ? LockFile::Status::Held : LockFile::Status::Locked);
    if (stands)
        QCOMPARE(read_file(lock_path()), text);
}

void LockFileTest::qt_locks_and_ours_exclude_each_other()
{
    const QString path = lock_path();
    {
        QLockFile qt_lock(path);
        QVERIFY(qt_lock.tryLock(0));
        LockFile ours(path);
        QCOMPARE(ours.try_lock(), LockFile::Status::Held);
        QCOMPARE(ours.holder_pid(), QCoreApplication::applicationPid());
    }
    LockFile ours(path);
    QCOMPARE(ours.try_lock(), LockFile::Status::Locked);
    QLockFile qt_lock(path);
    qt_lock.setStaleLockTime(0);
    QVERIFY(!qt_lock.tryLock(0));
    qint64 pid = 0;
    QString host;
    QString program;
    QVERIFY(qt_lock.getLockInfo(&pid, &host, &program));
    QCOMPARE(pid, QCoreApplication::applicationPid());
    QCOMPARE(host, QSysInfo::machineHostName());
}

void LockFileTest::unlock_leaves_a_newer_lock_alone()
{
    // Another start judged this holder gone and made its own lock: the
    // holder's release does not take that one away.
    const QString path = lock_path();
    LockFile first(path);
    QCOMPARE(first.try_lock(), LockFile::Status::Locked);
    QVERIFY(QFile::remove(path));
    LockFile second(path);
    QCOMPARE(second.try_lock(), LockFile::Status::Locked);
    first.unlock();
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(LockFile(path).try_lock(), LockFile::Status::Held);
}

LUMORA_TEST_GUILESS_MAIN(LockFileTest)
#include "tst_lock_file.moc"
