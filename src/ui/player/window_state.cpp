// The window's own bookkeeping: saving the settings file, single-instance
// messages, window flags and geometry, the recent files and auto-resume.
#include "ui/player/window.h"

#include "core/associations.h"
#include "core/media_key.h"
#include "core/regular_file.h"

#include <QAudioOutput>
#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMargins>
#include <QMediaPlayer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The path of a position entry that may be offered: a map with a non-empty
// text path. Whether something still exists there is asked off the
// window's thread (check_recent_entries), and an entry that names nothing
// any more is dropped once that answers.
QString entry_path(const Json &entry)
{
    if (!entry.is_object() || !entry.contains("path"))
        return QString();
    const QString path = py::from_json_string(entry["path"]);
    return path.isEmpty() ? QString() : path;
}

// Room kept free around a window made smaller to fit its screen.
const QMargins kScreenMargins(24, 24, 24, 24);

// The window manager's frame around the window: known once the window is
// shown; before, a title bar and thin borders are reserved for it.
QMargins window_frame_margins(const QWindow *handle)
{
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    return known.isNull() ? QMargins(4, 32, 4, 4) : known;
}

// How far `rect` must move to lie inside `area` (no larger than it).
QPoint shift_into(const QRect &rect, const QRect &area)
{
    QPoint shift;
    if (rect.right() > area.right())
        shift.rx() = area.right() - rect.right();
    if (rect.left() + shift.x() < area.left())
        shift.rx() = area.left() - rect.left();
    if (rect.bottom() > area.bottom())
        shift.ry() = area.bottom() - rect.bottom();
    if (rect.top() + shift.y() < area.top())
        shift.ry() = area.top() - rect.top();
    return shift;
}

