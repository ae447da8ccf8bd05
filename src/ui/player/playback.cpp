// Playback of the main window: loading and starting media, the transport,
// saved positions, the end of a file and delete-after-view, the time text and
// title, the folder playlist and its navigation, and the docked playlist panel.
#include "ui/player/window.h"

#include "core/media_key.h"
#include "core/protected_folders.h"
#include "core/settings.h"
#include "core/translations.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QSlider>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

VideoPlayer &PlaybackMixin::self() { return static_cast<VideoPlayer &>(*this); }

const QStringList PlaybackMixin::SUPPORTED_VIDEO_EXTENSIONS = {
    QStringLiteral(".mp4"), QStringLiteral(".m4v"), QStringLiteral(".mov"), QStringLiteral(".avi"),
    QStringLiteral(".flv"), QStringLiteral(".wmv"), QStringLiteral(".mkv"), QStringLiteral(".webm"),
};

namespace {

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A resume target is kept 500 ms before the end, so a file saved at (or past)
// its end does not start on its last frame.
qint64 clamp_resume_target(qint64 target, qint64 duration)
{
    if (duration > 0)
        return std::min(target, std::max<qint64>(0, duration - 500));
    return target;
}

int slider_value_for(qint64 position, qint64 duration)
{
    const double ratio = double(position) / double(duration) * 1000.0;
    const int value = int(std::trunc(ratio));
    return std::clamp(value, 0, 1000);
}

bool path_exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// The extension as a folder listing sees it: from the last dot, dot included,
// when that dot is neither the first nor the last character of the name.
QString listing_extension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot).toLower();
}

QString file_name_of(const QString &path)
{
    QString p = QDir::fromNativeSeparators(path);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString join_path(const QString &folder, const QString &name)
{
    QString base = QDir::toNativeSeparators(folder);
    const QChar sep = QDir::separator();
    if (base.isEmpty())
        return name;
    if (base.endsWith(sep))
        return base + name;
    return base + sep + name;
}

// Name order of the playlist: the file name lower-cased, compared by code
// point; stable, so names equal after lower-casing keep their given order.
void sort_by_lower_name(QStringList &paths)
{
    std::vector<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(paths.size());
    for (const QString &p : paths)
        keyed.emplace_back(file_name_of(p).toLower().toUcs4(), p);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    paths.clear();
    for (auto &k : keyed)
        paths.append(k.second);
}

} // namespace

// ===========================================================================
// Loading and start
// ===========================================================================

// How often a start the back end aborted is tried again.
constexpr int kMaxStartRetries = 3;

