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
#include <cstdio>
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
// How long a file whose first start failed rests before its second start:
// long enough for a busy machine to catch up, short enough to go unnoticed.
constexpr int kFirstStartRetryDelayMs = 300;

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
    // A file named at start-up that could not be opened is no longer news.
    w._refused_name.clear();
    w._refused_reason.clear();
    w.duration = 0;
    const bool preloaded = unload_for_new_media(path);
    reset_load_state(autoplay, preloaded);
    w.position_slider->setValue(0);
    w.update_time_label();
    show_play_state(w.player->playbackState());
    update_placeholder_text();
    take_saved_position();

    const bool refused = !preloaded && !hand_media_to_back_end();
    if (!refused)
        w.load_watchdog_timer->start();
    if (w.pending_seek)
        w.resume_seek_timer->start();
    if (autoplay) {
        const QString key = w.media_key;
        const int serial = w._start_serial;
        for (int delay : {0, 350}) {
            QTimer::singleShot(delay, &w, [&w, key, serial] {
                if (serial == w._start_serial)
                    w.ensure_media_started(key);
            });
        }
    }
    w.set_preview_source(path);
    // After a file without a picture the placeholder stays, naming this one,
    // until its load tells whether it has a picture.
    if (!w._sound_only) {
        w.video_stack->setCurrentWidget(w.video_widget);
        w.placeholder_label->hide();
    }
    w.position_controls_overlay();
    w.controls_frame->raise();
    update_window_title();
    w.add_recent_file(path);
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
    if (refused)
        end_unplayable_load();
    else
        apply_container_verdict();
}

bool PlaybackMixin::unload_for_new_media(const QString &path)
{
    auto &w = self();
    // Unload the old media before the new load starts waiting: setSource()
    // stops the old file first, and that stop reports the old file as loaded,
    // which would otherwise complete the new load's start on the old media.
    // It also makes re-opening the same file a real reload.
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    // The start-up file was handed to the back end while the window was
    // built: that load goes on, unless it already failed.
    const bool preloaded = !w._preloaded_media.isEmpty() && w._preloaded_media == path && w._media_file.is_open()
                           && w.player->source() == w._media_file.url()
                           && w.player->error() == QMediaPlayer::NoError
                           && w.player->mediaStatus() != QMediaPlayer::InvalidMedia;
    w._preloaded_media.clear();
    if (!preloaded) {
        w.player->stop();
        w.player->setSource(QUrl());
        // No picture of the file before stays under this one's name: the
        // surface is empty until this file shows a frame of its own.
        w.video_widget->clear();
        // The old file's pipeline is down: what its threads used goes back
        // to the system, off this thread.
        return_freed_memory_soon();
    }
    return preloaded;
}

void PlaybackMixin::reset_load_state(bool autoplay, bool preloaded)
{
    auto &w = self();
    // A later start or Stop voids the delayed steps of every earlier one.
    ++w._start_serial;
    w.autoplay_pending = autoplay;
    w._load_autoplay = autoplay;
    w._start_retries = 0;
    w._first_start_retried = false;
    // A preloaded file may have loaded already: that report does not come again.
    const auto status = w.player->mediaStatus();
    w._load_reached_media = preloaded && has_loaded(status);
    w.awaiting_ready = true;
    drop_resume();
    w._delete_offer_shown = false;
    w._ended_by_error = false;
    w._played_to_end = false;
    w._load_watchdog_expiries = 0;
    w._load_abandoned = false;
    w._load_unplayable = false;
    w._load_error = QMediaPlayer::NoError;
    w._load_failure_logged = false;
    w._load_moved_on = w._moving_on;
    if (!preloaded) {
        // The start-up file's check was made with its early load.
        w.container_check->cancel();
        w._container_check_number = 0;
        w._container_reading = ContainerReading();
    }
}

