// Start-up and the single-instance road, end to end with real processes: a
// first copy runs, later starts hand their file over or run as copies of
// their own.
#include "common/test_env.h"
#include "common/stalled_listener.h"

#include "app/main.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QDirIterator>
#include <QLibraryInfo>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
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

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }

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

// Runs a later start to its end; returns its run time in ms, or -1 when it
// did not end (or did not end with code 0) in time.
qint64 run_to_exit(QProcess *process, int timeout_ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    if (!process->waitForFinished(timeout_ms))
        return -1;
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        return -1;
    return timer.elapsed();
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void file_argument_data();
    void file_argument();
    void remembered_choice_changes_only_the_instance_keys();
    void message_filter_drops_only_known_pairs();

    void second_start_hands_its_file_over();
    void relative_argument_arrives_absolute();
    void show_request_changes_nothing_on_disk();
    void remembered_new_runs_a_second_copy();
    void failed_hand_over_keeps_the_file();
    void folder_argument_opens_its_first_video();
    void qt_options_are_not_the_file();

    void simultaneous_starts_make_one_window();
    void busy_copy_with_a_full_backlog_keeps_its_name();
    void two_copies_keep_each_others_files();
    void name_a_message_cannot_carry_opens_no_other_file();
    void fifo_as_media_is_refused();
    void fifo_as_settings_file_is_left_alone();
    void damaged_instance_lock_is_replaced_data();
    void damaged_instance_lock_is_replaced();
    void another_users_socket_and_lock_are_never_used_data();
    void another_users_socket_and_lock_are_never_used();

    void quit_signal_closes_as_the_window_does_data();
    void quit_signal_closes_as_the_window_does();
    void refused_start_argument_is_said_data();
    void refused_start_argument_is_said();
    void no_display_ends_in_a_line_data();
    void no_display_ends_in_a_line();
};

void StartupTest::file_argument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("working_dir");
    QTest::addColumn<QString>("expected");
    const QString media = lumora_test::media_dir();
    QTest::newRow("none") << QStringList{"lumora"} << QString() << QString();
    QTest::newRow("empty") << QStringList{"lumora", ""} << QString() << QString();
    QTest::newRow("missing") << QStringList{"lumora", "/no/such/clip.mp4"} << QString() << QString();
    QTest::newRow("absolute file") << QStringList{"lumora", clip("clip_a.mp4")} << QString() << clip("clip_a.mp4");
    QTest::newRow("relative file") << QStringList{"lumora", "clip_b.mp4"} << media << clip("clip_b.mp4");
    QTest::newRow("dotted relative") << QStringList{"lumora", "./sub/../clip_b.mp4"} << media << clip("clip_b.mp4");
    QTest::newRow("folder") << QStringList{"lumora", "."} << media << QDir::cleanPath(media);
    QTest::newRow("only the first counts") << QStringList{"lumora", "/no/such", clip("clip_a.mp4")} << QString() << QString();
}

void StartupTest::file_argument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, working_dir);
    QFETCH(QString, expected);
    const QString previous = QDir::currentPath();
    if (!working_dir.isEmpty()) {
        QDir(working_dir).mkpath(QStringLiteral("sub"));
        QVERIFY(QDir::setCurrent(working_dir));
    }
    const QString result = startup_file_argument(arguments);
    QDir::setCurrent(previous);
    QCOMPARE(result, expected);
}

void StartupTest::remembered_choice_changes_only_the_instance_keys()
{
    // Start-up read the file long ago; since then the running copy wrote a
    // position. Remembering the answer must not write start-up's old map.
    QDir().mkpath(settings_dir());
    Json current = default_settings();
    current["positions"][normalize_media_path(clip("clip_a.mp4")).toStdString()] =
        Json{{"path", clip("clip_a.mp4").toStdString()}, {"pos", 1234}, {"last_open", 99}, {"playing", false}};
    current["volume_level"] = 33;
    QVERIFY(save_settings(current));

    remember_instance_choice(QStringLiteral("new"));

    Json expected = load_settings();
    QVERIFY(expected["instance_remember_choice"] == Json(true));
    QVERIFY(expected["instance_choice"] == Json("new"));
    QVERIFY(expected["volume_level"] == Json(33));
    QVERIFY(expected["positions"].size() == 1);
    QFile::remove(settings_path());
}

namespace {
QStringList passed_messages;
void recording_handler(QtMsgType, const QMessageLogContext &, const QString &message) { passed_messages << message; }
} // namespace

