// The main function: from the process's start to the event loop. It decides,
// through the single-instance channel, whether this process hands its file to
// a running copy and ends, or becomes a player itself.
#include "app/main.h"

#include "app/channel_place.h"
#include "app/ipc.h"
#include "app/media_warmup.h"
#include "core/display_check.h"
#include "core/folder_removal.h"
#include "core/heap.h"
#include "core/icons.h"
#include "core/lock_file.h"
#include "core/quit_signals.h"
#include "core/regular_file.h"
#include "core/settings.h"
#include "core/shown_name.h"
#include "core/theme.h"
#include "core/translations.h"
#include "ui/dialogs/instance.h"
#include "ui/player/start_notice.h"
#include "ui/player/window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLocalServer>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

QtMessageHandler _prev_message_handler = nullptr;

// While the application is made, a fatal message of Qt's is its platform
// failing to start, which Qt ends with an abort: the start says so in a
// line instead, lets go of the instance lock and ends.
bool g_making_application = false;
std::unique_ptr<LockFile> *g_held_claim = nullptr;

// A quit signal came while the start waited, before any window existed.
struct StartInterrupted {};

const char *const APP_STYLE_SHEET = R"(
QWidget {
    font-family: "Segoe UI", "Bahnschrift", sans-serif;
    font-size: 10pt;
}
QLabel {
    font-size: 10pt;
    font-weight: 500;
}
QPushButton {
    font-size: 10pt;
    font-weight: 500;
}
QSlider {
    margin-top: 2px;
    margin-bottom: 2px;
}
QComboBox {
    font-size: 10pt;
    padding: 4px 8px;
    border-radius: 6px;
    background: rgba(255, 255, 255, 0.1);
    border: 1px solid rgba(255, 255, 255, 0.15);
}
QComboBox:hover {
    background: rgba(255, 255, 255, 0.15);
    border: 1px solid rgba(255, 255, 255, 0.25);
}
QCheckBox {
    font-size: 10pt;
    spacing: 6px;
}
QCheckBox::indicator {
    width: 18px;
    height: 18px;
    border-radius: 4px;
    border: 1px solid rgba(255, 255, 255, 0.2);
    background: rgba(255, 255, 255, 0.08);
}
QCheckBox::indicator:checked {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(100, 180, 255, 0.9),
        stop:1 rgba(140, 200, 255, 0.9));
    border: 1px solid rgba(100, 180, 255, 0.6);
}
)";