void PlaybackMixin::load_media(const QString &path_arg, bool autoplay)
{
    auto &w = self();
    // A copy: callers pass playlist entries, and the playlist is rebuilt below.
    const QString path = path_arg;
    // The file loaded so far keeps its place before anything of it is cleared.
    save_playback_position(false, true);
    ensure_path_in_playlist(path);
    w.position_save_timer->stop();
    w.last_saved_position = 0;
    w.last_saved_ts = 0.0;
    w.updating_slider = true;
    w.hide_seek_preview();
    w.hide_seek_flash();

    w.media_path = path;
    w.media_key = normalize_media_path(path);
    w.duration = 0;
    w.position_slider->setValue(0);
    w.update_time_label();

    // Unload the old media before the new load starts waiting: setSource()
    // stops the old file first, and that stop reports the old file as loaded,
    // which would otherwise complete the new load's start on the old media.
    // It also makes re-opening the same file a real reload.
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    w.player->stop();
    w.player->setSource(QUrl());

    w.autoplay_pending = autoplay;
    w._load_autoplay = autoplay;
    w._start_retries = 0;
    w.awaiting_ready = true;
    w.pending_seek.reset();
    w.resume_seek_target.reset();
    w.resume_seek_attempts = 0;
    w.resume_seek_timer->stop();
    w._delete_offer_shown = false;

    if (py::truthy(w.settings.value("resume_playback", Json(true)))) {
        // Another running copy may have saved positions since: take the file's.
        // When the file cannot be read now, the positions in memory are kept:
        // taking the defaults would wipe every saved position at the next save.
        if (const std::optional<Settings> fresh = try_load_settings()) {
            const auto it = fresh->find("positions");
            w.settings["positions"] = (it != fresh->end() && it->is_object()) ? *it : Json::object();
        }
        const std::optional<Json> entry = get_saved_position(w.media_key);
        if (entry && entry->is_object()) {
            const auto pos = entry->find("pos");
            qint64 saved = 0;
            if (pos != entry->end() && py::truthy(*pos))
                saved = py::int_or(*pos, 0);
            if (saved > 0) {
                w.pending_seek = saved;
                w.resume_seek_target = saved;
                w.resume_seek_attempts = 0;
            }
        }
    }

    w.player->setVideoOutput(w.video_widget->video_sink());
    // The back end cannot open a relative file URL: hand it the absolute path.
    w.player->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    if (w.pending_seek)
        w.resume_seek_timer->start();
    if (autoplay) {
        const QString key = w.media_key;
        QTimer::singleShot(0, &w, [&w, key] { w.ensure_media_started(key); });
        QTimer::singleShot(350, &w, [&w, key] { w.ensure_media_started(key); });
    }
    w.set_preview_source(path);
    w.video_stack->setCurrentWidget(w.video_widget);
    w.placeholder_label->hide();
    w.position_controls_overlay();
    w.controls_frame->raise();
    update_window_title();
    w.add_recent_file(path);
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::open_folder_path(const QString &folder)
{
    const QStringList files = playlist_for_directory(folder);
    if (!files.isEmpty())
        set_playlist(files, 0, true);
}

void PlaybackMixin::finish_pending_media_start()
{
    auto &w = self();
    if (!w.awaiting_ready)
        return;
    if (w.pending_seek)
        apply_pending_seek(clamp_resume_target(*w.pending_seek, w.duration));
    else
        w.player->setPosition(0);
    if (w.autoplay_pending)
        w.player->play();
    else
        w.player->pause();
    // Cleared only now: a state change reported during play()/pause() still
    // finds the load awaiting readiness, so that pause writes no position.
    w.autoplay_pending = false;
    w.awaiting_ready = false;
    w.position_controls_overlay();
    w.controls_frame->raise();
    if (w.resume_seek_target)
        try_resume_seek();
}

void PlaybackMixin::ensure_media_started(const QString &media_key)
{
    auto &w = self();
    if (media_key != w.media_key)
        return;  // a shot of an earlier load
    if (!w.awaiting_ready) {
        if (w.autoplay_pending) {
            w.autoplay_pending = false;
            w.player->play();
        }
        return;
    }
    if (w.autoplay_pending)
        finish_pending_media_start();
}

void PlaybackMixin::retry_media_start(const QString &media_key)
{
    auto &w = self();
    if (media_key != w.media_key || w.media_path.isEmpty())
        return;  // another file was loaded meanwhile
    // Start over as the load did, keeping the position the load aimed for.
    if (w.resume_seek_target && !w.pending_seek)
        w.pending_seek = w.resume_seek_target;
    w.autoplay_pending = w._load_autoplay;
    w.awaiting_ready = true;
    w.player->setSource(QUrl());
    // The failed start can leave the sink's renderer unusable: attach afresh.
    w.player->setVideoOutput(nullptr);
    w.player->setVideoOutput(w.video_widget->video_sink());
    w.player->setSource(QUrl::fromLocalFile(QFileInfo(w.media_path).absoluteFilePath()));
    // Status reports of the failed pipeline may still be queued and would
    // use up this start; so the start is also checked on a timer, once the
    // new pipeline has had time to load.
    for (int delay : {400, 1200, 2500}) {
        QTimer::singleShot(delay, &w, [&w, media_key] {
            if (media_key != w.media_key || !w._load_autoplay)
                return;
            const auto status = w.player->mediaStatus();
            const bool ready = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
                               || status == QMediaPlayer::BufferedMedia;
            if (ready && w.player->playbackState() != QMediaPlayer::PlayingState && w.player->position() <= 0) {
                w.awaiting_ready = true;
                w.autoplay_pending = true;
                w.finish_pending_media_start();
            }
        });
    }
}

void PlaybackMixin::apply_pending_seek(qint64 target)
{
    auto &w = self();
    w.pending_seek.reset();
    w.resume_seek_target = target;
    w.resume_seek_attempts = 0;
    if (!w.resume_seek_timer->isActive())
        w.resume_seek_timer->start();
    w.updating_slider = false;
    w.player->setPosition(target);
    QTimer::singleShot(100, &w, [&w, target] { w.sync_slider_after_seek(target); });
}

void PlaybackMixin::try_resume_seek()
{
    auto &w = self();
    if (!w.resume_seek_target) {
        w.resume_seek_timer->stop();
        return;
    }
    const auto status = w.player->mediaStatus();
    if ((status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia) && w.duration <= 0) {
        // Still loading: GStreamer ignores a seek before the media is
        // seekable, so keep asking without counting the tries.
        w.player->setPosition(*w.resume_seek_target);
        return;
    }
    if (w.resume_seek_attempts >= w.max_resume_seek_attempts) {
        w.resume_seek_target.reset();
        w.resume_seek_timer->stop();
        return;
    }
    const qint64 target = clamp_resume_target(*w.resume_seek_target, w.duration);
    const qint64 current = w.player->position();
    if (std::llabs(current - target) <= 500) {
        sync_slider_after_seek(current);
        w.resume_seek_target.reset();
        w.resume_seek_timer->stop();
        return;
    }
    w.resume_seek_attempts += 1;
    w.player->setPosition(target);
}

void PlaybackMixin::sync_slider_after_seek(qint64 target)
{
    auto &w = self();
    w.updating_slider = true;
    if (w.duration > 0)
        w.position_slider->setValue(slider_value_for(target, w.duration));
    w.update_time_label();
}

// ===========================================================================
// Transport, position slider and media status
// ===========================================================================

void PlaybackMixin::toggle_play()
{
    auto &w = self();
    if (w.media_path.isEmpty()) {
        w.open_file();
        return;
    }
    if (w.player->playbackState() == QMediaPlayer::PlayingState)
        w.player->pause();
    else
        w.player->play();
}

// A seek the user asks for wins over a resume seek still retrying, which
// would otherwise pull the player back to the saved position.
static void drop_resume_seek(VideoPlayer &w)
{
    if (w.awaiting_ready)
        return;  // the start still has to apply its pending seek
    const bool dropped = w.resume_seek_target.has_value() || w.pending_seek.has_value();
    w.pending_seek.reset();
    w.resume_seek_target.reset();
    w.resume_seek_timer->stop();
    // The slider follows playback again, unless the user holds its handle.
    if (dropped && !w.position_slider->isSliderDown())
        w.updating_slider = true;
}

void PlaybackMixin::seek_by_seconds(double seconds)
{
    auto &w = self();
    if (w.media_path.isEmpty())
        return;
    const qint64 jump = qint64(std::trunc(seconds * 1000.0));
    if (jump == 0)
        return;
    qint64 target = w.player->position() + jump;
    if (w.duration > 0)
        target = std::max<qint64>(0, std::min(w.duration, target));
    else
        target = std::max<qint64>(0, target);
    drop_resume_seek(w);
    w.player->setPosition(target);
    w.show_seek_flash(seconds);
}

void PlaybackMixin::pause_slider_updates()
{
    self().updating_slider = false;
}

void PlaybackMixin::seek_from_slider()
{
    auto &w = self();
    if (w.duration > 0) {
        drop_resume_seek(w);
        const double fraction = w.position_slider->value() / 1000.0;
        w.player->setPosition(qint64(std::trunc(fraction * double(w.duration))));
    }
    w.updating_slider = true;
    w.hide_seek_preview();
}

void PlaybackMixin::update_position(qint64 position)
{
    auto &w = self();
    if (w.updating_slider && w.duration > 0)
        w.position_slider->setValue(slider_value_for(position, w.duration));
    w.update_time_label();
}

void PlaybackMixin::update_duration(qint64 duration)
{
    auto &w = self();
    w.duration = std::max<qint64>(0, duration);
    if (w.awaiting_ready && w.pending_seek && w.duration > 0)
        apply_pending_seek(clamp_resume_target(*w.pending_seek, w.duration));
    if (!w.pending_seek)
        update_position(w.player->position());
    else
        w.update_time_label();
}

void PlaybackMixin::update_play_button(QMediaPlayer::PlaybackState state)
{
    auto &w = self();
    if (state == QMediaPlayer::PlayingState) {
        w.play_button->setIcon(w.pause_icon_base);
        w.play_button->setToolTip(w.t(QStringLiteral("pause")));
        w.schedule_hide_controls();
        w.position_save_timer->start();
    } else {
        w.play_button->setIcon(w.play_icon_base);
        w.play_button->setToolTip(w.t(QStringLiteral("play")));
        w.show_controls();
        w.position_save_timer->stop();
        if (state == QMediaPlayer::PausedState && !w.awaiting_ready)
            save_playback_position(false, true);
    }
    update_window_title();
    w.update_cursor_state();
}

void PlaybackMixin::on_media_status(QMediaPlayer::MediaStatus status)
{
    auto &w = self();
    if (status == QMediaPlayer::EndOfMedia) {
        w.position_save_timer->stop();
        save_playback_position(true, true);
        if (w.prompt_delete_after_view && !w._delete_offer_shown && !w.media_path.isEmpty()) {
            w._delete_offer_shown = true;
            const QString path = w.media_path;
            QTimer::singleShot(0, &w, [&w, path] { w.offer_delete_then_continue(path); });
            return;
        }
        play_next_in_playlist(true);
        return;
    }
    if (status == QMediaPlayer::InvalidMedia && !w.media_path.isEmpty() && w.player->position() <= 0
        && w._start_retries < kMaxStartRetries && QFileInfo(w.media_path).isFile()) {
        ++w._start_retries;
        const QString key = w.media_key;
        QTimer::singleShot(200 * w._start_retries, &w, [&w, key] { w.retry_media_start(key); });
        return;
    }
    if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
         || status == QMediaPlayer::BufferedMedia)
        && w.awaiting_ready)
        finish_pending_media_start();
}