void PlaybackMixin::take_saved_position()
{
    auto &w = self();
    if (!py::truthy(w.settings.value("resume_playback", Json(true))))
        return;
    // Another running copy may have saved positions since: take the file's.
    // When the file cannot be read now, the positions in memory are kept:
    // taking the defaults would wipe every saved position at the next save.
    w.settings_store.adopt_from_file(w.settings, {"positions"});
    const std::optional<Json> entry = get_saved_position(w.media_key);
    if (!entry || !entry->is_object())
        return;
    const auto pos = entry->find("pos");
    qint64 saved = 0;
    if (pos != entry->end() && py::truthy(*pos))
        saved = py::int_or(*pos, 0);
    if (saved > 0) {
        w.pending_seek = saved;
        w.resume_seek_target = saved;
        w.resume_seek_attempts = 0;
        // The back end starts at the beginning and ignores a seek until the
        // media is seekable: the frames before the saved place are not shown.
        w.video_widget->hold_frames_before(saved);
    }
}

bool PlaybackMixin::hand_media_to_back_end()
{
    auto &w = self();
    if (w._after_media_path_check)
        w._after_media_path_check();
    // The back end opens files on this thread. So the window opens the file
    // itself, without blocking, checks the open file, and hands the back end
    // that very file: a FIFO put in its place since the check above can
    // neither hold up the window nor be read in its place.
    if (!w._media_file.open(w.media_path)) {
        report_not_media(w.media_path);
        return false;
    }
    start_container_check();
    w.player->setVideoOutput(w.video_widget->video_sink());
    w.player->setSource(w._media_file.url());
    return true;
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
    // Only media that has loaded is started here; media still loading starts
    // on its own report. A play (or a seek) given to a pipeline still
    // finding its streams can make it lose its own error: a damaged file
    // then stays "loading" with no word until the watchdog ends it.
    if (w.autoplay_pending && has_loaded(w.player->mediaStatus()))
        finish_pending_media_start();
}