void set_env_unless_set(const char *name, const char *value)
{
    // A variable that is set, even to an empty value, is the user's choice.
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

// How long a start waits for another start that is becoming the first copy
// (building its window) before it goes on regardless.
constexpr int kInstanceClaimWaitMs = 20000;
// After this long the wait is said on the error output.
constexpr int kWaitNoticeMs = 1500;
// How long a start keeps trying to hand its file to a running copy that is
// too busy to take the connection now.
constexpr int kHandOverWaitMs = 10000;
// The pause between two attempts.
constexpr int kRetryPauseMs = 50;
constexpr int kProbeTimeoutMs = 150;

// The lock beside this user's socket, in the folder only this user can use
// (app/channel_place.h), so the same starts that share a server name share
// the lock and no other account's lock is ever read or waited for. The
// first copy holds it for as long as it runs: a start that finds it held
// knows a copy is there, even when that copy is too busy to answer.
QString instance_lock_path()
{
    return channel_name(SERVER_NAME + QStringLiteral(".lock"));
}

std::unique_ptr<LockFile> make_instance_lock()
{
    auto lock = std::make_unique<LockFile>(instance_lock_path());
    // Only a gone holder's lock is stale, or one of this temporary folder
    // from another machine: its holder has no server here to answer.
    lock->set_this_machine_only(true);
    return lock;
}

// What a start found under the first copy's name.
enum class Found {
    RunningCopy,  // hand the file over (or ask first)
    NoCopy,       // become the first copy
    HungStart,    // a start holds the name but never answered: run on its own
};

// Looks for a running first copy. A copy that does not answer at once may be
// busy (its backlog full) or still building its window: while the lock's
// holder is alive this start keeps asking, instead of taking the name from
// it. When no copy runs, `claim` holds the lock for the new first copy.
Found find_running_copy(std::unique_ptr<LockFile> &claim)
{
    const QString no_channel = channel_problem();
    if (!no_channel.isEmpty()) {
        // Nowhere private to listen: never fall back on a shared place
        // another account could answer at. This window runs on its own.
        std::fprintf(stderr, "lumora: no private place for the single-instance channel (%s); this window runs on its own\n",
                     printed_text(no_channel).constData());
        return Found::NoCopy;
    }
    if (copy_answers(SERVER_NAME, kProbeTimeoutMs))
        return Found::RunningCopy;
    auto lock = make_instance_lock();
    QDeadlineTimer deadline(kInstanceClaimWaitMs);
    QDeadlineTimer notice(kWaitNoticeMs);
    for (;;) {
        switch (lock->try_lock()) {
        case LockFile::Status::Locked:
            // A server that still owns the name without the lock (a copy
            // started before the lock was kept) is a running copy too.
            if (server_is_live(SERVER_NAME))
                return Found::RunningCopy;
            claim = std::move(lock);
            return Found::NoCopy;
        case LockFile::Status::Unavailable:
            // No lock can be made here (a full disk, a folder at its name):
            // the name alone decides.
            return server_is_live(SERVER_NAME) ? Found::RunningCopy : Found::NoCopy;
        case LockFile::Status::Held:
            break;
        }
        if (copy_answers(SERVER_NAME, kProbeTimeoutMs))
            return Found::RunningCopy;
        if (deadline.hasExpired())
            return Found::HungStart;
        if (notice.hasExpired()) {
            // Only a live copy of this program holds the lock: say what is
            // waited for rather than wait in silence.
            std::fprintf(stderr, "lumora: waiting for the copy starting as process %lld to answer\n",
                         static_cast<long long>(lock->holder_pid()));
            notice = QDeadlineTimer::Forever;
        }
        if (quit_signals::received())
            throw StartInterrupted{};
        QThread::msleep(kRetryPauseMs);
    }
}

// The first copy's name when its owner has ended: the lock, or nothing.
std::unique_ptr<LockFile> claim_if_copy_ended()
{
    auto lock = make_instance_lock();
    if (lock->try_lock() != LockFile::Status::Locked)
        return nullptr;
    if (server_is_live(SERVER_NAME))
        return nullptr;
    return lock;
}

// Hands the message to the running copy, trying again while the copy is
// busy. False when it was not taken: then `claim` holds the lock when the
// copy has ended meanwhile (this start may become the first copy), or is
// empty when the copy lives on but took nothing in time.
bool hand_over(const QString &message, std::unique_ptr<LockFile> &claim)
{
    QDeadlineTimer deadline(kHandOverWaitMs);
    QDeadlineTimer notice(kWaitNoticeMs);
    for (;;) {
        if (send_ipc_message(message))
            return true;
        claim = claim_if_copy_ended();
        if (claim || deadline.hasExpired())
            return false;
        if (notice.hasExpired()) {
            std::fprintf(stderr, "lumora: the running copy is busy; still trying to reach it\n");
            notice = QDeadlineTimer::Forever;
        }
        if (quit_signals::received())
            throw StartInterrupted{};
        QThread::msleep(kRetryPauseMs);
    }
}

// Qt aborts when its platform cannot connect: a start without a display ends
// before that, with a line, and its lock goes as the error unwinds the start.
void require_display(int argc, char **argv)
{
    static bool reached = false;
    if (reached)
        return;
    const QString unreachable = unreachable_display(argc, argv);
    if (!unreachable.isEmpty())
        throw std::runtime_error("no display could be opened (" + unreachable.toStdString() + ")");
    reached = true;
}

QString second_copy_server_name()
{
    return SERVER_NAME + QStringLiteral(".") + QString::number(QCoreApplication::applicationPid());
}

} // namespace

