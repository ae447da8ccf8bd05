// Start-up and the single-instance road, end to end with real processes: a
// first copy runs, later starts hand their file over or run as copies of
// their own; a start that refuses its argument says so, one with no display
// ends in a line, and a copy ends on a quit signal as its window would.
// Starts that meet something in their way are in tst_clashes.cpp: a short name,
// as the sandboxes' socket paths hold the program's name twice and must fit
// the system's limit of 107 bytes.
#include "common/test_env.h"
#include "common/stalled_listener.h"
#include "common/startup_sandbox.h"

#include "app/main.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using lumora_test::clip;
using lumora_test::run_to_exit;
using lumora_test::Sandbox;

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

    void quit_signal_closes_as_the_window_does_data();
    void quit_signal_closes_as_the_window_does();
    void refused_start_argument_is_said_data();
    void refused_start_argument_is_said();
    void later_start_checks_its_file_before_asking_data();
    void later_start_checks_its_file_before_asking();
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
    qint64 waited = 0;
    const qint64 elapsed = run_to_exit(second, 20000, &waited);
    QVERIFY2(elapsed >= 0, "the second start did not hand over and end with code 0");
    qInfo("hand-over: process start to exit %lld ms, %lld ms of it waiting for a CPU", elapsed, waited);
    // What the start did and waited for, not the CPU a busy machine did not
    // give it: a hand-over is a fraction of a second of work, and a start
    // that waits for anything (the copy, the media back end) waits seconds.
    QVERIFY2(elapsed - waited < 5000,
             qPrintable(QStringLiteral("hand-over took %1 ms, %2 ms of it waiting for a CPU").arg(elapsed).arg(waited)));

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
    qint64 waited = 0;
    QVERIFY2(lumora_test::wait_for_end(copy, 20000, waited), "the copy did not end on the signal");
    const qint64 took = timer.elapsed();
    qInfo("signal %d: ended after %lld ms, %lld ms of it waiting for a CPU", signal_number, took, waited);
    QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy->exitCode(), 0);
    // Within the last resort's 5 s by what the copy did, not by the CPU a
    // busy machine did not give its window's thread.
    QVERIFY2(took - waited < 5000, qPrintable(QStringLiteral("took %1 ms, %2 ms of it waiting for a CPU").arg(took).arg(waited)));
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
    QTest::newRow("missing, later start") << missing << true << QByteArray(missing + " does not exist");
    const QByteArray undecodable("/tmp/clip-\xff\xfe.mp4");
    QTest::newRow("undecodable, first copy") << undecodable << false
                                             << QByteArray("/tmp/clip-\\xff\\xfe.mp4 cannot be decoded");
    QTest::newRow("undecodable, later start") << undecodable << true
                                              << QByteArray("/tmp/clip-\\xff\\xfe.mp4 cannot be decoded");
    // A title change, a bell, a screen clear, a line break, a C1 CSI: each
    // shows as the replacement character, and the line stays one line.
    const QByteArray control("/nonexistent/a\x1b]0;TITLE\x07" "b\x1b[2J\n\xc2\x9b" "1m\x01.mp4");
    const QByteArray fffd("\xef\xbf\xbd");
    const QByteArray printed = "lumora: /nonexistent/a" + fffd + "]0;TITLE" + fffd + "b" + fffd + "[2J" + fffd + fffd
        + "1m" + fffd + ".mp4 does not exist; it is not opened";
    QTest::newRow("control characters, first copy") << control << false << printed;
    QTest::newRow("control characters, later start") << control << true << printed;
    // Past 4096 bytes, a path is longer than the system takes.
    QByteArray long_path("/tmp");
    while (long_path.size() < 4200)
        long_path += '/' + QByteArray(100, 'd');
    long_path += "/clip.mp4";
    QTest::newRow("too long, first copy") << long_path << false << QByteArray(long_path + " has too long a name");
    QTest::newRow("too long, later start") << long_path << true << QByteArray(long_path + " has too long a name");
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
        // It says so in its line and in its box (closed here by a quit
        // signal), and ends with a status that says the file was not opened.
        QVERIFY(start->waitForStarted(10000));
        QTRY_VERIFY2_WITH_TIMEOUT((errors += start->readAllStandardError()).contains(said), errors.constData(), 60000);
        QCOMPARE(start->state(), QProcess::Running);  // the box waits
        QCOMPARE(::kill(pid_t(start->processId()), SIGTERM), 0);
        QVERIFY2(start->waitForFinished(20000), "the start did not end");
        errors += start->readAllStandardError();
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