void PlaybackMixin::stop_playback()
{
    auto &w = self();
    w.player->stop();
    update_play_button(QMediaPlayer::StoppedState);
    w.position_save_timer->stop();
    save_playback_position(true, true);
    w.position_slider->setValue(0);
    w.update_time_label();
    w.hide_seek_flash();
    w.video_widget->clear();
    w.placeholder_label->show();
    w.video_stack->setCurrentWidget(w.placeholder_label);
    update_window_title();
}

// ===========================================================================
// Saved positions
// ===========================================================================

void PlaybackMixin::save_playback_position(bool reset, bool force)
{
    auto &w = self();
    if (w.media_path.isEmpty() || w.media_key.isEmpty())
        return;

    qint64 position = 0;
    bool ended = false;
    if (!reset) {
        if (w.pending_seek) {
            // The resume seek has not reached its target yet: the player
            // reports a position near 0 meanwhile, which must not replace
            // the saved one.
            position = *w.pending_seek;
        } else if (w.resume_seek_target) {
            position = clamp_resume_target(*w.resume_seek_target, w.duration);
        } else if (w.player->mediaStatus() == QMediaPlayer::EndOfMedia) {
            // A file that ended stays at its start: the player still reports
            // a position near the end until something else is loaded.
            ended = true;
            position = 0;
        } else {
            position = w.player->position();
        }
    }

    double now = 0.0;
    if (!reset && !force) {
        if (position <= 0)
            return;
        if (std::llabs(position - w.last_saved_position) < 1000)
            return;
        now = monotonic_seconds();
        if (now - w.last_saved_ts < 1.0)
            return;
    } else {
        now = monotonic_seconds();
    }

    Json &positions = w.settings["positions"];
    if (!positions.is_object())
        positions = Json::object();
    const std::string key = w.media_key.toStdString();
    Json entry = Json::object();
    const auto found = positions.find(key);
    if (found != positions.end() && found->is_object())
        entry = *found;
    entry["path"] = py::to_json(w.media_path);
    entry["pos"] = position;
    entry["playing"] = !reset && !ended && w.player->playbackState() == QMediaPlayer::PlayingState;
    if (!entry.contains("last_open"))
        entry["last_open"] = 0;
    positions[key] = entry;
    w.persist_settings();
    w.last_saved_position = position;
    w.last_saved_ts = now;
}