void StartupTest::message_filter_drops_only_known_pairs()
{
    const QtMessageHandler original = qInstallMessageHandler(recording_handler);
    _install_message_filter();
    passed_messages.clear();
    qWarning("QObject::disconnect: wildcard call disconnects from destroyed signal of QFFmpeg::Thing");
    qWarning("[mov,mp4,m4a] timescale not set");
    qWarning("QFFmpeg: something else");
    qWarning("timescale not set");
    qInstallMessageHandler(original);
    QCOMPARE(passed_messages, (QStringList{"QFFmpeg: something else", "timescale not set"}));
}

void StartupTest::second_start_hands_its_file_over()
{
    Sandbox box;
    box.remember_open();
    QProcess *first = box.start_first();
    QVERIFY2(first, "the first copy did not start listening");

    QProcess *second = box.start({clip("clip_a.mp4")});
    const qint64 elapsed = run_to_exit(second);
    QVERIFY2(elapsed >= 0, "the second start did not hand over and end with code 0");
    qInfo("hand-over: process start to exit %lld ms", elapsed);
    QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("hand-over took %1 ms").arg(elapsed)));

    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);
    QCOMPARE(first->state(), QProcess::Running);
}

// A start reads its file argument before it makes the application, unless Qt
// options come first: those are Qt's, and the file is the argument after them.
void StartupTest::qt_options_are_not_the_file()
{
    Sandbox box;
    box.remember_open();
    QProcess *first = box.start_first({QStringLiteral("-style"), QStringLiteral("fusion"), clip("clip_a.mp4")});
    QVERIFY2(first, "the first copy did not start listening");
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);

    QProcess *second = box.start({QStringLiteral("-style"), QStringLiteral("fusion"), clip("clip_b.mp4")});
    QVERIFY2(run_to_exit(second) >= 0, "the second start did not hand over and end with code 0");
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_b.mp4")), 30000);
    QCOMPARE(first->state(), QProcess::Running);
}

void StartupTest::relative_argument_arrives_absolute()
{
    Sandbox box;
    box.remember_open();
    QProcess *first = box.start_first();
    QVERIFY(first);
    // The later start runs in the clips' folder; the first copy does not.
    QProcess *second = box.start({QStringLiteral("clip_b.mp4")}, lumora_test::media_dir());
    QVERIFY(run_to_exit(second) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_b.mp4")), 30000);
}

void StartupTest::show_request_changes_nothing_on_disk()
{
    Sandbox box;
    box.remember_open();
    const QByteArray before = box.settings_bytes();
    QProcess *first = box.start_first();
    QVERIFY(first);
    QCOMPARE(box.settings_bytes(), before);  // built without media, wrote nothing

    QProcess *second = box.start({});
    QVERIFY(run_to_exit(second) >= 0);
    // Nothing to wait for: give the first copy time to handle the line, then
    // check that it wrote nothing.
    QTest::qWait(1500);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(box.settings_bytes(), before);
}

void StartupTest::remembered_new_runs_a_second_copy()
{
    Sandbox box;
    QProcess *first = box.start_first();
    QVERIFY(first);

    Json settings = default_settings();
    settings["instance_remember_choice"] = true;
    settings["instance_choice"] = "new";
    box.write_settings(settings);

    QProcess *second = box.start({});
    QVERIFY(second->waitForStarted(10000));
    const QString own_name = QStringLiteral("Lumora.Instance.%1").arg(second->processId());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(box.socket_file(own_name)), 60000);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(first->state(), QProcess::Running);

    // A later start still reaches the first copy, not the second.
    box.edit_settings([](Json &s) { s["instance_choice"] = "open"; });
    QProcess *third = box.start({clip("clip_c.mkv")});
    QVERIFY(run_to_exit(third) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_c.mkv")), 30000);
    // The first copy's saves carried the remembered choice instead of undoing it.
    const Json after = box.settings();
    QVERIFY(after["instance_remember_choice"] == Json(true));
    QVERIFY(after["instance_choice"] == Json("open"));
}

void StartupTest::failed_hand_over_keeps_the_file()
{
#ifdef Q_OS_UNIX
    Sandbox box;
    Json settings = default_settings();
    settings["instance_remember_choice"] = true;
    settings["instance_choice"] = "open";
    box.write_settings(settings);

    // A copy that answers the probe and then takes no further connection:
    // a socket that never accepts, with room for one waiting connection.
    const QByteArray path = QFile::encodeName(box.socket_file(QStringLiteral("Lumora.Instance")));
    lumora_test::StalledListener listener(path);
    QVERIFY(listener.listening());

    QProcess *start = box.start({clip("clip_a.mp4")}, QString(), QProcess::SeparateChannels);
    QVERIFY(start->waitForStarted(10000));
    const QString own_name = QStringLiteral("Lumora.Instance.%1").arg(start->processId());
    // The file is not lost: this start became a copy of its own and opened it.
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 60000);
    QCOMPARE(start->state(), QProcess::Running);
    QVERIFY(QFileInfo::exists(box.socket_file(own_name)));
    // ...and left the other copy's name alone.
    QVERIFY(QFileInfo::exists(box.socket_file(QStringLiteral("Lumora.Instance"))));
    // Its tries while the copy had no room said nothing of Qt's insides.
    const QByteArray errors = start->readAllStandardError();
    QVERIFY2(!errors.contains("QSocketNotifier") && !errors.contains("startTimer"), errors.constData());
#else
    QSKIP("needs a Unix socket that never accepts");
#endif
}

