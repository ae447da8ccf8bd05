// Starts of the program, with real processes, that meet something in their
// way: another start at the same instant, a first copy too busy to take a
// connection, a second copy writing the same settings file, a name a message
// cannot carry whole, a FIFO where a file is expected, a damaged instance
// lock, and another user's socket and lock. Each start still ends with one
// window that has every file, and touches nothing that is not its own.
#include "common/test_env.h"
#include "common/startup_sandbox.h"

#include "core/media_key.h"
#include "core/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMediaFormat>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using lumora_test::clip;
using lumora_test::run_to_exit;
using lumora_test::Sandbox;

} // namespace

class StartupConflictsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void simultaneous_starts_make_one_window();
    void busy_copy_with_a_full_backlog_keeps_its_name();
    void two_copies_keep_each_others_files();
    void name_a_message_cannot_carry_opens_no_other_file();
    void name_with_a_byte_order_mark_opens_itself();
    void fifo_as_media_is_refused();
    void fifo_as_settings_file_is_left_alone();
    void damaged_instance_lock_is_replaced_data();
    void damaged_instance_lock_is_replaced();
    void another_users_socket_and_lock_are_never_used_data();
    void another_users_socket_and_lock_are_never_used();
};

void StartupConflictsTest::initTestCase()
{
    // The media back end's list of its plugins, kept in this run's world, is
    // made here, once, as it is on a user's machine: otherwise the first
    // start in the world makes it, in processes of the back end's own, which
    // on a busy machine takes many seconds; a start raced or timed below
    // would count those.
    QVERIFY(!QMediaFormat().supportedFileFormats(QMediaFormat::Decode).isEmpty());
}

void StartupConflictsTest::simultaneous_starts_make_one_window()
{
    // Starts at the same instant: one becomes the window, the other hands
    // its file over to it. Repeated, since the race is one of timing.
    for (int round = 0; round < 4; ++round) {
        Sandbox box;
        box.remember_open();
        QProcess *a = box.start({clip("clip_a.mp4")});
        QProcess *b = box.start({clip("clip_b.mp4")});
        QVERIFY(a->waitForStarted(10000) && b->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, 60000);
        QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
        QProcess *window = ended == a ? b : a;
        QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended->exitCode(), 0);
        // Both files reached the one window.
        QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")) && box.has_position(clip("clip_b.mp4")), 30000);
        QCOMPARE(window->state(), QProcess::Running);
    }
}