// Stores a remembered instance choice. The file is read afresh and only the
// two instance keys change, so nothing a running copy wrote since start-up
// read the file is undone.
void remember_instance_choice(const QString &choice)
{
    update_settings_file([&choice](Settings &fresh) {
        fresh["instance_remember_choice"] = true;
        fresh["instance_choice"] = choice.toStdString();
    });
}

void _message_filter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && g_making_application) {
        std::fprintf(stderr, "lumora: no display could be opened (the window system did not start)\n");
        if (g_held_claim && *g_held_claim)
            (*g_held_claim)->unlock();
        std::_Exit(1);
    }
    if (message.contains(QLatin1String("QObject::disconnect: wildcard call disconnects from destroyed signal"))
        && message.contains(QLatin1String("QFFmpeg")))
        return;
    if (message.contains(QLatin1String("timescale not set")) && message.contains(QLatin1String("mov,mp4")))
        return;
    if (_prev_message_handler)
        _prev_message_handler(type, context, message);
}

void _install_message_filter()
{
    _prev_message_handler = qInstallMessageHandler(_message_filter);
}

QString startup_file_argument(const QStringList &arguments) { return startup_file_argument(arguments, nullptr); }

QString startup_file_argument(const QStringList &arguments, bool *folder)
{
    if (folder)
        *folder = false;
    if (arguments.size() < 2)
        return QString();
    const QString argument = arguments.at(1);
    if (argument.isEmpty())
        return QString();
    const PathKind kind = path_kind(argument);
    if (kind == PathKind::Missing) {
        report_not_media(argument);
        return QString();
    }
    if (kind == PathKind::Other) {
        // A FIFO or a device would block whichever copy tried to open it.
        report_not_media(argument);
        return QString();
    }
    if (folder)
        *folder = kind == PathKind::Directory;
    // A running copy has its own working folder: hand it, and load here,
    // the absolute path of what exists now.
    return QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
}

namespace {

// The arguments as QCoreApplication decodes them on this system, for a start
// that decides before the application exists.
QStringList command_line_arguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// Qt takes its own options (-platform, -style, ...) out of the arguments when
// the application is made; a command line with any option is therefore read
// only after that, as it always was.
bool has_option(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && argv[i][0] == '-')
            return true;
    }
    return false;
}

} // namespace

void setup_application(QApplication &app, const Settings &settings)
{
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    QApplication::setWindowIcon(load_app_icon(py::flag_or(settings, "monochrome_icon", false)));
    app.setStyleSheet(QString::fromUtf8(APP_STYLE_SHEET));
}

QString media_to_preload(const QString &file_path)
{
    // Only a file the window's load will take as it is; a folder becomes a
    // playlist first, and anything that is no regular file is refused there.
    return !file_path.isEmpty() && is_regular_file(file_path) ? file_path : QString();
}

StartArgument read_start_argument(int argc, char **argv, const QStringList &arguments)
{
    StartArgument result;
    result.named = arguments.size() >= 2 && !arguments.at(1).isEmpty();
    if (argc >= 2 && argv[1] && !name_decodes(QByteArray(argv[1]))) {
        // Decoded, the name would name another file, or none: it is said,
        // and shown as near as it decodes.
        report_undecodable_name(QByteArray(argv[1]));
        result.refused = arguments.value(1);
        result.refusal = StartRefusal::Undecodable;
        return result;
    }
    result.path = startup_file_argument(arguments, &result.folder);
    if (result.path.isEmpty() && arguments.size() >= 2 && !arguments.at(1).isEmpty()
        && path_kind(arguments.at(1)) == PathKind::Missing) {
        result.refused = arguments.at(1);
        // Nothing is found under a name longer than the system takes: it is
        // said as such, not as a file that is not there.
        if (refusal_of(result.refused) == Refusal::TooLong)
            result.refusal = StartRefusal::TooLong;
    }
    return result;
}

