// Playback of the main window: loading and starting media, the transport and
// the media status.
#include "ui/player/window.h"

#include "core/heap.h"
#include "core/media_key.h"
#include "core/protected_folders.h"
#include "core/regular_file.h"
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
#include "ui/player/playback_helpers.h"

using namespace playback_detail;

VideoPlayer &PlaybackMixin::self() { return static_cast<VideoPlayer &>(*this); }

const QStringList PlaybackMixin::SUPPORTED_VIDEO_EXTENSIONS = {
    QStringLiteral(".mp4"), QStringLiteral(".m4v"), QStringLiteral(".mov"), QStringLiteral(".avi"),
    QStringLiteral(".flv"), QStringLiteral(".wmv"), QStringLiteral(".mkv"), QStringLiteral(".webm"),
};

// ===========================================================================
// Loading and start
// ===========================================================================

// How often a start the back end aborted is tried again.
constexpr int kMaxStartRetries = 3;
// How near its end a file that fails counts as played through (ms).
constexpr qint64 kEndErrorSlackMs = 500;

void PlaybackMixin::load_media(const QString &path_arg, bool autoplay)
{
    auto &w = self();
    // A copy: callers pass playlist entries, and the playlist is rebuilt below.
    const QString path = path_arg;
    // Every way of opening ends here: a FIFO or a device would block the
    // back end's open() on this thread for good.
    if (!is_regular_file(path)) {
        report_not_media(path);
        return;
    }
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
    // The start-up file was handed to the back end while the window was
    // built: that load goes on, unless it already failed.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const bool preloaded = !w._preloaded_media.isEmpty() && w._preloaded_media == path && w.player->source() == url
                           && w.player->error() == QMediaPlayer::NoError
                           && w.player->mediaStatus() != QMediaPlayer::InvalidMedia;
    w._preloaded_media.clear();
    if (!preloaded) {
        w.player->stop();
        w.player->setSource(QUrl());
        // The old file's pipeline is down: what its threads used goes back
        // to the system, off this thread.
        return_freed_memory_soon();
    }

    w.autoplay_pending = autoplay;
    w._load_autoplay = autoplay;
    w._start_retries = 0;
    w._load_reached_media = false;
    w.awaiting_ready = true;
    w.pending_seek.reset();
    w.resume_seek_target.reset();
    w.resume_seek_attempts = 0;
    w.resume_seek_timer->stop();
    w._delete_offer_shown = false;
    w._ended_by_error = false;
    w._load_watchdog_expiries = 0;
    w._load_abandoned = false;
    w._load_unplayable = false;
    w._load_error_text.clear();
    w._load_moved_on = w._moving_on;
    update_placeholder_text();

    if (py::truthy(w.settings.value("resume_playback", Json(true)))) {
        // Another running copy may have saved positions since: take the file's.
        // When the file cannot be read now, the positions in memory are kept:
        // taking the defaults would wipe every saved position at the next save.
        w.settings_store.adopt_from_file(w.settings, {"positions"});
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

    // Checked again right before the back end opens it: the save and the
    // folder listing above take long enough for a FIFO to take its place.
    const bool refused = !preloaded && !is_regular_file(path);
    if (refused) {
        report_not_media(path);
    } else if (!preloaded) {
        w.player->setVideoOutput(w.video_widget->video_sink());
        // The back end cannot open a relative file URL: hand it the absolute path.
        w.player->setSource(url);
    }
    if (!refused)
        w.load_watchdog_timer->start();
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
    if (refused)
        end_unplayable_load();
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
    w.load_watchdog_timer->start();  // a retried load can stick as the first one can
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
        // Still loading: the back end ignores a seek before the media is
        // seekable, and a seek into a pipeline still finding its streams can
        // keep it loading for good. Wait, uncounted, for the media to load;
        // the load watchdog ends a load that never does.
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
    if (w._load_unplayable) {
        // Its failed source was let go: playing it means loading it afresh.
        load_media(w.media_path, true);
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
        w._ended_by_error = false;  // a new play-through has its own end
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
    if (w._load_abandoned)
        return;  // the stop of a stuck pipeline reports nothing about the file
    if (status != QMediaPlayer::LoadingMedia && status != QMediaPlayer::NoMedia)
        w.load_watchdog_timer->stop();  // the load has resolved, one way or the other
    if (status == QMediaPlayer::EndOfMedia) {
        if (w._ended_by_error) {
            w._ended_by_error = false;
            return;  // this end was already handled when the error came
        }
        handle_end_of_media();
        return;
    }
    const bool ready = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
                       || status == QMediaPlayer::BufferedMedia;
    if (ready)
        w._load_reached_media = true;
    if (status == QMediaPlayer::InvalidMedia) {
        // Under load the back end's video sink can give up on the very last
        // frames of a file that played through; no end-of-media report may
        // follow. The file did reach its end, so it ends as usual rather
        // than leaving the playlist stuck on a "playing" file.
        if (w._load_reached_media && !w.media_path.isEmpty() && !w.awaiting_ready && w.duration > 0
            && w.player->position() >= w.duration - kEndErrorSlackMs) {
            w.player->stop();
            w._ended_by_error = true;
            handle_end_of_media();
            return;
        }
        // Only media that had loaded is tried again; a file that never loads
        // (damaged, or no video at all) would fail the same way every time.
        if (w._load_reached_media && !w.media_path.isEmpty() && w._start_retries < kMaxStartRetries
            && QFileInfo(w.media_path).isFile()) {
            // The same give-up can strike in the middle of a file: the retry
            // picks up where playback stood, playing if it was playing.
            const qint64 at = w.player->position();
            if (at > 0 && !w.resume_seek_target && !w.pending_seek) {
                w.resume_seek_target = at;
                w.resume_seek_attempts = 0;
                if (w.player->playbackState() == QMediaPlayer::PlayingState)
                    w._load_autoplay = true;
            }
            ++w._start_retries;
            const QString key = w.media_key;
            QTimer::singleShot(200 * w._start_retries, &w, [&w, key] { w.retry_media_start(key); });
            return;
        }
        end_unplayable_load();
        return;
    }
    if (ready && w.awaiting_ready)
        finish_pending_media_start();
}

void PlaybackMixin::handle_end_of_media()
{
    auto &w = self();
    w.position_save_timer->stop();
    // A short file can play to its end while its resume seek is still
    // retrying (a busy machine reports positions late). That seek is moot
    // then: left armed it would pull the ended file back to the saved place,
    // and the save made when the next file loads would store that place
    // again. An end reported while the file is still loading (the back end
    // does that under load) leaves the resume seek alone.
    if (!w.awaiting_ready && w.duration > 0 && w.player->position() >= w.duration - kEndErrorSlackMs) {
        w.pending_seek.reset();
        w.resume_seek_target.reset();
        w.resume_seek_attempts = 0;
        w.resume_seek_timer->stop();
    }
    save_playback_position(true, true);
    if (w.prompt_delete_after_view && !w._delete_offer_shown && !w.media_path.isEmpty()) {
        w._delete_offer_shown = true;
        const QString path = w.media_path;
        QTimer::singleShot(0, &w, [&w, path] { w.offer_delete_then_continue(path); });
        return;
    }
    w._moving_on = true;
    play_next_in_playlist(true);
    w._moving_on = false;
}

// Stops the player while what it reports is ignored: a pipeline that failed
// or never finished loading reports a stop and a "loaded" media of its own.
static void stop_abandoned_pipeline(VideoPlayer &w, bool unload)
{
    w._load_abandoned = true;
    if (w.player->playbackState() != QMediaPlayer::StoppedState)
        w.player->stop();
    if (unload)
        w.player->setSource(QUrl());
    w._load_abandoned = false;
}

void PlaybackMixin::end_unplayable_load()
{
    auto &w = self();
    // The file stays the loaded one (title, playlist and recent entry as for
    // any load), but nothing is left waiting to start or to seek.
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    w._load_autoplay = false;
    w.pending_seek.reset();
    w.resume_seek_target.reset();
    w.resume_seek_attempts = 0;
    w.resume_seek_timer->stop();
    w.position_save_timer->stop();
    w.load_watchdog_timer->stop();
    w.updating_slider = true;
    // Nothing plays: the player rests stopped, and in place of the earlier
    // file's last frame the placeholder says that this one could not be played.
    // The failed source is let go, so that what its pipeline still reports
    // cannot reach the load that follows.
    stop_abandoned_pipeline(w, true);
    w._load_unplayable = true;
    // Neither the earlier file's time nor the aimed-for resume point: the
    // bar shows that nothing of this file plays.
    w.duration = 0;
    w.position_slider->setValue(0);
    w.update_time_label();
    update_play_button(QMediaPlayer::StoppedState);
    w.video_widget->clear();
    update_placeholder_text();
    w.placeholder_label->show();
    w.video_stack->setCurrentWidget(w.placeholder_label);
    update_window_title();
    if (w._load_moved_on) {
        // Moving on through a folder goes past it, as past a missing file.
        const QString key = w.media_key;
        QTimer::singleShot(0, &w, [&w, key] {
            if (key != w.media_key || !w._load_unplayable)
                return;  // something else was loaded meanwhile
            w._moving_on = true;
            w.play_next_in_playlist(true);
            w._moving_on = false;
        });
    }
}

void PlaybackMixin::restart_load_watchdog()
{
    auto &w = self();
    if (w.load_watchdog_timer->isActive())
        w.load_watchdog_timer->start();
}

void PlaybackMixin::on_load_watchdog_expired()
{
    auto &w = self();
    w.load_watchdog_timer->stop();
    if (w.media_path.isEmpty() || w._load_unplayable || w.player->mediaStatus() != QMediaPlayer::LoadingMedia)
        return;  // the load has resolved
    w._load_watchdog_expiries += 1;
    if (w._load_watchdog_expiries >= 2) {
        // The reload did not resolve either: the file counts as unplayable.
        end_unplayable_load();
        return;
    }
    // A stuck load mostly resolves when made afresh: load the file once
    // more, keeping the start and the position the load aimed for. The
    // start waits for the media to report itself loaded: a play or a seek
    // right after the source is set is what can leave a pipeline stuck.
    stop_abandoned_pipeline(w, true);
    if (w.resume_seek_target && !w.pending_seek)
        w.pending_seek = w.resume_seek_target;
    w.autoplay_pending = w._load_autoplay;
    w.awaiting_ready = true;
    w._load_reached_media = false;
    w._load_error_text.clear();
    w.player->setVideoOutput(w.video_widget->video_sink());
    w.player->setSource(QUrl::fromLocalFile(QFileInfo(w.media_path).absoluteFilePath()));
    w.load_watchdog_timer->start();
}

void PlaybackMixin::update_placeholder_text()
{
    auto &w = self();
    if (!w.placeholder_label)
        return;
    if (!w._load_unplayable || w.media_path.isEmpty()) {
        w.placeholder_label->setText(w.t(QStringLiteral("placeholder")));
        return;
    }
    // A long name is cut in its middle, so that it cannot widen the window.
    QString name = file_name_of(w.media_path);
    constexpr int kMaxNameChars = 60;
    if (name.size() > kMaxNameChars)
        name = name.left(kMaxNameChars / 2 - 1) + QChar(0x2026) + name.right(kMaxNameChars / 2 - 1);
    QString text = format_text(w.t(QStringLiteral("unplayable_file")), {{QStringLiteral("name"), name}});
    if (!w._load_error_text.isEmpty())
        text += QStringLiteral("\n") + w._load_error_text;
    w.placeholder_label->setText(text);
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
    update_placeholder_text();
    w.placeholder_label->show();
    w.video_stack->setCurrentWidget(w.placeholder_label);
    update_window_title();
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
    return_freed_memory_soon();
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
    w.load_watchdog_timer->stop();
    w._load_unplayable = false;
    w.position_slider->setValue(0);
    update_play_button(QMediaPlayer::StoppedState);
    w.update_time_label();
    w.video_widget->clear();
    update_placeholder_text();
    w.placeholder_label->show();
    w.video_stack->setCurrentWidget(w.placeholder_label);
    update_window_title();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}