void StartupTest::folder_argument_opens_its_first_video()
{
    Sandbox box;
    QProcess *first = box.start_first({lumora_test::media_dir()});
    QVERIFY(first);
    // The folder is a playlist, not a media file: its first video plays.
    QTRY_VERIFY_WITH_TIMEOUT(box.has_position(clip("clip_a.mp4")), 30000);
    const Json positions = box.settings()["positions"];
    QVERIFY(!positions.contains(normalize_media_path(lumora_test::media_dir()).toStdString()));
    // The playlist is written by the save after the one that records the file.
    QTRY_VERIFY_WITH_TIMEOUT(box.settings()["playlist"].size() >= 4, 30000);
}

void StartupTest::simultaneous_starts_make_one_window()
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

void StartupTest::busy_copy_with_a_full_backlog_keeps_its_name()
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

void StartupTest::two_copies_keep_each_others_files()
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

void StartupTest::name_a_message_cannot_carry_opens_no_other_file()
{
#ifdef Q_OS_UNIX
    // A message is read as lines without white space at their ends. Each
    // name below is a real file; handed over raw it would arrive as another
    // name, the decoy (the last line naming an existing file, or the name
    // cut short). The start refuses it in one line instead, and the running
    // copy opens nothing.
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

    for (const auto &[path, shown] : cases) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::copy(clip("clip_c.mkv"), path));
        QProcess *start = box.start({path}, QString(), QProcess::SeparateChannels);
        QVERIFY2(start->waitForFinished(20000), qPrintable(shown));
        const QByteArray errors = start->readAllStandardError();
        QCOMPARE(start->exitStatus(), QProcess::NormalExit);
        QVERIFY2(start->exitCode() == 1, qPrintable(shown + QStringLiteral(": ") + QString::fromUtf8(errors)));
        const QByteArray said = "lumora: " + shown.toUtf8() + " cannot be handed to the running copy: ";
        QVERIFY2(errors.startsWith(said) && errors.endsWith(" it is not opened\n") && errors.count('\n') == 1,
                 errors.constData());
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

void StartupTest::fifo_as_media_is_refused()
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

void StartupTest::fifo_as_settings_file_is_left_alone()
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

void StartupTest::damaged_instance_lock_is_replaced_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"empty", "garbage", "folder", "fifo", "link to a file"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void StartupTest::damaged_instance_lock_is_replaced()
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

void StartupTest::another_users_socket_and_lock_are_never_used_data()
{
    QTest::addColumn<bool>("folder_name_taken");
    // Another user listens at the old shared socket name of the temporary
    // folder, and its lock there names process 1.
    QTest::newRow("old shared names") << false;
    // ...and holds the name of this user's private folder there, open to all.
    QTest::newRow("private folder's name taken too") << true;
}

void StartupTest::another_users_socket_and_lock_are_never_used()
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
    qInfo("beside another user's socket and lock: listening after %lld ms", listening_ms);
    QCOMPARE(first->state(), QProcess::Running);
    // Nothing of the other user's is waited for (a start waits 20 s for a
    // lock's holder that does not answer).
    QVERIFY2(listening_ms < 15000, qPrintable(QStringLiteral("the start listened after %1 ms").arg(listening_ms)));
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