bool PlaybackMixin::has_loaded(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
           || status == QMediaPlayer::BufferedMedia;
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
    w.player->setSource(w._media_file.url());
    // A retried load can stick as the first one can, and is watched as a
    // first load is: an expiry before this start does not count against it.
    w._load_watchdog_expiries = 0;
    w.load_watchdog_timer->start();
    // Status reports of the failed pipeline may still be queued and would
    // use up this start; so the start is also checked on a timer, once the
    // new pipeline has had time to load.
    const int serial = w._start_serial;
    for (int delay : {400, 1200, 2500}) {
        QTimer::singleShot(delay, &w, [&w, media_key, serial] {
            if (media_key != w.media_key || serial != w._start_serial || !w._load_autoplay)
                return;
            if (has_loaded(w.player->mediaStatus()) && w.player->playbackState() != QMediaPlayer::PlayingState
                && w.player->position() <= 0) {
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
    // The place within the file's length (see clamp_resume_target).
    w.video_widget->hold_frames_before(target);
    w.updating_slider = false;
    w.player->setPosition(target);
    QTimer::singleShot(100, &w, [&w, target] { w.sync_slider_after_seek(target); });
}

void PlaybackMixin::drop_resume()
{
    auto &w = self();
    w.pending_seek.reset();
    w.resume_seek_target.reset();
    w.resume_seek_attempts = 0;
    w.resume_seek_timer->stop();
    w.video_widget->end_frame_hold();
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
        // The file plays where it can: its picture shows.
        drop_resume();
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
    // The length may have come after the start: a hold still on moves to
    // the place within it.
    if (w.video_widget->holds_frames_back())
        w.video_widget->hold_frames_before(target);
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
    if (w._load_unplayable || w.player->source().isEmpty()) {
        // Its source was let go (it failed, or a Stop cut its load short):
        // playing it means loading it afresh. A file the folder was passing
        // over is passed over again should it fail again.
        const bool moved_on = w._load_unplayable && w._load_moved_on;
        w._moving_on = moved_on;
        load_media(w.media_path, true);
        w._moving_on = false;
        return;
    }
    // The button shows Play until the file really plays, and acts as it shows:
    // a file still loading starts once it has loaded.
    if (shows_playing(w.player->playbackState())) {
        w.player->pause();
        return;
    }
    w._load_autoplay = true;
    if (w.awaiting_ready)
        w.autoplay_pending = true;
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
    w.drop_resume();
    // The slider follows playback again, unless the user holds its handle.
    if (dropped && !w.position_slider->isSliderDown())
        w.updating_slider = true;
}

// A paused pipeline sent to the very end of its file prerolls no frame there:
// the picture would stay where it was while the time reads the end. Paused,
// a seek at or past the end goes to the last frame instead.
static qint64 shown_seek_target(const VideoPlayer &w, qint64 target)
{
    if (w.duration > 0 && target >= w.duration && w.player->playbackState() == QMediaPlayer::PausedState)
        return w.duration - 1;
    return target;
}

void PlaybackMixin::seek_by_seconds(double seconds)
{
    auto &w = self();
    if (w.media_path.isEmpty())
        return;
    const qint64 jump = qint64(std::trunc(seconds * 1000.0));
    if (jump == 0)
        return;
    // A file that played to its end is sought from its end: the back end
    // may read 0 there, and a seek to where it reads is dropped, leaving
    // the file ended.
    const qint64 from = w._played_to_end && w.duration > 0 ? w.duration : w.player->position();
    w._played_to_end = false;
    qint64 target = from + jump;
    if (w.duration > 0)
        target = std::max<qint64>(0, std::min(w.duration, target));
    else
        target = std::max<qint64>(0, target);
    drop_resume_seek(w);
    w.player->setPosition(shown_seek_target(w, target));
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
        w._played_to_end = false;
        const double fraction = w.position_slider->value() / 1000.0;
        w.player->setPosition(shown_seek_target(w, qint64(std::trunc(fraction * double(w.duration)))));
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
    show_play_state(state);
    if (state == QMediaPlayer::PlayingState) {
        w.schedule_hide_controls();
        w.position_save_timer->start();
        w._ended_by_error = false;  // a new play-through has its own end
        w._played_to_end = false;
    } else {
        w.show_controls();
        w.position_save_timer->stop();
        if (state == QMediaPlayer::PausedState && !w.awaiting_ready)
            save_playback_position(false, true);
    }
    update_window_title();
    w.update_cursor_state();
}

// A file without a picture shows the window's empty state with its name: the
// surface is cleared, as it would otherwise keep the last frame of the file
// before it. The back end tells whether the file has a picture before it
// reports the file loaded; a file with one brings the surface back.
static void show_sound_only(VideoPlayer &w, bool sound_only)
{
    if (sound_only == w._sound_only || w._load_unplayable || w.media_path.isEmpty())
        return;
    w._sound_only = sound_only;
    w.update_placeholder_text();
    if (sound_only) {
        w.video_widget->clear();
        w.placeholder_label->show();
        w.video_stack->setCurrentWidget(w.placeholder_label);
    } else {
        w.video_stack->setCurrentWidget(w.video_widget);
        w.placeholder_label->hide();
        w.position_controls_overlay();
        w.controls_frame->raise();
    }
    w.update_window_title();
}

// Pause only for a file that really plays: a start made while the file
// still loads (it may never load) plays nothing yet.
bool PlaybackMixin::shows_playing(QMediaPlayer::PlaybackState state)
{
    auto &w = self();
    return state == QMediaPlayer::PlayingState && w._load_reached_media && !w._load_unplayable;
}

void PlaybackMixin::show_play_state(QMediaPlayer::PlaybackState state)
{
    auto &w = self();
    const bool playing = shows_playing(state);
    w.set_bar_icon(w.play_button, playing ? w.pause_icon_base : w.play_icon_base);
    w.play_button->setToolTip(w.t(playing ? QStringLiteral("pause") : QStringLiteral("play")));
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
    const bool ready = has_loaded(status);
    if (ready && !w._load_reached_media) {
        w._load_reached_media = true;
        // From now the controls show the file: its time, and Pause once it plays.
        show_play_state(w.player->playbackState());
        w.update_time_label();
    }
    if (ready)
        show_sound_only(w, !w.player->hasVideo());
    if (status == QMediaPlayer::InvalidMedia) {
        if (w._load_unplayable)
            return;  // already ended, by what its container holds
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
            const int serial = w._start_serial;
            QTimer::singleShot(200 * w._start_retries, &w, [&w, key, serial] {
                if (serial == w._start_serial)
                    w.retry_media_start(key);
            });
            return;
        }
        if (retry_failed_first_start())
            return;
        end_unplayable_load();
        return;
    }
    if (ready && w.awaiting_ready)
        finish_pending_media_start();
}

bool PlaybackMixin::retry_failed_first_start()
{
    auto &w = self();
    // On a busy machine the back end gives up on good files before they
    // load (its video sink fails to start when the window's thread is slow
    // to answer, and the pipeline ends with a stream error): a file whose
    // container holds streams, or whose check has not answered yet, gets
    // one more start, and fails for good only if that fails too. A file
    // whose container holds nothing to play, or that the system refuses to
    // let us read, is not tried again. The pause before the second start
    // also lets a check still reading give its verdict first.
    if (w._load_reached_media || w.media_path.isEmpty() || w._first_start_retried || w._start_retries > 0
        || w._load_error == QMediaPlayer::AccessDeniedError || !is_regular_file(w.media_path)
        || !container_reason_key(w._container_reading.verdict).isEmpty())
        return false;
    w._first_start_retried = true;
    // The failed pipeline is let go now, while what it reports is ignored:
    // its stop reports the file "loaded", which would pass the failed start
    // for one that had loaded.
    stop_abandoned_pipeline(true);
    const QString key = w.media_key;
    const int serial = w._start_serial;
    QTimer::singleShot(kFirstStartRetryDelayMs, &w, [&w, key, serial] {
        // A load ended meanwhile (the back end's own later failure) stays ended.
        if (serial == w._start_serial && !w._load_unplayable)
            w.retry_media_start(key);
    });
    return true;
}

void PlaybackMixin::handle_end_of_media()
{
    auto &w = self();
    w._played_to_end = true;
    w.position_save_timer->stop();
    // A short file can play to its end while its resume seek is still
    // retrying (a busy machine reports positions late). That seek is moot
    // then: left armed it would pull the ended file back to the saved place,
    // and the save made when the next file loads would store that place
    // again. An end reported while the file is still loading (the back end
    // does that under load) leaves the resume seek alone.
    if (!w.awaiting_ready && w.duration > 0 && w.player->position() >= w.duration - kEndErrorSlackMs)
        drop_resume();
    save_playback_position(true, true);
    if (w.prompt_delete_after_view && !w._delete_offer_shown && !w.media_path.isEmpty()) {
        w._delete_offer_shown = true;
        w._delete_offer_waiting = w.media_path;
        QTimer::singleShot(0, &w, [&w] { w.show_waiting_delete_offer(); });
        return;
    }
    w._moving_on = true;
    play_next_in_playlist(true);
    w._moving_on = false;
}

void PlaybackMixin::show_placeholder()
{
    auto &w = self();
    w.video_widget->clear();
    update_placeholder_text();
    w.placeholder_label->show();
    // Making the placeholder current raises it over its siblings: the
    // controls bar goes back on top, where a click on it acts on it.
    w.video_stack->setCurrentWidget(w.placeholder_label);
    w.controls_frame->raise();
    update_window_title();
}

void PlaybackMixin::stop_playback()
{
    auto &w = self();
    // Stop ends every start still pending (the autoplay shots, a retry, the
    // start that waits for the file to load) and the watch on the load.
    ++w._start_serial;
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    w._load_autoplay = false;
    w.load_watchdog_timer->stop();
    drop_resume();
    w.position_save_timer->stop();
    if (!w._load_reached_media && !w._load_unplayable && !w.media_path.isEmpty()) {
        // A load that had not resolved is let go, so nothing it still
        // reports starts the file; Play loads the file afresh (and reads
        // its container again). The file's saved place is kept as it was.
        stop_abandoned_pipeline(true);
        w.container_check->cancel();
        w._container_check_number = 0;
    } else {
        w.player->stop();
        save_playback_position(true, true);
    }
    update_play_button(QMediaPlayer::StoppedState);
    w.position_slider->setValue(0);
    w.update_time_label();
    w.hide_seek_flash();
    w._sound_only = false;
    show_placeholder();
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
    drop_resume();
    w.load_watchdog_timer->stop();
    ++w._start_serial;
    w.container_check->cancel();
    w._container_check_number = 0;
    w._media_file.close();
    w._load_unplayable = false;
    w._sound_only = false;
    w.position_slider->setValue(0);
    update_play_button(QMediaPlayer::StoppedState);
    w.update_time_label();
    show_placeholder();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}