void StartupConflictsTest::busy_copy_with_a_full_backlog_keeps_its_name()
{
#ifdef Q_OS_UNIX
    // The first copy cannot take a connection now (stopped here, as a busy
    // window would be) and its backlog is full: a later start neither takes
    // its name nor runs on its own, but hands its file over once the copy
    // takes connections again.
    Sandbox box;
    box.remember_open();
    QProcess *first = box.start_first();
    QVERIFY2(first, "the first copy did not start listening");
    const QByteArray socket_path = QFile::encodeName(box.socket_file(QStringLiteral("Lumora.Instance")));
    struct stat before {};
    QCOMPARE(::stat(socket_path.constData(), &before), 0);
    // The copy holds the name's lock while it runs.
    {
        QLockFile lock(box.socket_file(QStringLiteral("Lumora.Instance.lock")));
        lock.setStaleLockTime(0);
        QVERIFY(!lock.tryLock(0));
    }

    rlimit files {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 8192 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    QCOMPARE(::kill(pid_t(first->processId()), SIGSTOP), 0);
    std::vector<int> fillers;
    const auto release = [&] {
        for (int fd : fillers)
            ::close(fd);
        fillers.clear();
        ::kill(pid_t(first->processId()), SIGCONT);
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.constData(), size_t(socket_path.size()));
    bool full = false;
    while (!full && fillers.size() < 8000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            full = errno == EAGAIN;
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    if (!full) {
        release();
        QSKIP("could not fill the copy's backlog (too few file descriptors)");
    }
    qInfo("the stopped copy's backlog took %zu connections", fillers.size());

    QProcess *start = box.start({clip("clip_a.mp4")}, QString(), QProcess::SeparateChannels);
    QVERIFY(start->waitForStarted(10000));
    // Give the start time to find the name taken and no room to connect.
    QTest::qWait(2000);
    release();
    QVERIFY2(run_to_exit(start, 60000) >= 0, "the start did not hand its file over and end with code 0");
    // It waited in silence: no warning of Qt's for each try.
    const QByteArray errors = start->readAllStandardError();
    QVERIFY2(!errors.contains("QSocketNotifier") && !errors.contains("startTimer"), errors.constData());
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);
    struct stat after {};
    QCOMPARE(::stat(socket_path.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(first->state(), QProcess::Running);
#else
    QSKIP("stops the first copy with a Unix signal");
#endif
}

void StartupConflictsTest::two_copies_keep_each_others_files()
{
    Sandbox box;
    QProcess *first = box.start_first({clip("clip_a.mp4")});
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);

    // A second copy of its own ("new" remembered), writing the same file.
    box.edit_settings([](Json &s) {
        s["instance_remember_choice"] = true;
        s["instance_choice"] = "new";
    });
    QProcess *second = box.start({clip("clip_b.mp4")});
    QVERIFY(second->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_b.mp4")), 30000);

    // The first copy opens another file: its save keeps the second's entry,
    // and the second's saves keep the first's.
    QVERIFY(box.send(QByteArray("OPEN::") + clip("clip_c.mkv").toUtf8()));
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_c.mkv")), 30000);
    QVERIFY(box.has_position(clip("clip_a.mp4")));
    QVERIFY(box.has_position(clip("clip_b.mp4")));
    QVERIFY(box.settings()["instance_choice"] == Json("new"));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(second->state(), QProcess::Running);
}

void StartupConflictsTest::name_a_message_cannot_carry_opens_no_other_file()
{
#ifdef Q_OS_UNIX
    // A message is read as lines without white space at their ends. Each
    // name below is a real file; handed over raw it would arrive as another
    // name, the decoy (the last line naming an existing file, or the name
    // cut short). The start refuses it in one line instead, and in a box
    // that waits for the user (here closed by a quit signal), and the
    // running copy opens nothing.
    Sandbox box;
    box.remember_open();
    QProcess *first = box.start_first();
    QVERIFY2(first, "the first copy did not start listening");
    const QString dir = QDir(box.dir.path()).filePath(QStringLiteral("v"));
    const QString decoy = QDir(dir).filePath(QStringLiteral("OTHER.mp4"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::copy(clip("clip_b.mp4"), decoy));
    const QString shown_as = QString(QChar::ReplacementCharacter);
    QList<QPair<QString, QString>> cases;  // the name, and as the line shows it
    for (const QChar line_break : {QChar(u'\n'), QChar(u'\r'), QChar(0x0B), QChar(0x0C), QChar(0x1C), QChar(0x85),
                                   QChar(0x2028), QChar(0x2029)}) {
        const QString evil = dir + QStringLiteral("/evil%1OPEN::") + decoy;
        cases.append({evil.arg(line_break), evil.arg(shown_as)});
    }
    for (const QChar white : {QChar(u' '), QChar(0xA0)})
        cases.append({decoy + white, decoy + white});
    cases.append({decoy + QChar(u'\t'), decoy + shown_as});

    bool first_case = true;
    for (const auto &[path, shown] : cases) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::copy(clip("clip_c.mkv"), path));
        QProcess *start = box.start({path}, QString(), QProcess::SeparateChannels);
        QByteArray errors;
        QTRY_VERIFY2_WITH_TIMEOUT((errors += start->readAllStandardError()).endsWith("\n"), qPrintable(shown), 20000);
        // Said, the start does not end on its own: its box waits.
        if (std::exchange(first_case, false))
            QVERIFY2(!start->waitForFinished(1500), "the start ended without a box");
        QCOMPARE(::kill(pid_t(start->processId()), SIGTERM), 0);
        QVERIFY2(start->waitForFinished(20000), qPrintable(shown));
        errors += start->readAllStandardError();
        QCOMPARE(start->exitStatus(), QProcess::NormalExit);
        QVERIFY2(start->exitCode() == 1, qPrintable(shown + QStringLiteral(": ") + QString::fromUtf8(errors)));
        // One line of ours (the test's platform may add one of its own as
        // the box shows).
        const QByteArray said = "lumora: " + shown.toUtf8() + " cannot be handed to the running copy: ";
        const QByteArray line = errors.left(errors.indexOf('\n') + 1);
        QVERIFY2(line.startsWith(said) && line.endsWith(" it is not opened\n"), errors.constData());
        QVERIFY2(!errors.mid(line.size()).contains("lumora"), errors.constData());
    }
    // A name the message carries whole is opened, as it is; the decoy never.
    const QString whole = QDir(dir).filePath(QString::fromUtf8(" clip\u202E4pm .mp4"));
    QVERIFY(QFile::copy(clip("clip_a.mp4"), whole));
    QVERIFY2(run_to_exit(box.start({whole})) >= 0, "the start did not hand over and end with code 0");
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(whole), 30000);
    QVERIFY(!box.has_position(decoy));
    for (const auto &[path, shown] : cases)
        QVERIFY2(!box.has_position(path), qPrintable(shown));
    QCOMPARE(first->state(), QProcess::Running);
#else
    QSKIP("names with any byte are a Unix thing");
#endif
}

void StartupConflictsTest::name_with_a_byte_order_mark_opens_itself()
{
#ifdef Q_OS_UNIX
    // U+FEFF reads as a byte-order mark to some decoders, which drop it:
    // each name below would then arrive as "wanted.mp4", a real file too.
    // The window opens each name it is handed as the start was given it, to
    // the byte, and never the look-alike.
    Sandbox box;
    box.remember_open();
    QProcess *first = box.start_first();
    QVERIFY2(first, "the first copy did not start listening");
    const QByteArray dir = QFile::encodeName(QDir(box.dir.path()).filePath(QStringLiteral("v")));
    QVERIFY(QDir().mkpath(QFile::decodeName(dir)));
    const QByteArray look_alike = dir + "/wanted.mp4";
    QVERIFY(QFile::copy(clip("clip_b.mp4"), QFile::decodeName(look_alike)));
    // Whether the window loaded the file of exactly these bytes.
    const auto opened = [&box](const QByteArray &bytes) {
        const Json s = box.settings();
        if (!s.is_object() || !s.contains("positions") || !s["positions"].is_object())
            return false;
        for (const auto &entry : s["positions"].items()) {
            if (entry.value().is_object() && entry.value().value("path", std::string()) == bytes.toStdString())
                return true;
        }
        return false;
    };
    const QByteArray mark("\xef\xbb\xbf");
    for (const QByteArray &given : {dir + "/wanted" + mark + ".mp4", dir + "/" + mark + "wanted.mp4",
                                    dir + "/want" + mark + "ed.mp4", dir + "/wanted.mp4" + mark}) {
        const QString name = QFile::decodeName(given);
        QCOMPARE(QFile::encodeName(name), given);  // the process is given these bytes
        QVERIFY(QFile::copy(clip("clip_a.mp4"), name));
        QVERIFY2(run_to_exit(box.start({name})) >= 0, "the start did not hand over and end with code 0");
        QTRY_VERIFY2_WITH_TIMEOUT(opened(given), given.toPercentEncoding("/").constData(), 30000);
    }
    QVERIFY(!opened(look_alike));
    QCOMPARE(first->state(), QProcess::Running);
#else
    QSKIP("names with any byte are a Unix thing");
#endif
}

void StartupConflictsTest::fifo_as_media_is_refused()
{
#ifdef Q_OS_UNIX
    Sandbox box;
    const QString fifo = QDir(box.dir.path()).filePath(QStringLiteral("x.mp4"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // On the command line: the window comes up without it.
    QProcess *first = box.start_first({fifo});
    QVERIFY2(first, "a FIFO argument kept the first copy from starting");
    // In a message: refused, and the window answers the next one.
    QVERIFY(box.send(QByteArray("OPEN::") + fifo.toUtf8()));
    QVERIFY(box.send(QByteArray("OPEN::") + clip("clip_a.mp4").toUtf8()));
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);
    QVERIFY(!box.has_position(fifo));
    QCOMPARE(first->state(), QProcess::Running);
#else
    QSKIP("FIFOs are Unix things");
#endif
}

void StartupConflictsTest::fifo_as_settings_file_is_left_alone()
{
#ifdef Q_OS_UNIX
    Sandbox box;
    QDir().mkpath(QFileInfo(box.settings_file()).path());
    QCOMPARE(::mkfifo(QFile::encodeName(box.settings_file()).constData(), 0600), 0);
    QProcess *first = box.start({clip("clip_a.mp4")}, QString(), QProcess::SeparateChannels);
    QVERIFY(first->waitForStarted(10000));
    // It starts (listens) instead of blocking in open(), says why the file
    // is not used, and leaves it a FIFO.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(box.socket_file(QStringLiteral("Lumora.Instance"))), 60000);
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += first->readAllStandardError()).contains("is not a regular file"), 30000);
    QVERIFY(box.send("SHOW"));
    QTest::qWait(500);
    QCOMPARE(first->state(), QProcess::Running);
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(box.settings_file()).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
#else
    QSKIP("FIFOs are Unix things");
#endif
}