namespace {

// A folder only this user may enter, for XDG_RUNTIME_DIR: where the socket
// and the lock go does not decide what the tests below find.
QString private_runtime(const Sandbox &box)
{
    const QString runtime = QDir(box.dir.path()).filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return runtime;
}

// A start of the program in the sandbox, with a private runtime folder and
// its error output kept apart. `raw_argument`, when given, is passed byte for
// byte (a name that is no UTF-8 text cannot go through QProcess's list).
QProcess *start_apart(Sandbox &box, const QStringList &arguments,
                      const std::function<void(QProcessEnvironment &)> &adjust = {},
                      const QByteArray &raw_argument = QByteArray())
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOCALAPPDATA"), box.appdata());
    env.insert(QStringLiteral("TMPDIR"), box.tmp());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), private_runtime(box));
    if (adjust)
        adjust(env);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    const QString program = QDir(QStringLiteral(LUMORA_BIN_DIR)).filePath(QStringLiteral("lumora"));
    if (raw_argument.isEmpty()) {
        process->start(program, arguments);
    } else {
        QString octal;
        for (const char c : raw_argument)
            octal += QStringLiteral("\\0%1").arg(uint(static_cast<unsigned char>(c)), 3, 8, QLatin1Char('0'));
        process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral(R"sh(exec "$0" "$(printf '%b' "$1")")sh"),
                                                   program, octal});
    }
    box.processes.push_back(std::move(process));
    return box.processes.back().get();
}

// What of ours is left under `folder` that is not a folder: a socket, a
// lock, a file. Other programs' things there (a sound server's) are theirs.
QStringList leftovers(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const bool ours = QDir(folder).relativeFilePath(it.filePath()).contains(QLatin1String("lumora"), Qt::CaseInsensitive);
        if (ours && (!it.fileInfo().isDir() || it.fileInfo().isSymLink()))
            found << it.filePath();
    }
    return found;
}

qint64 saved_position(const Sandbox &box, const QString &path)
{
    if (!box.has_position(path))
        return -1;
    const Json entry = box.settings()["positions"][normalize_media_path(path).toStdString()];
    return entry.contains("pos") && entry["pos"].is_number_integer() ? entry["pos"].get<qint64>() : -1;
}

} // namespace

void StartupTest::quit_signal_closes_as_the_window_does_data()
{
    QTest::addColumn<int>("signal_number");
#ifdef Q_OS_UNIX
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

void StartupTest::quit_signal_closes_as_the_window_does()
{
#ifdef Q_OS_UNIX
    QFETCH(int, signal_number);
    Sandbox box;
    const QString runtime = private_runtime(box);
    const QString video = clip("long_a.mp4");
    QProcess *copy = start_apart(box, {video});
    QVERIFY(copy->waitForStarted(10000));
    // The place is saved every few seconds while the file plays: wait for
    // the first such save, then let it play on for less than the next one.
    QTRY_VERIFY_WITH_TIMEOUT(saved_position(box, video) >= 1000, 60000);
    const qint64 timed_save = saved_position(box, video);
    QTest::qWait(2000);
    QCOMPARE(copy->state(), QProcess::Running);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(::kill(pid_t(copy->processId()), signal_number), 0);
    QVERIFY2(copy->waitForFinished(10000), "the copy did not end on the signal");
    qInfo("signal %d: ended after %lld ms", signal_number, timer.elapsed());
    QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy->exitCode(), 0);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
    // The place it had reached, not the last timed save.
    const qint64 at_quit = saved_position(box, video);
    QVERIFY2(at_quit > timed_save, qPrintable(QStringLiteral("saved %1, timed save %2").arg(at_quit).arg(timed_save)));
    QCOMPARE(leftovers(box.tmp()), QStringList());
    QCOMPARE(leftovers(runtime), QStringList());
#else
    QSKIP("Unix signals");
#endif
}

void StartupTest::refused_start_argument_is_said_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<bool>("handed_over");
    QTest::addColumn<QByteArray>("said");
    const QByteArray missing = QFile::encodeName(QDir(lumora_test::media_dir()).filePath(QStringLiteral("no_such_clip.mp4")));
    QTest::newRow("missing, first copy") << missing << false << QByteArray(missing + " does not exist");
    QTest::newRow("missing, handed over") << missing << true << QByteArray(missing + " does not exist");
    const QByteArray undecodable("/tmp/clip-\xff\xfe.mp4");
    QTest::newRow("undecodable, first copy") << undecodable << false
                                             << QByteArray("/tmp/clip-\\xff\\xfe.mp4 cannot be decoded");
    QTest::newRow("undecodable, handed over") << undecodable << true
                                              << QByteArray("/tmp/clip-\\xff\\xfe.mp4 cannot be decoded");
    // A title change, a bell, a screen clear, a line break, a C1 CSI: each
    // shows as the replacement character, and the line stays one line.
    const QByteArray control("/nonexistent/a\x1b]0;TITLE\x07" "b\x1b[2J\n\xc2\x9b" "1m\x01.mp4");
    const QByteArray fffd("\xef\xbf\xbd");
    const QByteArray printed = "lumora: /nonexistent/a" + fffd + "]0;TITLE" + fffd + "b" + fffd + "[2J" + fffd + fffd
        + "1m" + fffd + ".mp4 does not exist; it is not opened";
    QTest::newRow("control characters, first copy") << control << false << printed;
    QTest::newRow("control characters, handed over") << control << true << printed;
}