void open_startup_media(VideoPlayer &window, const QString &file_path, const StartArgument &refused)
{
    if (file_path.isEmpty() && !refused.refused.isEmpty()) {
        // The file asked for is not there: the window says so, and does not
        // put another file (the last one) in its place.
        show_start_refusal_notice(window, refused.refused, refused.refusal);
        return;
    }
    if (!file_path.isEmpty()) {
        // A folder is opened as the open-folder command opens it. Whether it
        // is one was asked before the window existed: the window's thread
        // asks the path nothing now, its share may have stopped answering.
        if (refused.folder && refused.path == file_path)
            window.open_folder_path(file_path);
        else
            window.load_media(file_path, true);
    } else {
        window.auto_resume_last_media();
    }
}

namespace {

// The texts of a start, in the language the settings name; Qt's own texts
// (the buttons of a box) follow it.
Translator start_translator(const Settings &settings)
{
    const QString language_code =
        get_language_code(settings.contains("language") ? settings["language"] : Json("system"));
    use_qt_translations(language_code);
    return make_translator(get_translator(language_code));
}

// A warning box of a start that says why its file is not opened, as the
// window's own box in the program's look; there is no window of this start
// to stand over. A quit signal while it is open closes it.
void show_start_warning(const Translator &t, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, t(QStringLiteral("hand_over_refused_title")), text, QMessageBox::Ok);
    QuitSignalWatcher quit_watcher;
    QObject::connect(&quit_watcher, &QuitSignalWatcher::quit_requested, &box, &QDialog::reject);
    box.exec();
}

} // namespace

void show_unopenable_start_file(const QString &name, StartRefusal refusal, const Settings &settings)
{
    // The words of the first copy's notice for the same name, with the whole
    // path: the box stands over no window that would tell where it was.
    const Translator t = start_translator(settings);
    show_start_warning(t, format_text(t(QStringLiteral("unplayable_file")),
                                      {{QStringLiteral("name"), path_for_message(name)}})
                              + QStringLiteral("\n") + t(start_refusal_reason_key(refusal)));
}

void show_hand_over_refusal(const QString &path, const Settings &settings)
{
    const Translator t = start_translator(settings);
    QString text = format_text(t(QStringLiteral("hand_over_refused_text")),
                               {{QStringLiteral("name"), path_for_message(path)}});
    switch (hand_over_refusal_of(path)) {
    case HandOverRefusal::ControlCharacter:
        text += QStringLiteral("\n") + t(QStringLiteral("hand_over_control"));
        break;
    case HandOverRefusal::WhiteSpaceAtEnd:
        text += QStringLiteral("\n") + t(QStringLiteral("hand_over_white"));
        break;
    case HandOverRefusal::None:
    case HandOverRefusal::NotAbsolute:
        break;
    }
    show_start_warning(t, text);
}