void StartupConflictsTest::damaged_instance_lock_is_replaced_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"empty", "garbage", "folder", "fifo", "link to a file"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void StartupConflictsTest::damaged_instance_lock_is_replaced()
{
#ifdef Q_OS_UNIX
    // With no copy running, whatever stands at the lock's name is a leftover:
    // the start becomes the first copy under the shared name (not one of its
    // own after a long wait, nor stuck opening a FIFO), and the next start
    // hands its file over to it.
    QFETCH(QString, kind);
    Sandbox box;
    box.remember_open();
    const QString lock = box.socket_file(QStringLiteral("Lumora.Instance.lock"));
    const QString target = QDir(box.dir.path()).filePath(QStringLiteral("precious.txt"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    if (kind == "empty" || kind == "garbage") {
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == "garbage")
            file.write("\x7f\x01 not a lock \xff\n");
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(lock));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    } else if (kind == "link to a file") {
        QVERIFY(QFile::link(target, lock));
    }

    QElapsedTimer timer;
    timer.start();
    QProcess *first = box.start({clip("clip_a.mp4")});
    QVERIFY(first->waitForStarted(10000));
    const QString own_name = QStringLiteral("Lumora.Instance.%1").arg(first->processId());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(box.socket_file(QStringLiteral("Lumora.Instance")))
                                 || QFileInfo::exists(box.socket_file(own_name)),
                             60000);
    qInfo("listening after %lld ms", timer.elapsed());
    QVERIFY2(QFileInfo::exists(box.socket_file(QStringLiteral("Lumora.Instance"))),
             "the start ran under a name of its own");
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);
    // It holds a lock of its own now; what the link led to was never written.
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(lock).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QFile target_file(target);
    QVERIFY(target_file.open(QIODevice::ReadOnly));
    QCOMPARE(target_file.readAll(), QByteArray("keep me"));

    QProcess *second = box.start({clip("clip_b.mp4")});
    QVERIFY2(run_to_exit(second) >= 0, "the next start did not hand over and end with code 0");
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_b.mp4")), 30000);
    QCOMPARE(first->state(), QProcess::Running);