std::int64_t entry_last_open(const Json &entry)
{
    if (!entry.contains("last_open"))
        return 0;
    return py::int_or(entry["last_open"], 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

void VideoPlayer::persist_settings()
{
    // A later start may have remembered an instance choice in the file while
    // this copy ran: take it first, so this save carries it, not undoes it.
    sync_instance_choice_setting();
    settings_store.save(settings);
}

bool VideoPlayer::persist_settings_keeping_instance_choice(const std::vector<std::string> &answered)
{
    return settings_store.save(settings, answered);
}

// ---------------------------------------------------------------------------
// Single-instance messages
// ---------------------------------------------------------------------------

void VideoPlayer::handle_ipc_message(const QString &message)
{
    const QString text = message.trimmed();
    static const QString marker = QStringLiteral("OPEN::");
    if (text.startsWith(marker)) {
        const QString path = text.mid(marker.size()).trimmed();
        handle_ipc_open(text, is_handed_over_path(path) ? QStringList{path} : QStringList());
        return;
    }
    if (_shutting_down)
        return;
    sync_instance_choice_setting();
    if (text.isEmpty())
        return;
    show();
    raise();
    activateWindow();
}

void VideoPlayer::handle_ipc_open(const QString &message, const QStringList &paths)
{
    if (_shutting_down)
        return;
    sync_instance_choice_setting();
    // A start always sends an absolute path; a relative one would be taken
    // against this copy's working folder, which the sender never meant, and
    // one holding a control character (a NUL cuts it short where the system
    // reads it) names another file than the one checked: such lines only
    // bring the window forward.
    show();
    raise();
    activateWindow();
    if (paths.isEmpty())
        return;
    // Which of them names a file or folder is asked off this thread: a
    // share that does not answer holds that question, never the window.
    PathWait wait;
    wait.what = PathWait::For::HandOver;
    wait.path = paths.first();
    wait.candidates = paths;
    wait.message = message.trimmed();
    wait.autoplay = true;
    look_then_load(wait);
}

void VideoPlayer::take_handed_over_look(const PathWait &wait, const PathLook &look)
{
    if (_shutting_down)
        return;
    if (_delete_offer_open && look.kind != PathKind::Missing) {
        // A file loaded under the open delete offer would end into a
        // second offer over the first, which would still name a file no
        // longer playing: the latest one handed over waits for the answer.
        _handed_over_during_offer = wait.message;
        _handed_over_paths = wait.candidates;
        return;
    }
    switch (look.kind) {
    case PathKind::Regular:
        load_looked_at(look.path, true, false, look.key, true);
        return;
    case PathKind::Directory:
        // A folder is no media file: open it as the folder command does.
        open_folder_path(look.path);
        return;
    case PathKind::Other:
        // A FIFO or a device would block the player in the back end.
        report_not_media(look.path, look.refusal, look.error);
        return;
    case PathKind::Missing:
        return;
    }
}

void VideoPlayer::sync_instance_choice_setting()
{
    // An unreadable file must not reset a remembered choice: then the keys
    // in memory stay.
    settings_store.adopt_from_file(settings, {"instance_remember_choice", "instance_choice"});
}

// ---------------------------------------------------------------------------
// Window flags, file associations, geometry, closing
// ---------------------------------------------------------------------------

void VideoPlayer::apply_window_flags()
{
    const bool was_visible = isVisible();
    const bool was_full_screen = isFullScreen();
    const bool was_maximized = isMaximized();
    setWindowFlag(Qt::WindowStaysOnTopHint, always_on_top);
    if (!was_visible)
        return;
    if (was_full_screen)
        showFullScreen();
    else if (was_maximized)
        showMaximized();
    else
        showNormal();
}

void VideoPlayer::apply_file_associations()
{
    // Windows: the registry; Linux: the desktop's defaults in mimeapps.list.
    if (associate_files)
        set_file_associations();
    else
        remove_file_associations();
}

bool VideoPlayer::restore_window_geometry()
{
    if (!remember_window_position)
        return false;
    const QString stored = py::str_or(settings, "window_geometry");
    if (stored.isEmpty())
        return false;
    // Base64 is ASCII; any other character means the value is no geometry.
    for (const QChar c : stored)
        if (c.unicode() > 0x7f)
            return false;
    const QByteArray bytes = QByteArray::fromBase64(stored.toLatin1());
    // A bad blob is refused by Qt and changes nothing; so is one saved on a
    // screen much wider or narrower than this one.
    return !bytes.isEmpty() && restoreGeometry(bytes);
}

void VideoPlayer::fit_window_to_screen(bool placed)
{
    // A maximised or full-screen window takes its size from the screen.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = window_frame_margins(windowHandle());
    const QSize room = available.size().shrunkBy(kScreenMargins).shrunkBy(frame).expandedTo(QSize(1, 1));
    const QSize fitted = size().boundedTo(room);
    if (fitted != size()) {
        // The window's minimum size may keep it larger than asked; it is
        // centred as it ends up. The geometry is the one inside the frame
        // (move() would place the frame).
        resize(fitted);
        QRect outer(QPoint(), size().grownBy(frame));
        outer.moveCenter(available.center());
        setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size()));
    } else if (placed) {
        setGeometry(geometry().translated(shift_into(geometry().marginsAdded(frame), available)));
    }
}

void VideoPlayer::save_window_geometry()
{
    settings["window_geometry"] = QString::fromLatin1(saveGeometry().toBase64()).toStdString();
    persist_settings();
}

void VideoPlayer::cleanup_media_players()
{
    // The window closes for good: no step of the load still due (a retry
    // after the back end gave up, the watchdog's reload, a container's
    // verdict, the move past an unplayable file) may hand a file to the
    // back end again.
    if (_load)
        _load->close();
    // Nor does a path that answers now: what waits on one is given up.
    drop_path_wait();
    path_worker->cancel(std::exchange(_listing_job, 0));
    path_worker->cancel(std::exchange(_playlist_job, 0));
    awaiting_ready = false;
    autoplay_pending = false;
    container_check->cancel();
    media_opener->cancel();
    position_save_timer->stop();
    resume_seek_timer->stop();
    preview_seek_timer->stop();
    preview_pause_timer->stop();
    if (player) {
        player->stop();
        player->setSource(QUrl());
        player->setVideoOutput(static_cast<QObject *>(nullptr));
    }
    // Let go without waiting: the preview's player is torn down on its thread.
    if (preview_player)
        preview_player->renew();
}