namespace {

void quiet_back_end_logs()
{
    _install_message_filter();
    set_env_unless_set("QT_FFMPEG_LOG_LEVEL", "quiet");
    set_env_unless_set("FFMPEG_LOG_LEVEL", "quiet");
    QLoggingCategory::setFilterRules(QStringLiteral(
        "qt.multimedia.ffmpeg=false\n"
        "qt.multimedia.playbackengine.codec=false\n"
        "qt.multimedia.playbackengine=false\n"
        "qt.multimedia.*=false\n"));
}

// The instance choice the settings remember, "open" or "new"; empty when
// the user is to be asked.
QString remembered_instance_choice(const Settings &settings)
{
    const QString stored_choice = py::str_or(settings, "instance_choice");
    if (py::flag_or(settings, "instance_remember_choice", false)
        && (stored_choice == QLatin1String("open") || stored_choice == QLatin1String("new")))
        return stored_choice;
    return QString();
}

// Whether a start hands its file to the running copy ("open") or runs a copy
// of its own ("new"): as remembered, or else as the user answers the
// question. Empty when the question is cancelled.
QString instance_choice(const Settings &settings, const std::function<void()> &make_application)
{
    const bool remember_choice = py::flag_or(settings, "instance_remember_choice", false);
    if (const QString remembered = remembered_instance_choice(settings); !remembered.isEmpty())
        return remembered;
    make_application();
    const Translator t = start_translator(settings);
    InstanceChoiceDialog dialog(nullptr, t, remember_choice, theme_name_setting(settings));
    // A quit signal while the question is open cancels it.
    QuitSignalWatcher quit_watcher;
    QObject::connect(&quit_watcher, &QuitSignalWatcher::quit_requested, &dialog, &QDialog::reject);
    dialog.exec();
    const QString choice = dialog.choice();
    if (choice != QLatin1String("open") && choice != QLatin1String("new"))
        return QString();  // cancelled: nothing sent, nothing saved
    if (dialog.remember_choice())
        remember_instance_choice(choice);
    return choice;
}

// Makes the application for a box of a start that is not to play; false
// when there is no display for one (the start's error line has said what
// the box would).
bool application_for_box(const std::function<void()> &make_application)
{
    try {
        make_application();
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

// Hands the start's file to the running copy. A name the message cannot
// carry whole (a line break in it would make the rest a line of its own) is
// not handed over but refused: the copy is only brought forward. The
// refusal is said in a line and, as the program has no console the user
// would see, in a box of this start: the running copy cannot be told which
// name it was, as the message cannot carry it. The exit code once the copy
// took the message, nothing when it did not (see hand_over).
std::optional<int> hand_over_start_argument(const StartArgument &argument, std::unique_ptr<LockFile> &claim,
                                            const Settings &settings, const std::function<void()> &make_application)
{
    const QString refusal = argument.path.isEmpty() ? QString() : hand_over_refusal(argument.path);
    if (!hand_over(build_ipc_message(refusal.isEmpty() ? argument.path : QString()), claim))
        return std::nullopt;
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "lumora: %s cannot be handed to the running copy: %s; it is not opened\n",
                     printed_text(QDir::toNativeSeparators(argument.path)).constData(), qPrintable(refusal));
        std::fflush(stderr);
        if (application_for_box(make_application))
            show_hand_over_refusal(argument.path, settings);
        return 1;
    }
    return 0;
}

// The name a start was given and why no copy could open it; nothing when
// there is something to open, or no name. The start's own judgement of its
// argument (read_start_argument, which never opens it, so a FIFO cannot
// hold it up) decides, so a later start refuses just what a first copy
// refuses.
std::optional<std::pair<QString, StartRefusal>> unopenable_start_file(const StartArgument &argument,
                                                                      const QStringList &arguments)
{
    if (!argument.named || !argument.path.isEmpty())
        return std::nullopt;
    if (!argument.refused.isEmpty())
        return std::make_pair(argument.refused, argument.refusal);
    // Something is there, but no file or folder: a FIFO, a device, a link
    // that leads nowhere.
    return std::make_pair(arguments.value(1), StartRefusal::NotRegular);
}

// A copy runs: this start hands its file over and ends (the exit code), or
// goes on as a copy of its own (nothing), under `server_name`.
//
// A file no copy can open is said first, in a box of this start, and the
// start ends there: the running window could only come forward and say
// nothing, so the question of which window should open it is not asked,
// and nothing is handed over. A start that is to run a copy of its own
// anyway ("new" remembered) says it in its window, as a first copy does.
std::optional<int> meet_running_copy(const StartArgument &start_argument, const QStringList &arguments,
                                     const Settings &settings, const std::function<void()> &make_application,
                                     std::unique_ptr<LockFile> &claim, QString &server_name)
{
    if (const auto unopenable = unopenable_start_file(start_argument, arguments);
        unopenable && remembered_instance_choice(settings) != QLatin1String("new")) {
        // Its line on the error output has been written as the argument was read.
        if (application_for_box(make_application))
            show_unopenable_start_file(unopenable->first, unopenable->second, settings);
        return 1;
    }
    const QString choice = instance_choice(settings, make_application);
    if (choice.isEmpty())
        return 0;
    if (choice == QLatin1String("open")) {
        const std::optional<int> code = hand_over_start_argument(start_argument, claim, settings, make_application);
        if (code)
            return *code;
    }
    // Either "new", or the running copy did not take the message in time.
    // Rather than lose the user's file, this start becomes a copy of its
    // own, under its own name, leaving the first copy's name alone; unless
    // that copy has ended meanwhile, and this start holds the name now.
    if (!claim)
        server_name = second_copy_server_name();
    return std::nullopt;
}

// This start plays: its own window, listening under `server_name`.
int run_window(int argc, char **argv, const StartArgument &start_argument, const QString &server_name,
               std::unique_ptr<LockFile> &claim, const std::function<void()> &make_application)
{
    // The media back end loads beside the GUI's start. Made before the
    // window, so the loading is waited for only after the window is gone.
    require_display(argc, argv);
    const MediaWarmup warmup;
    make_application();
    const QString &file_path = start_argument.path;
    VideoPlayer window(media_to_preload(file_path));
    // Only under the first copy's name is a stale socket replaced; a copy of
    // its own never takes another's name.
    window._ipc_server = setup_ipc_server(&window, server_name, server_name == SERVER_NAME);
    // The first copy keeps the lock while it runs, so a start never
    // mistakes it for a dead copy while it is busy. A copy that could not
    // listen under the name has no claim to it.
    if (server_name != SERVER_NAME || !window._ipc_server->isListening())
        claim.reset();
    // A quit signal closes the window as its close command does: the
    // place is saved, the socket and the lock are taken away.
    QuitSignalWatcher quit_watcher;
    QObject::connect(&quit_watcher, &QuitSignalWatcher::quit_requested, &window,
                     [&window] { window.quit_application(); });
    window.show();
    open_startup_media(window, file_path, start_argument);
    const int code = QApplication::exec();
    // A next start waits for the channel alone: it goes first, before the
    // window and the back end are torn down, whatever that waits on; and the
    // program ends within the last resort's time even if something does.
    quit_signals::quit_begins();
    delete std::exchange(window._ipc_server, nullptr);
    claim.reset();
    return code;
}

} // namespace