std::optional<Json> PlaybackMixin::get_saved_position(const QString &media_key)
{
    auto &w = self();
    const auto it = w.settings.find("positions");
    if (it == w.settings.end() || !it->is_object())
        return std::nullopt;
    const Json &positions = *it;
    const auto direct = positions.find(media_key.toStdString());
    if (direct != positions.end() && direct->is_object())
        return *direct;
    for (const auto &item : positions.items()) {
        const Json &value = item.value();
        if (!value.is_object())
            continue;
        const QString path = py::str_or(value, "path");
        if (path.isEmpty())
            continue;
        if (normalize_media_path(path) == media_key)
            return value;
    }
    return std::nullopt;
}

void PlaybackMixin::remove_from_recent_positions(const QString &path)
{
    auto &w = self();
    if (path.isEmpty())
        return;
    const QString key = normalize_media_path(path);
    Json positions = Json::object();
    const auto it = w.settings.find("positions");
    if (it != w.settings.end() && it->is_object())
        positions = *it;
    std::vector<std::string> doomed;
    for (const auto &item : positions.items()) {
        if (QString::fromStdString(item.key()) == key) {
            doomed.push_back(item.key());
            continue;
        }
        const Json &value = item.value();
        if (!value.is_object())
            continue;
        const QString entry_path = py::str_or(value, "path");
        if (!entry_path.isEmpty() && normalize_media_path(entry_path) == key)
            doomed.push_back(item.key());
    }
    if (doomed.empty())
        return;
    for (const auto &k : doomed)
        positions.erase(k);
    w.settings["positions"] = positions;
    w.persist_settings();
}

// ===========================================================================
// Time text and window title
// ===========================================================================

QString PlaybackMixin::format_time_for(double value, qint64 duration)
{
    qint64 seconds = 0;
    if (std::isfinite(value)) {
        const qint64 ms = qint64(std::trunc(value));
        seconds = ms / 1000;  // whole seconds; milliseconds are dropped
        if (seconds < 0)
            seconds = 0;
    }
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;
    auto two = [](qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    if (duration >= 3600000)
        return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
    return two(minutes) + QLatin1Char(':') + two(secs);
}

QString PlaybackMixin::format_time(double value)
{
    return format_time_for(value, self().duration);
}

void PlaybackMixin::update_window_title()
{
    auto &w = self();
    const QString base = w.t(QStringLiteral("app_title"));
    if (!w.media_path.isEmpty() && w.video_stack && w.video_stack->currentWidget() == w.video_widget) {
        w.setWindowTitle(base + QStringLiteral(" - ") + file_name_of(w.media_path));
        return;
    }
    w.setWindowTitle(base);
}

// ===========================================================================
// Folder playlist
// ===========================================================================

QStringList PlaybackMixin::playlist_for_directory(const QString &directory)
{
    if (directory.isEmpty())
        return {};
    const QFileInfo info(directory);
    if (!info.exists() || !info.isDir())
        return {};
    // Unsorted: the enumeration order decides between names equal after
    // lower-casing. A folder that cannot be read lists as empty.
    const QDir dir(directory);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QStringList kept;
    for (const QString &name : names) {
        if (!SUPPORTED_VIDEO_EXTENSIONS.contains(listing_extension(name)))
            continue;
        const QFileInfo entry(dir.filePath(name));
        if (!entry.isFile())  // follows links; a folder named like a video is no file
            continue;
        kept.append(join_path(directory, name));
    }
    sort_by_lower_name(kept);
    return kept;
}

std::pair<QStringList, int> PlaybackMixin::folder_playlist_for_path(const QString &path)
{
    if (path.isEmpty())
        return {QStringList(), -1};
    const QString native = QDir::toNativeSeparators(path);
    QString folder = QFileInfo(path).path();
    const QString as_written = QDir::fromNativeSeparators(path);
    if (!as_written.contains(QLatin1Char('/')))
        folder = QDir::currentPath();  // a bare file name lies in the working folder
    if (!QFileInfo(folder).isDir())
        return {QStringList{native}, 0};
    QStringList listing = playlist_for_directory(folder);
    const QString key = normalize_media_path(path);
    for (int i = 0; i < listing.size(); ++i)
        if (normalize_media_path(listing.at(i)) == key)
            return {listing, i};
    listing.append(native);
    sort_by_lower_name(listing);
    for (int i = 0; i < listing.size(); ++i)
        if (normalize_media_path(listing.at(i)) == key)
            return {listing, i};
    return {listing, 0};
}

void PlaybackMixin::ensure_path_in_playlist(const QString &path)
{
    auto &w = self();
    if (path.isEmpty())
        return;
    const auto [list, index] = folder_playlist_for_path(path);
    if (!list.isEmpty()) {
        w.playlist = list;
        w.playlist_index = index;
    }
    update_playlist_navigation_buttons();
}

QStringList PlaybackMixin::valid_playlist_paths(const QStringList &paths)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString &p : paths) {
        if (!path_exists(p))
            continue;
        const QString key = normalize_media_path(p);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(p);
    }
    return kept;
}

void PlaybackMixin::set_playlist(const QStringList &paths, int start_index, bool autoplay)
{
    const QStringList valid = valid_playlist_paths(paths);
    if (valid.isEmpty())
        return;
    const int index = std::max(0, std::min(start_index, int(valid.size()) - 1));
    load_media(valid.at(index), autoplay);
}