#else
    QSKIP("FIFOs and links are Unix things here");
#endif
}

void StartupConflictsTest::another_users_socket_and_lock_are_never_used_data()
{
    QTest::addColumn<bool>("folder_name_taken");
    // Another user listens at the old shared socket name of the temporary
    // folder, and its lock there names process 1.
    QTest::newRow("old shared names") << false;
    // ...and holds the name of this user's private folder there, open to all.
    QTest::newRow("private folder's name taken too") << true;
}

void StartupConflictsTest::another_users_socket_and_lock_are_never_used()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, folder_name_taken);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    constexpr uid_t other_uid = 65534;
    Sandbox box;
    box.remember_open();
    // The temporary folder is shared by every user (sticky, open to all), and
    // $XDG_RUNTIME_DIR (the same folder) is therefore no private one.
    const QByteArray shared = QFile::encodeName(box.tmp());
    QCOMPARE(::chmod(shared.constData(), 01777), 0);
    const QString own_folder = QStringLiteral("lumora-%1").arg(qulonglong(::geteuid()));
    const QByteArray own_folder_name = own_folder.toLatin1();

    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        // The other user: a listener open to all at the old name, reporting a
        // byte for each connection it takes, and a lock naming process 1.
        ::close(fds[0]);
        if (::chdir(shared.constData()) != 0 || ::setgroups(0, nullptr) != 0
            || ::setresgid(other_uid, other_uid, other_uid) != 0 || ::setresuid(other_uid, other_uid, other_uid) != 0)
            ::_exit(1);
        ::umask(0);
        if (folder_name_taken && ::mkdir(own_folder_name.constData(), 0777) != 0)
            ::_exit(1);
        const int lock = ::open("Lumora.Instance.lock", O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (lock < 0 || ::write(lock, "1\n\n\n", 4) != 4)
            ::_exit(1);
        ::close(lock);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "Lumora.Instance");
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::chmod("Lumora.Instance", 0777) != 0 || ::listen(fd, 16) != 0)
            ::_exit(1);
        (void)!::write(fds[1], "l", 1);
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client >= 0) {
                (void)!::write(fds[1], "c", 1);
                ::close(client);
            }
        }
    }
    ::close(fds[1]);
    QVERIFY(other > 0);
    const auto end_other = qScopeGuard([&] {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
        ::close(fds[0]);
    });
    pollfd ready{fds[0], POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, 10000) != 1 || ::read(fds[0], &byte, 1) != 1 || byte != 'l')
        QSKIP("cannot act as another user here");
    struct stat socket_before {};
    QCOMPARE(::lstat(QFile::encodeName(box.socket_file("Lumora.Instance")).constData(), &socket_before), 0);
    QCOMPARE(socket_before.st_uid, other_uid);

    const QString folder = QDir(box.tmp()).filePath(folder_name_taken ? own_folder + QStringLiteral("-1") : own_folder);
    const QString socket = QDir(folder).filePath(QStringLiteral("Lumora.Instance"));
    QElapsedTimer timer;
    timer.start();
    QProcess *first = box.start({clip("clip_a.mp4")});
    QVERIFY(first->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || first->state() != QProcess::Running, 60000);
    const qint64 listening_ms = timer.elapsed();
    const qint64 waited_ms = std::max<qint64>(0, lumora_test::waited_for_a_cpu_ms(first->processId()));
    qInfo("beside another user's socket and lock: listening after %lld ms, %lld ms of it waiting for a CPU",
          listening_ms, waited_ms);
    QCOMPARE(first->state(), QProcess::Running);
    // Nothing of the other user's is waited for (a start waits 20 s for a
    // lock's holder that does not answer). The start's time is bounded less
    // what its main thread waited for a CPU: on a busy machine that wait
    // alone brings a start and its window near those 20 s.
    QVERIFY2(listening_ms - waited_ms < 15000,
             qPrintable(QStringLiteral("the start listened after %1 ms, %2 ms of it waiting for a CPU")
                            .arg(listening_ms)
                            .arg(waited_ms)));
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);

    // A later start of this user finds the same private folder.
    QProcess *second = box.start({clip("clip_b.mp4")});
    QVERIFY2(run_to_exit(second) >= 0, "the next start did not hand over and end with code 0");
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_b.mp4")), 30000);
    QCOMPARE(first->state(), QProcess::Running);

    // The other user's listener took no connection, and its entries are as
    // they were.
    ready.revents = 0;
    QCOMPARE(::poll(&ready, 1, 0), 0);
    struct stat socket_after {};
    QCOMPARE(::lstat(QFile::encodeName(box.socket_file("Lumora.Instance")).constData(), &socket_after), 0);
    QCOMPARE(socket_after.st_ino, socket_before.st_ino);
    QFile lock(box.socket_file("Lumora.Instance.lock"));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QByteArray("1\n\n\n"));
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
#else
    QSKIP("acts as another user through Unix ids");
#endif
}

LUMORA_TEST_GUILESS_MAIN(StartupConflictsTest)
#include "tst_clashes.moc"