namespace {

// Stands where the running copy listens and keeps what each start sends it,
// one entry a connection: a probe sends nothing, a hand-over its message.
class RecordingCopy : public QObject {
public:
    explicit RecordingCopy(const QString &path) : _path(path)
    {
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = _server.nextPendingConnection()) {
                const qsizetype index = _received.size();
                _received.append(Connection());
                connect(socket, &QLocalSocket::readyRead, this,
                        [this, socket, index] { _received[index].bytes += socket->readAll(); });
                connect(socket, &QLocalSocket::disconnected, this, [this, socket, index] {
                    _received[index].bytes += socket->readAll();
                    _received[index].closed = true;
                    socket->deleteLater();
                });
            }
        });
        listening = _server.listen(path);
    }

    bool listening = false;
    // Whether a start has connected (its probe, at least).
    bool reached() const { return !_received.isEmpty(); }
    // What was handed over so far: the messages, the probes left out.
    QByteArrayList messages() const
    {
        QByteArrayList found;
        for (const Connection &connection : _received)
            if (!connection.bytes.isEmpty() && connection.bytes != kMark)
                found << connection.bytes;
        return found;
    }
    // Connects once more, after every start has ended: once that
    // connection is read, and every one before it closed, all that those
    // starts sent has been read.
    bool mark_end() const
    {
        QLocalSocket socket;
        socket.connectToServer(_path);
        if (!socket.waitForConnected(2000))
            return false;
        socket.write(kMark);
        socket.flush();
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        return true;
    }
    bool all_read() const
    {
        return !_received.isEmpty() && _received.last().bytes == kMark
            && std::all_of(_received.cbegin(), _received.cend(), [](const Connection &c) { return c.closed; });
    }

private:
    static constexpr const char *kMark = "the test's end mark";
    struct Connection {
        QByteArray bytes;
        bool closed = false;
    };
    QString _path;
    // Before the server: the server's end closes the sockets it still
    // holds, and each one's closing is recorded here.
    QList<Connection> _received;
    QLocalServer _server;
};

} // namespace

void StartupTest::later_start_checks_its_file_before_asking_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("remember_open");
    QTest::addColumn<QByteArray>("said");  // on the error output; empty when the file is handed over
    const std::pair<const char *, QByteArray> kinds[] = {
        {"missing", " does not exist; it is not opened"},
        {"too long a name", " has too long a name; it is not opened"},
        {"FIFO", " is not a regular file; it is not opened"},
        {"link to nowhere", " is not a regular file; it is not opened"},
        {"file", QByteArray()},
        {"folder", QByteArray()},
        {"link to a file", QByteArray()},
    };
    for (const auto &[kind, said] : kinds) {
        QTest::addRow("%s, asked", kind) << QString::fromLatin1(kind) << false << said;
        QTest::addRow("%s, \"open\" remembered", kind) << QString::fromLatin1(kind) << true << said;
    }
}

void StartupTest::later_start_checks_its_file_before_asking()
{
#ifdef Q_OS_UNIX
    // A later start whose file no copy can open says so in a box of its own
    // and ends: it neither asks which window should open it nor hands the
    // running copy anything (which could only come forward, saying nothing).
    // A file or folder a copy opens is asked about, or handed over, as ever.
    QFETCH(QString, kind);
    QFETCH(bool, remember_open);
    QFETCH(QByteArray, said);
    Sandbox box;
    if (remember_open)
        box.remember_open();
    const QDir dir(box.dir.path());
    QString path = dir.filePath(QStringLiteral("clip.mp4"));
    if (kind == QLatin1String("too long a name"))
        path = dir.filePath(QString(300, QLatin1Char('x')) + QStringLiteral(".mp4"));
    else if (kind == QLatin1String("FIFO"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("link to nowhere"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.mp4")), path));
    else if (kind == QLatin1String("file"))
        QVERIFY(QFile::copy(clip("clip_a.mp4"), path));
    else if (kind == QLatin1String("folder"))
        path = lumora_test::media_dir();
    else if (kind == QLatin1String("link to a file"))
        QVERIFY(QFile::link(clip("clip_a.mp4"), path));

    RecordingCopy copy(QDir(private_runtime(box)).filePath(QStringLiteral("Lumora.Instance")));
    QVERIFY(copy.listening);
    QProcess *start = start_apart(box, {path});
    QVERIFY(start->waitForStarted(10000));
    const QByteArray handed = "OPEN::" + QFile::encodeName(QDir::cleanPath(path));
    if (said.isEmpty() && remember_open) {
        // Handed over at once, without a question.
        QVERIFY2(run_to_exit(start) >= 0, start->readAllStandardError().constData());
        QTRY_COMPARE_WITH_TIMEOUT(copy.messages(), QByteArrayList{handed}, 10000);
        return;
    }
    // The start found the copy (its probe): what it shows now waits for the
    // user. A quit signal cancels a question (status 0) and closes a box
    // that said the file was not opened (status 1).
    QTRY_VERIFY_WITH_TIMEOUT(copy.reached() || start->state() != QProcess::Running, 60000);
    QCOMPARE(start->state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(start->processId()), SIGTERM), 0);
    QVERIFY2(start->waitForFinished(20000), "the start did not end on the signal");
    const QByteArray errors = start->readAllStandardError();
    QCOMPARE(start->exitStatus(), QProcess::NormalExit);
    if (said.isEmpty()) {
        QVERIFY2(start->exitCode() == 0, errors.constData());  // the question was asked
    } else {
        QVERIFY2(start->exitCode() == 1, errors.constData());  // not 0: no question was asked
        QVERIFY2(errors.contains(QFile::encodeName(path) + said), errors.constData());
    }
    // Nothing reached the running copy: it does not even come forward.
    QVERIFY(copy.mark_end());
    QTRY_VERIFY_WITH_TIMEOUT(copy.all_read(), 10000);
    QCOMPARE(copy.messages(), QByteArrayList());
#else
    QSKIP("FIFOs and quit signals are Unix things");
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