int lumora_main(int argc, char **argv)
{
    // Before any thread starts: the heap's arenas are made by threads, and
    // every thread takes the quit signals blocked from the one making it.
    limit_heap_arenas();
    quit_signals::install();
    try {
        quiet_back_end_logs();
        // A start that hands its file to a running copy needs neither the
        // window system nor the media back end: the choice is made before
        // either is brought up, so the hand-over is over quickly. The
        // application is made first only where Qt must read the command line.
        std::unique_ptr<QApplication> app;
        // Only the start's own choices are read here: a share named in the
        // saved paths never holds up a start, nor one that hands its file
        // over (the window's own load asks about those paths within a bound).
        const Settings settings = load_start_settings();
        const auto make_application = [&] {
            if (app)
                return;
            require_display(argc, argv);
            g_making_application = true;
            app = std::make_unique<QApplication>(argc, argv);
            g_making_application = false;
            setup_application(*app, settings);
        };
        if (has_option(argc, argv))
            make_application();

        const QStringList arguments = app ? QApplication::arguments() : command_line_arguments(argc, argv);
        const StartArgument start_argument = read_start_argument(argc, argv, arguments);

        // A running copy answers at once, and then this start only hands its
        // file over. Without one, starts at the same instant take turns on
        // the lock until the first copy listens: otherwise neither would see
        // the other's server and both would become first copies.
        std::unique_ptr<LockFile> claim;
        g_held_claim = &claim;
        const Found found = find_running_copy(claim);
        // Never take the name from a start that holds it: run on our own.
        QString server_name = found == Found::HungStart ? second_copy_server_name() : SERVER_NAME;

        if (found == Found::RunningCopy) {
            const std::optional<int> code =
                meet_running_copy(start_argument, arguments, settings, make_application, claim, server_name);
            if (code)
                return *code;
        }
        return run_window(argc, argv, start_argument, server_name, claim, make_application);
    } catch (const StartInterrupted &) {
        return 128 + quit_signals::received();
    } catch (const std::exception &error) {
        // The reason may quote a path or a display's name.
        std::fprintf(stderr, "lumora: %s\n", printed_text(QString::fromLocal8Bit(error.what())).constData());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "lumora: unexpected error\n");
        return 1;
    }
}