// ---------------------------------------------------------------------------
// Recent files and auto-resume
// ---------------------------------------------------------------------------

void VideoPlayer::add_recent_file(const QString &path)
{
    // Resolving the key would ask the disk, whose share may not answer:
    // the window's loads pass the key their look resolved.
    add_recent_file(path, known_media_key(path));
}

void VideoPlayer::add_recent_file(const QString &path, const QString &key)
{
    if (!settings.contains("positions") || !settings["positions"].is_object())
        settings["positions"] = Json::object();
    Json &positions = settings["positions"];
    const std::string k = key.toStdString();
    Json entry = positions.contains(k) && positions[k].is_object() ? positions[k] : Json::object();
    const std::int64_t pos = entry.contains("pos") ? py::int_or(entry["pos"], 0) : 0;
    entry["path"] = path.toStdString();
    entry["pos"] = pos;
    entry["last_open"] = QDateTime::currentSecsSinceEpoch();
    positions[k] = entry;
    persist_settings();
}

QStringList VideoPlayer::get_recent_list()
{
    static const Json no_positions = Json::object();
    const auto found = settings.find("positions");
    const Json &positions = found != settings.end() && found->is_object() ? *found : no_positions;
    Json kept = Json::object();
    // Appended to the ordered map's list directly: its operator[] would walk
    // every earlier entry for each one.
    auto &kept_entries = kept.get_ref<Json::object_t &>();
    bool removed = false;
    std::vector<std::pair<std::int64_t, QString>> items;
    for (auto it = positions.begin(); it != positions.end(); ++it) {
        const QString path = entry_path(it.value());
        if (path.isNull()) {
            removed = true;
            continue;
        }
        kept_entries.emplace_back(it.key(), it.value());
        items.emplace_back(entry_last_open(it.value()), path);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    if (removed) {
        settings["positions"] = kept;
        persist_settings();
    }
    QStringList result;
    for (const auto &item : items)
        result << item.second;
    // Entries that name nothing any more go once a check off this thread
    // says so; the docked list is made again then.
    if (path_worker)
        check_recent_entries();
    return result;
}

void VideoPlayer::prune_missing_positions()
{
    if (!settings.contains("positions") || !settings["positions"].is_object())
        return;
    const Json &positions = settings["positions"];
    Json kept = Json::object();
    auto &kept_entries = kept.get_ref<Json::object_t &>();
    bool removed = false;
    for (auto it = positions.begin(); it != positions.end(); ++it) {
        if (entry_path(it.value()).isNull())
            removed = true;
        else
            kept_entries.emplace_back(it.key(), it.value());
    }
    if (removed) {
        settings["positions"] = kept;
        persist_settings();
    }
    // What exists is asked off this thread; what does not is dropped then.
    if (path_worker)
        check_recent_entries();
}

void VideoPlayer::clear_recent_positions()
{
    settings["positions"] = Json::object();
    persist_settings();
}

bool VideoPlayer::auto_resume_last_media()
{
    if (!media_path.isEmpty())
        return false;
    if (!py::flag_or(settings, "resume_playback", true))
        return false;
    if (!py::flag_or(settings, "auto_resume_last", false))
        return false;

    // Another copy may have played something since this one started.
    settings_store.adopt_from_file(settings, {"positions"});
    static const Json no_positions = Json::object();
    const auto found = settings.find("positions");
    const Json &positions = found != settings.end() && found->is_object() ? *found : no_positions;
    // The newest entry that still names something: asked off this thread,
    // newest first; the load follows once that answers.
    std::vector<std::pair<std::int64_t, QString>> items;
    for (auto it = positions.begin(); it != positions.end(); ++it) {
        const QString path = entry_path(it.value());
        const std::int64_t last_open = entry_last_open(it.value());
        if (!path.isNull() && last_open > 0)
            items.emplace_back(last_open, path);
    }
    if (items.empty())
        return false;
    std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    PathWait wait;
    wait.what = PathWait::For::Resume;
    for (const auto &item : items)
        wait.candidates << item.second;
    wait.path = wait.candidates.first();
    wait.autoplay = true;
    look_then_load(wait);
    return true;
}
