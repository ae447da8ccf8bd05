// The lock file that starts and saves take turns on: what stands at its name
// when it is not a lock is taken away at once, without being opened in a way
// that blocks and without following a link; a live holder's lock stands.
#include "common/removal_fixture.h"
#include "common/test_env.h"
#include "core/lock_file.h"

#include <QLockFile>
#include <QProcess>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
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

#ifdef Q_OS_UNIX
// The number of a process that has ended, with nothing running under it now.
qint64 ended_pid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The file name of the program a process runs, empty when it cannot be read.
QByteArray program_of(qint64 pid)
{
    return QFileInfo(QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid))).fileName().toUtf8();
}

// A process running as another user: one found, or one started (as root,
// which may start one); `started` is set when it is ours to end.
qint64 other_users_process(bool &started)
{
    started = false;
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                ::execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        started = child > 0;
        return child > 0 ? child : 0;
    }
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        struct stat st {};
        if (numeric && ::stat(QByteArray("/proc/" + entry.toLatin1()).constData(), &st) == 0 && st.st_uid != ::geteuid())
            return pid;
    }
    return 0;
}

// Processes that try to take one lock at the same instant, round after
// round: each reports what it got and holds the lock until all have tried.
class Racers {
public:
    Racers(const QString &path, int count)
    {
        if (::pipe2(go_, O_CLOEXEC) != 0 || ::pipe2(report_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0)
            return;
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0)
                race(path);
            if (child > 0)
                children_.push_back(child);
        }
        ::close(std::exchange(go_[0], -1));
        ::close(std::exchange(report_[1], -1));
        ::close(std::exchange(release_[0], -1));
    }
    ~Racers()
    {
        for (int fd : {go_[1], report_[0], release_[1]})
            ::close(fd);  // the racers see the end and leave
        for (pid_t child : children_)
            ::waitpid(child, nullptr, 0);
    }
    bool started() const { return go_[1] >= 0 && !children_.empty(); }
    bool has(qint64 pid) const { return std::find(children_.begin(), children_.end(), pid_t(pid)) != children_.end(); }

    // One round: what each racer got (L, H or U), the lock still held.
    QByteArray run() { return signal_all(go_[1]) ? collect() : QByteArray(); }
    // The holder lets go; true once every racer is ready for the next round.
    bool release() { return signal_all(release_[1]) && collect().size() == int(children_.size()); }

private:
    [[noreturn]] void race(const QString &path)
    {
        ::close(go_[1]);
        ::close(report_[0]);
        ::close(release_[1]);
        char c = 0;
        // Every racer waits on the same pipe, and all wake when it fills.
        while (::read(go_[0], &c, 1) == 1) {
            LockFile lock(path);
            const LockFile::Status status = lock.try_lock();
            c = status == LockFile::Status::Locked ? 'L' : status == LockFile::Status::Held ? 'H' : 'U';
            if (::write(report_[1], &c, 1) != 1 || ::read(release_[0], &c, 1) != 1)
                break;
            lock.unlock();
            if (::write(report_[1], "r", 1) != 1)
                break;
        }
        ::_exit(0);
    }
    bool signal_all(int fd)
    {
        const QByteArray bytes(qsizetype(children_.size()), 'g');
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    }
    QByteArray collect()
    {
        QByteArray got;
        char buffer[16];
        while (got.size() < qsizetype(children_.size())) {
            const ssize_t n = ::read(report_[0], buffer, std::min(sizeof buffer, size_t(children_.size() - got.size())));
            if (n > 0)
                got.append(buffer, n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        return got;
    }

    int go_[2] = {-1, -1};
    int report_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    std::vector<pid_t> children_;
};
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
    void one_holder_among_racers_data();
    void one_holder_among_racers();
    void only_the_judged_entry_goes_data();
    void only_the_judged_entry_goes();
    void a_lock_kept_by_another_goes_only_by_its_judge();
};