void PlaybackMixin::save_playlist_state()
{
    auto &w = self();
    Json list = Json::array();
    for (const QString &p : w.playlist)
        list.push_back(py::to_json(p));
    w.settings["playlist"] = list;
    w.settings["playlist_index"] = w.playlist_index;
    w.persist_settings();
}

// ===========================================================================
// Playlist navigation and editing
// ===========================================================================

bool PlaybackMixin::play_playlist_index(int index, bool autoplay)
{
    auto &w = self();
    // A run of missing files is skipped in a loop rather than by recursion:
    // removing the current entry moves on to the entry that took its place.
    for (;;) {
        if (index < 0 || index >= w.playlist.size())
            return false;
        const QString path = w.playlist.at(index);
        if (path_exists(path))
            break;
        const bool was_current = index == w.playlist_index;
        w.playlist.removeAt(index);
        if (w.playlist.isEmpty()) {
            w.playlist_index = -1;
            save_playlist_state();
            reset_loaded_media();
            return false;
        }
        if (index < w.playlist_index) {
            w.playlist_index -= 1;
        } else if (was_current) {
            w.playlist_index = std::min(index, int(w.playlist.size()) - 1);
            index = w.playlist_index;
            autoplay = true;
            continue;  // play the entry that took its place
        }
        save_playlist_state();
        refresh_playlist_dialog();
        update_playlist_navigation_buttons();
        return false;
    }
    w.playlist_index = index;
    const QString path = w.playlist.at(index);
    load_media(path, autoplay);
    update_playlist_navigation_buttons();
    return true;
}

bool PlaybackMixin::play_next_in_playlist(bool autoplay)
{
    auto &w = self();
    if (w.playlist_index < 0 || w.playlist_index + 1 >= w.playlist.size())
        return false;
    return play_playlist_index(w.playlist_index + 1, autoplay);
}

bool PlaybackMixin::play_previous_in_playlist(bool autoplay)
{
    auto &w = self();
    if (w.playlist_index <= 0)
        return false;
    return play_playlist_index(w.playlist_index - 1, autoplay);
}