void StartupTest::refused_start_argument_is_said()
{
#ifdef Q_OS_UNIX
    QFETCH(QByteArray, argument);
    QFETCH(bool, handed_over);
    QFETCH(QByteArray, said);
    Sandbox box;
    const QString socket = QDir(private_runtime(box)).filePath(QStringLiteral("Lumora.Instance"));
    QByteArray errors;
    if (handed_over) {
        box.remember_open();
        QProcess *first = start_apart(box, {});
        QVERIFY(first->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || first->state() != QProcess::Running, 60000);
        QVERIFY2(QFileInfo::exists(socket), "the first copy did not start listening");
        QProcess *start = start_apart(box, {}, {}, argument);
        // It still brings the window forward, and ends at once, with a
        // status that says the file was not opened.
        QVERIFY2(start->waitForFinished(20000), "the start did not end");
        errors = start->readAllStandardError();
        QCOMPARE(start->exitStatus(), QProcess::NormalExit);
        QVERIFY2(start->exitCode() == 1, errors.constData());
        QCOMPARE(first->state(), QProcess::Running);
    } else {
        QProcess *start = start_apart(box, {}, {}, argument);
        QVERIFY(start->waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT((errors += start->readAllStandardError()).contains(said), errors.constData(), 60000);
        // The window comes up all the same (and says it in its notice): it
        // listens for later starts, and is still running after that.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || start->state() != QProcess::Running, 60000);
        QCOMPARE(start->state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(socket));
    }
    // Said in one line, and nothing a terminal acts on reaches it raw.
    const QList<QByteArray> lines = errors.split('\n');
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&said](const QByteArray &line) { return line.contains(said); }),
             errors.constData());
    for (const char *raw : {"\x1b", "\x07", "\x01", "\xc2\x9b"})
        QVERIFY2(!errors.contains(raw), errors.toPercentEncoding(" /:;.,").constData());
#else
    QSKIP("names that are no text are a Unix thing");
#endif
}

void StartupTest::no_display_ends_in_a_line_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    // An empty platform: the one Qt chooses itself, with no display set.
    QTest::newRow("no DISPLAY") << QString() << QString();
    QTest::newRow("a DISPLAY with nothing there") << QStringLiteral("xcb") << QStringLiteral(":987");
    // A compositor's socket answers, but the platform still fails in Qt
    // (no such plugin here): the line and the lock are the same.
    QTest::newRow("a platform that fails in Qt") << QStringLiteral("wayland") << QStringLiteral("stalled");
}

void StartupTest::no_display_ends_in_a_line()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, platform);
    QFETCH(QString, display);
    Sandbox box;
    const QString runtime = private_runtime(box);
    std::unique_ptr<lumora_test::StalledListener> compositor;
    if (display == QLatin1String("stalled")) {
        const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
        if (!plugins.entryList({QStringLiteral("*wayland*")}).isEmpty())
            QSKIP("a Wayland platform plugin is installed here");
        compositor = std::make_unique<lumora_test::StalledListener>(QFile::encodeName(QDir(runtime).filePath(QStringLiteral("wayland-9"))));
        QVERIFY(compositor->listening());
        display = QStringLiteral("wayland-9");
    }
    QProcess *start = start_apart(box, {clip("clip_a.mp4")}, [&](QProcessEnvironment &env) {
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            env.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (platform == QLatin1String("xcb"))
            env.insert(QStringLiteral("DISPLAY"), display);
        else if (!display.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
    });
    QVERIFY2(start->waitForFinished(30000), "the start did not end");
    const QByteArray errors = start->readAllStandardError();
    QCOMPARE(start->exitStatus(), QProcess::NormalExit);
    QCOMPARE(start->exitCode(), 1);
    QVERIFY2(errors.contains("no display could be opened"), errors.constData());
    QVERIFY2(!errors.contains("Reinstalling"), errors.constData());
    // One line, where the display was tried before Qt was asked.
    if (platform != QLatin1String("wayland"))
        QVERIFY2(!errors.trimmed().contains('\n'), errors.constData());
    QCOMPARE(leftovers(runtime), QStringList());
    QCOMPARE(leftovers(box.tmp()), QStringList());
#else
    QSKIP("the display check is for X and Wayland");
#endif
}

LUMORA_TEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