void LockFileTest::leftovers_are_replaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("old");  // dated back, as a leftover of an earlier run
    for (const char *kind : {"empty", "garbage", "negative pid", "folder", "full folder", "fifo", "link to a file",
                             "dangling link", "link to a folder", "gone holder", "other program", "pid 0",
                             "pid -1", "pid 4294967295", "pid 4294967297", "other user"}) {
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
    bool started_other = false;
    qint64 other = 0;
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
    } else if (kind.startsWith("pid ")) {
        // Numbers no process can have; cut to the width of a process number,
        // the last two read as "every process" and as the first one.
        write_file(path, lock_text(kind.mid(4).toLongLong(), "lumora", QSysInfo::machineHostName().toUtf8(),
                                   QSysInfo::machineUniqueId()));
    } else if (kind == "other user") {
        // Whatever that process runs, it cannot hold a lock of ours.
        other = other_users_process(started_other);
        if (other <= 0)
            QSKIP("no process of another user here");
        if (started_other)
            QTRY_COMPARE_WITH_TIMEOUT(program_of(other), QByteArray("sleep"), 10000);
        const QByteArray program = program_of(other);
        write_file(path, lock_text(other, program.isEmpty() ? "lumora" : program,
                                   QSysInfo::machineHostName().toUtf8(), QSysInfo::machineUniqueId()));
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
    if (started_other) {
        ::kill(pid_t(other), SIGKILL);
        ::waitpid(pid_t(other), nullptr, 0);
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

void LockFileTest::one_holder_among_racers_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<int>("racers");
    QTest::addColumn<int>("rounds");
    QTest::newRow("2 racers") << "gone holder" << 2 << 500;
    QTest::newRow("8 racers") << "gone holder" << 8 << 300;
    QTest::newRow("8 racers, folder") << "folder" << 8 << 100;
    QTest::newRow("8 racers, fifo") << "fifo" << 8 << 100;
}

void LockFileTest::one_holder_among_racers()
{
#ifdef Q_OS_UNIX
    // A lock left by a holder that has ended (or what is no lock), found by
    // several starts at the same instant, round after round: one of them
    // takes it and keeps it until all have tried; the others find it held.
    // Nothing is left beside the lock.
    QFETCH(QString, leftover);
    QFETCH(int, racers);
    QFETCH(int, rounds);
    const QString path = lock_path();
    const QByteArray stale = lock_text(ended_pid(),
                                       QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8(),
                                       QSysInfo::machineHostName().toUtf8(), QSysInfo::machineUniqueId());
    Racers race(path, racers);
    QVERIFY(race.started());
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < rounds; ++round) {
        if (leftover == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (leftover == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            write_file(path, stale);
        age(path);
        const QByteArray results = race.run();
        const QStringList aside =
            QDir(dir_->path()).entryList({"x.lock.stale.*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
        struct stat st {};
        const bool regular = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
        const qint64 named = regular ? read_file(path).split('\n').first().toLongLong() : 0;
        const QByteArray what = "round " + QByteArray::number(round) + ": " + results;
        QVERIFY2(race.release(), what.constData());
        // The holder's letting go leaves the name empty: no other racer's
        // lock was carried away from it or left behind at it.
        struct stat after {};
        QVERIFY2(::lstat(QFile::encodeName(path).constData(), &after) != 0 && errno == ENOENT, what.constData());
        QVERIFY2(results.size() == racers && results.count('L') == 1 && results.count('U') == 0, what.constData());
        QVERIFY2(aside.isEmpty(), qPrintable(aside.join(' ')));
        QVERIFY2(race.has(named), what.constData());  // the lock names its holder
    }
    qInfo("%d rounds in %lld ms", rounds, timer.elapsed());
#else
    QSKIP("the racers are forked");
#endif
}

// A lock taken away (this start's own as it lets go, a leftover, one that
// could not be written) goes only while it is the entry judged: another
// program of the same user that exchanges the lock's name with a file of its
// own at the moment after the judgement loses nothing.
void LockFileTest::only_the_judged_entry_goes_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("own lock let go") << "own";
    QTest::newRow("leftover taken away") << "leftover";
    QTest::newRow("lock that could not be written") << "unwritten";
}

void LockFileTest::only_the_judged_entry_goes()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, which);
    const QString path = lock_path();
    const QString precious = dir_->filePath("precious");
    // Once under the lock's name, it reads as the lock of a live holder (this
    // test), so it is never taken for a leftover there.
    write_file(precious, lock_text(QCoreApplication::applicationPid(), program_of(QCoreApplication::applicationPid()),
                                   QSysInfo::machineHostName().toUtf8(), QSysInfo::machineUniqueId()));
    const lumora_test::HeldFile held(precious);
    QVERIFY(held.opened());
    LockFile lock(path);
    if (which == "own") {
        QCOMPARE(lock.try_lock(), LockFile::Status::Locked);
        const lumora_test::SwapWhenJudged attack("x.lock", precious);
        lock.unlock();
        QCOMPARE(attack.swaps(), 1);
    } else if (which == "leftover") {
        write_file(path, "garbage");
        age(path);
        const lumora_test::SwapWhenJudged attack("x.lock", precious);
        QCOMPARE(lock.try_lock(), LockFile::Status::Held);
        QCOMPARE(attack.swaps(), 1);
    } else {
        const lumora_test::SwapWhenJudged attack("x.lock", precious);
        const lumora_test::FileSizeLimit limit(1);
        QVERIFY(limit.ok());
        QCOMPARE(lock.try_lock(), LockFile::Status::Unavailable);
        QCOMPARE(attack.swaps(), 1);
    }
    QVERIFY2(held.still_there(), "the file swapped in was removed");
#else
    QSKIP("names are swapped in one step on Linux");
#endif
}

// A start makes its file, and another start judging the name opens it and
// keeps its lock longer than the maker waits: the maker leaves the file to
// that one, which takes it away once it finds it stale. Were both to take it
// away, the later one would carry off the lock made at the name meanwhile,
// and a third start would find the name free: two holders, one of them
// hidden under the removal's private name. Three starts in this process,
// their steps ordered by the seams; exactly one of them holds the lock.
void LockFileTest::a_lock_kept_by_another_goes_only_by_its_judge()
{
#ifdef Q_OS_LINUX
    const QString path = lock_path();
    LockFile maker(path);
    LockFile judge(path);
    LockFile third(path);
    int judging = -1;  // the judge's hold on the maker's file, as it opens it first
    bool made_once = false;
    lock_file_seams().made = [&](const QString &made) {
        if (std::exchange(made_once, true))
            return;
        judging = ::open(QFile::encodeName(made).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(judging >= 0 && ::flock(judging, LOCK_EX | LOCK_NB) == 0);
    };
    // The judge's turn: the file it holds is found without text and old.
    bool judge_started = false;
    bool judge_done = false;
    LockFile::Status judge_status = LockFile::Status::Unavailable;
    const auto judge_turn = [&] {
        if (std::exchange(judge_started, true))
            return;
        age(path);
        ::close(std::exchange(judging, -1));
        judge_status = judge.try_lock();
        judge_done = true;
    };
    bool third_tried = false;
    LockFile::Status third_status = LockFile::Status::Unavailable;
    const auto third_turn = [&] {
        if (!std::exchange(third_tried, true))
            third_status = third.try_lock();
    };
    // Should the maker take its file away itself, the judge does so first,
    // and the third start comes while the maker holds the entry aside.
    entry_removal_seams().judged = [&](int, const char *) { judge_turn(); };
    entry_removal_seams().aside = [&](int, const char *, const char *) {
        if (judge_done)
            third_turn();
    };
    const LockFile::Status maker_status = maker.try_lock();
    judge_turn();
    third_turn();
    entry_removal_seams().judged = nullptr;
    entry_removal_seams().aside = nullptr;
    lock_file_seams().made = nullptr;
    if (judging >= 0)
        ::close(judging);
    const QByteArray statuses = QByteArray::number(int(maker_status)) + QByteArray::number(int(judge_status))
                                + QByteArray::number(int(third_status));
    QCOMPARE(int(maker.is_locked()) + int(judge.is_locked()) + int(third.is_locked()), 1);
    QVERIFY2(statuses.count('0') == 1 && statuses.count('2') == 0, statuses.constData());
    QVERIFY(judge.is_locked());
    const QStringList left = QDir(dir_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList{"x.lock"});
#else
    QSKIP("the lock's own steps are ordered on Linux");
#endif
}

LUMORA_TEST_GUILESS_MAIN(LockFileTest)
#include "tst_lock_file.moc"