void PlaybackMixin::remove_playlist_index(int index)
{
    auto &w = self();
    if (index < 0 || index >= w.playlist.size())
        return;
    const bool was_current = index == w.playlist_index;
    w.playlist.removeAt(index);
    if (w.playlist.isEmpty()) {
        w.playlist_index = -1;
        save_playlist_state();
        reset_loaded_media();
        return;
    }
    if (index < w.playlist_index) {
        w.playlist_index -= 1;
    } else if (was_current) {
        w.playlist_index = std::min(index, int(w.playlist.size()) - 1);
        play_playlist_index(w.playlist_index, true);
        return;
    }
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::remove_path_from_playlist(const QString &path)
{
    auto &w = self();
    if (path.isEmpty())
        return;
    const QString key = normalize_media_path(path);
    QStringList kept;
    bool changed = false;
    int new_index = w.playlist_index;
    const int old_length = w.playlist.size();
    for (int i = 0; i < old_length; ++i) {
        const QString &entry = w.playlist.at(i);
        if (normalize_media_path(entry) == key) {
            changed = true;
            if (i < new_index)
                new_index -= 1;
            else if (i == new_index)
                new_index = std::min(i, old_length - 2);
            continue;
        }
        kept.append(entry);
    }
    if (!changed)
        return;
    w.playlist = kept;
    w.playlist_index = kept.isEmpty() ? -1 : std::clamp(new_index, 0, int(kept.size()) - 1);
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::add_files_to_playlist(const QStringList &paths)
{
    auto &w = self();
    QSet<QString> keys;
    for (const QString &p : w.playlist)
        keys.insert(normalize_media_path(p));
    QStringList added;
    for (const QString &p : valid_playlist_paths(paths)) {
        const QString key = normalize_media_path(p);
        if (keys.contains(key))
            continue;
        keys.insert(key);
        added.append(p);
    }
    if (added.isEmpty())
        return;
    if (w.playlist_index < 0)
        w.playlist_index = 0;
    w.playlist.append(added);
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
    if (w.media_path.isEmpty())
        play_playlist_index(w.playlist_index, true);
}

void PlaybackMixin::clear_playlist()
{
    auto &w = self();
    w.playlist.clear();
    w.playlist_index = -1;
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::update_playlist_navigation_buttons()
{
    auto &w = self();
    const int count = w.playlist.size();
    const bool has_previous = w.playlist_index > 0;
    const bool has_next = w.playlist_index >= 0 && w.playlist_index < count - 1;
    if (w.previous_video_button) {
        w.previous_video_button->setVisible(has_previous);
        w.previous_video_button->setEnabled(has_previous);
        QString tip = w.t(QStringLiteral("previous"));
        if (has_previous)
            tip += QStringLiteral(": ") + file_name_of(w.playlist.at(w.playlist_index - 1));
        w.previous_video_button->setToolTip(tip);
    }
    if (w.next_video_button) {
        w.next_video_button->setVisible(has_next);
        w.next_video_button->setEnabled(has_next);
        QString tip = w.t(QStringLiteral("next"));
        if (has_next)
            tip += QStringLiteral(": ") + file_name_of(w.playlist.at(w.playlist_index + 1));
        w.next_video_button->setToolTip(tip);
    }
}

void PlaybackMixin::refresh_playlist_dialog()
{
    auto &w = self();
    if (w.playlist_dialog) {
        // The media-library dialog keeps its own copy of the list.
        QMetaObject::invokeMethod(w.playlist_dialog.data(), "refresh", Qt::DirectConnection,
                                  Q_ARG(QStringList, w.playlist), Q_ARG(int, w.playlist_index));
    }
    refresh_docked_playlist();
}

// ===========================================================================
// End of media and delete after viewing
// ===========================================================================

void PlaybackMixin::offer_delete_then_continue(const QString &path)
{
    auto &w = self();
    offer_delete_after_view(path);
    if (w.media_path.isEmpty() && w.playlist_index >= 0 && w.playlist_index < w.playlist.size())
        play_playlist_index(w.playlist_index, true);
    else
        play_next_in_playlist(true);
}

void PlaybackMixin::offer_delete_after_view(const QString &path)
{
    auto &w = self();
    if (!path_exists(path)) {
        remove_from_recent_positions(path);
        return;
    }
    QString theme = QStringLiteral("system");
    const auto it = w.settings.find("theme");
    if (it != w.settings.end() && it->is_string())
        theme = py::from_json_string(*it);
    DeleteAfterViewDialog dialog(&w, path, w.t, theme);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted && dialog.should_delete())
        delete_media_file(path, dialog.should_delete_parent_folder());
}

bool PlaybackMixin::delete_media_file(const QString &path, bool delete_parent_folder)
{
    auto &w = self();
    if (path.isEmpty())
        return false;
    if (!path_exists(path)) {
        remove_from_recent_positions(path);
        return false;
    }
    if (!w.media_key.isEmpty() && normalize_media_path(path) == w.media_key)
        reset_loaded_media();  // neither player may hold the file

    QFile file(path);
    if (!file.remove()) {
        QMessageBox::warning(&w, w.t(QStringLiteral("delete_failed_title")),
                             format_text(w.t(QStringLiteral("delete_failed_text")),
                                         {{QStringLiteral("path"), path},
                                          {QStringLiteral("error"), file.errorString()}}));
        return false;
    }
    if (delete_parent_folder) {
        const QString folder = QFileInfo(path).path();
        if (QFileInfo(folder).isDir()) {
            QString error;
            // A drive root, the home folder or a standard user folder is
            // never removed whole, whatever the dialog answered.
            if (is_protected_folder(folder))
                error = QStringLiteral("this folder is never deleted");
            else if (!QDir(folder).removeRecursively())
                error = QStringLiteral("some entries could not be removed");
            if (!error.isEmpty()) {
                QMessageBox::warning(&w, w.t(QStringLiteral("delete_folder_failed_title")),
                                     format_text(w.t(QStringLiteral("delete_folder_failed_text")),
                                                 {{QStringLiteral("path"), folder},
                                                  {QStringLiteral("error"), error}}));
            }
        }
    }
    remove_from_recent_positions(path);
    remove_path_from_playlist(path);
    return true;
}

void PlaybackMixin::reset_loaded_media()
{
    auto &w = self();
    w.position_save_timer->stop();
    w.resume_seek_timer->stop();
    w.preview_seek_timer->stop();
    w.preview_pause_timer->stop();
    w.player->stop();
    w.player->setSource(QUrl());
    if (w.preview_player) {
        w.preview_player->stop();
        w.preview_player->setSource(QUrl());
    }
    w.preview_source_path = QString();
    w.preview_image = QImage();
    w.hide_seek_preview();
    w.hide_seek_flash();
    w.media_path = QString();
    w.media_key = QString();
    w.duration = 0;
    // Nothing is loaded, so no start or resume seek is left to finish.
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    w.pending_seek.reset();
    w.resume_seek_target.reset();
    w.position_slider->setValue(0);
    update_play_button(QMediaPlayer::StoppedState);
    w.update_time_label();
    w.video_widget->clear();
    w.placeholder_label->show();
    w.video_stack->setCurrentWidget(w.placeholder_label);
    update_window_title();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

// ===========================================================================
// Docked playlist and recent lists
// ===========================================================================

QListWidgetItem *PlaybackMixin::make_disabled_list_item(const QString &text)
{
    auto *item = new QListWidgetItem(text);
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(0, 34));
    return item;
}

static QString display_name_of(const QString &path)
{
    const QString name = file_name_of(path);
    return name.isEmpty() ? path : name;
}

QWidget *PlaybackMixin::make_docked_media_row(const QString &path, std::function<void()> play_callback, bool is_current)
{
    auto &w = self();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("dockedMediaRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 3, 4, 3);
    layout->setSpacing(5);

    auto *label = new QLabel((is_current ? QStringLiteral("> ") : QString()) + display_name_of(path));
    label->setObjectName(QStringLiteral("dockedMediaRowLabel"));
    label->setToolTip(path);
    label->setProperty("mediaPath", path);
    label->setProperty("isCurrent", is_current);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(label, 1);

    auto *play = new QToolButton;
    play->setObjectName(QStringLiteral("dockedListAction"));
    play->setIcon(w.play_icon_base);
    play->setIconSize(QSize(20, 20));
    play->setFixedSize(32, 32);
    play->setToolTip(w.t(QStringLiteral("play")));
    play->setEnabled(!is_current);
    if (!is_current)
        QObject::connect(play, &QToolButton::clicked, row, [play_callback] { play_callback(); });
    layout->addWidget(play);

    auto *folder = new QToolButton;
    folder->setObjectName(QStringLiteral("dockedListAction"));
    folder->setIcon(w.open_icon_base);
    folder->setIconSize(QSize(20, 20));
    folder->setFixedSize(32, 32);
    folder->setToolTip(w.t(QStringLiteral("open_folder")));
    QObject::connect(folder, &QToolButton::clicked, row, [&w, path] { w.open_media_folder(path); });
    layout->addWidget(folder);
    return row;
}

void PlaybackMixin::update_docked_row_texts(QListWidget *list_widget)
{
    auto &w = self();
    if (!list_widget)
        return;
    for (int i = 0; i < list_widget->count(); ++i) {
        QWidget *row = list_widget->itemWidget(list_widget->item(i));
        if (!row)
            continue;
        const auto labels = row->findChildren<QLabel *>();
        if (labels.isEmpty())
            continue;
        QLabel *label = labels.first();
        QString full_text = label->property("mediaPath").toString();
        if (full_text.isEmpty())
            full_text = label->toolTip();
        if (full_text.isEmpty())
            full_text = label->text();
        const QString prefix = label->property("isCurrent").toBool() ? QStringLiteral("> ") : QString();
        QMargins margins;
        int spacing = 0;
        if (QLayout *layout = row->layout()) {
            margins = layout->contentsMargins();
            spacing = layout->spacing();
        }
        const auto buttons = row->findChildren<QToolButton *>();
        int button_width = 0;
        for (QToolButton *b : buttons)
            if (b->isVisible())
                button_width += b->width();
        const int button_spacing = spacing * int(buttons.size());
        int row_width = row->width();
        if (row_width == 0)
            row_width = list_widget->viewport()->width();
        int available = row_width - margins.left() - margins.right() - button_width - button_spacing - 8;
        if (available < 80) {
            const int panel_width = w.docked_playlist_panel ? w.docked_playlist_panel->width() : 0;
            available = panel_width - button_width - button_spacing - 58;
        }
        available = std::max(80, available);
        label->setText(label->fontMetrics().elidedText(prefix + display_name_of(full_text), Qt::ElideMiddle, available));
    }
}

void PlaybackMixin::schedule_docked_row_text_update(QListWidget *list_widget)
{
    auto &w = self();
    QList<QListWidget *> targets;
    if (list_widget) {
        targets.append(list_widget);
    } else {
        if (w.docked_playlist_list)
            targets.append(w.docked_playlist_list);
        if (w.docked_recent_list)
            targets.append(w.docked_recent_list);
    }
    for (QListWidget *target : targets) {
        QPointer<QListWidget> guarded(target);
        QTimer::singleShot(0, target, [&w, guarded] {
            if (guarded)
                w.update_docked_row_texts(guarded.data());
        });
    }
}

void PlaybackMixin::open_media_folder(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).isDir())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void PlaybackMixin::refresh_docked_playlist()
{
    auto &w = self();
    QListWidget *list = w.docked_playlist_list;
    if (!list)
        return;
    list->blockSignals(true);
    list->clear();
    if (w.playlist.isEmpty()) {
        list->addItem(make_disabled_list_item(w.t(QStringLiteral("playlist_empty"))));
        list->blockSignals(false);
        refresh_docked_recent();
        return;
    }
    for (int i = 0; i < w.playlist.size(); ++i) {
        const QString path = w.playlist.at(i);
        auto *item = new QListWidgetItem;
        item->setToolTip(path);
        item->setData(Qt::UserRole, i);
        item->setSizeHint(QSize(0, 46));
        const bool is_current = !w.media_path.isEmpty() && i == w.playlist_index;
        list->addItem(item);
        list->setItemWidget(item, make_docked_media_row(path, [&w, i] { w.play_playlist_index(i, true); }, is_current));
    }
    if (w.playlist_index >= 0 && w.playlist_index < list->count())
        list->setCurrentRow(w.playlist_index);
    list->blockSignals(false);
    update_docked_row_texts(list);
    schedule_docked_row_text_update(list);
    refresh_docked_recent();
}

void PlaybackMixin::refresh_docked_recent()
{
    auto &w = self();
    QListWidget *list = w.docked_recent_list;
    if (!list)
        return;
    list->blockSignals(true);
    list->clear();
    const QStringList recent_files = w.get_recent_list();
    if (recent_files.isEmpty()) {
        list->addItem(make_disabled_list_item(w.t(QStringLiteral("recent_empty"))));
        list->blockSignals(false);
        return;
    }
    const QString current_key = w.media_path.isEmpty() ? QString() : normalize_media_path(w.media_path);
    for (const QString &path : recent_files) {
        auto *item = new QListWidgetItem;
        item->setToolTip(path);
        item->setData(Qt::UserRole, path);
        item->setSizeHint(QSize(0, 46));
        const bool is_current = !current_key.isEmpty() && normalize_media_path(path) == current_key;
        list->addItem(item);
        list->setItemWidget(item, make_docked_media_row(path, [&w, path] { w.load_media(path, true); }, is_current));
    }
    list->blockSignals(false);
    update_docked_row_texts(list);
    schedule_docked_row_text_update(list);
}

void PlaybackMixin::open_docked_playlist_item(QListWidgetItem *item)
{
    if (!item)
        return;
    const QVariant data = item->data(Qt::UserRole);
    if (!data.isValid())
        return;
    play_playlist_index(data.toInt(), true);
    _after_playlist_click();
}

void PlaybackMixin::open_docked_recent_item(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    load_media(path, true);
    _after_playlist_click();
}

// ===========================================================================
// Docked panel placement and visibility
// ===========================================================================

void PlaybackMixin::apply_playlist_attachment()
{
    auto &w = self();
    QFrame *panel = w.docked_playlist_panel;
    if (!panel)
        return;
    const bool attached = w.playlist_attached_to_window;
    const bool was_visible = !panel->isHidden();
    if (w.content_layout)
        w.content_layout->removeWidget(panel);
    bool visible = was_visible;
    if (attached && w.content_frame && w.content_layout) {
        panel->setParent(w.content_frame);
        if (w.content_layout->indexOf(panel) < 0)
            w.content_layout->addWidget(panel, 0);
        visible = was_visible || w.playlist_pinned;
    } else {
        panel->setParent(w.video_frame);
    }
    panel->setVisible(visible);
    if (visible) {
        refresh_docked_playlist();
        position_docked_playlist();
    }
    w.position_controls_overlay();
}

void PlaybackMixin::position_docked_playlist()
{
    auto &w = self();
    QFrame *panel = w.docked_playlist_panel;
    if (!panel)
        return;
    const bool attached = w.playlist_attached_to_window;
    QWidget *host = attached ? static_cast<QWidget *>(w.content_frame) : static_cast<QWidget *>(w.video_frame);
    const int host_width = host ? host->width() : 0;
    const int largest = std::max(360, std::min(620, host_width - 48));
    w.playlist_panel_width = std::max(360, std::min(largest, w.playlist_panel_width));
    const int width = w.playlist_panel_width;
    panel->setFixedWidth(width);

    QToolButton *pin = w.docked_playlist_pin_button;
    QFrame *handle = w.docked_playlist_resize_handle;
    if (attached) {
        const int h = std::max(180, panel->height());
        if (handle) {
            handle->setGeometry(0, 0, 10, h);
            handle->raise();
        }
        if (pin) {
            pin->move(std::max(0, width - pin->width() - 10), 10);
            pin->raise();
        }
        return;
    }

    const int frame_height = w.video_frame ? w.video_frame->height() : 0;
    const int frame_width = w.video_frame ? w.video_frame->width() : 0;
    int bottom = frame_height - 12;
    if (w.controls_frame && w.controls_frame->isVisible())
        bottom = std::min(bottom, w.controls_frame->y() - 12);
    const int height = std::max(180, bottom - 12);
    panel->setGeometry(std::max(12, frame_width - width - 12), 12, width, height);
    if (handle) {
        handle->setGeometry(0, 0, 10, height);
        handle->raise();
    }
    if (pin) {
        pin->move(std::max(0, width - pin->width() - 14), 12);
        pin->raise();
    }
    if (w.docked_media_tabs)
        w.docked_media_tabs->setContentsMargins(0, 0, pin ? pin->width() + 8 : 0, 0);
    panel->raise();
    if (w.controls_frame)
        w.controls_frame->raise();
    schedule_docked_row_text_update();
}

void PlaybackMixin::set_docked_playlist_visible(bool visible, bool auto_shown)
{
    auto &w = self();
    if (!w.docked_playlist_panel)
        return;
    w.docked_playlist_auto_visible = auto_shown && visible;
    w.docked_playlist_panel->setVisible(visible);
    if (w.playlist_button)
        w.playlist_button->setChecked(visible);
    if (w.playlist_action)
        w.playlist_action->setChecked(visible);
    if (visible) {
        refresh_docked_playlist();
        position_docked_playlist();
    }
}

void PlaybackMixin::toggle_docked_playlist()
{
    auto &w = self();
    QFrame *panel = w.docked_playlist_panel;
    if (!panel)
        return;
    const bool shown = !panel->isHidden();
    if (w.playlist_pinned && shown) {
        // A pinned panel stays; the checkable button has already unchecked itself.
        if (w.playlist_button)
            w.playlist_button->setChecked(true);
        if (w.playlist_action)
            w.playlist_action->setChecked(true);
        return;
    }
    set_docked_playlist_visible(!shown, false);
    w.position_controls_overlay();
}

void PlaybackMixin::show_docked_playlist_from_hover()
{
    auto &w = self();
    if (!w.docked_playlist_panel || !w.playlist_hover_open)
        return;
    if (!w.docked_playlist_panel->isHidden())
        return;
    set_docked_playlist_visible(true, true);
}

void PlaybackMixin::hide_auto_docked_playlist()
{
    auto &w = self();
    if (!w.docked_playlist_panel || w.docked_playlist_panel->isHidden())
        return;
    if (w.docked_playlist_auto_visible && !w.playlist_pinned)
        set_docked_playlist_visible(false);
    if (w.playlist_hide_timer)
        w.playlist_hide_timer->stop();
}

void PlaybackMixin::toggle_playlist_pinned(bool checked)
{
    auto &w = self();
    w.playlist_pinned = checked;
    w.settings["playlist_pinned"] = checked;
    w.persist_settings();
    if (w.docked_playlist_pin_button)
        w.docked_playlist_pin_button->setToolTip(
            w.t(checked ? QStringLiteral("unpin_playlist") : QStringLiteral("pin_playlist")));
    if (checked)
        set_docked_playlist_visible(true, false);
    else if (w.playlist_hover_open)
        set_docked_playlist_visible(false);
}

void PlaybackMixin::_after_playlist_click()
{
    auto &w = self();
    if (w.playlist_hide_timer)
        w.playlist_hide_timer->start(2000);
    w.show_controls(true);
    if (w.auto_hide_controls && w.controls_hide_timer)
        w.controls_hide_timer->start(2000);
}
