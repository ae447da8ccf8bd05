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

// How near its end a file that fails counts as played through (ms).
constexpr qint64 kEndErrorSlackMs = 500;

void PlaybackMixin::load_media(const QString &path, bool autoplay)
{
    auto &w = self();
    // Every way of opening ends here. Whether the path names a regular file
    // (a FIFO or a device would block the back end's open for good) and
    // where it leads are asked off this thread: a share that stops
    // answering holds that question, never the window. The load goes on
    // once it answers (load_looked_at).
    PathWait wait;
    wait.what = PathWait::For::Load;
    wait.path = path;
    wait.autoplay = autoplay;
    wait.moving_on = w._moving_on;
    look_then_load(wait);
}

void PlaybackMixin::load_looked_at(const QString &path_arg, bool autoplay, bool moving_on, const QString &key,
                                   bool answered)
{
    auto &w = self();
    // A copy: callers pass playlist entries, and the playlist changes below.
    const QString path = path_arg;
    // The title names this file only once the picture, the notice and the
    // playlist's mark are this file's: the steps below (the old file's stop
    // among them) would otherwise name it beside what the file before left.
    w._title_held = true;
    // The file loaded so far keeps its place before anything of it is cleared.
    save_playback_position(false, true);
    place_in_playlist(path);
    w.position_save_timer->stop();
    w.last_saved_position = 0;
    w.last_saved_ts = 0.0;
    w.updating_slider = true;
    w.hide_seek_preview();
    w.hide_seek_flash();

    w.media_path = path;
    w.media_key = key;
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

    // The load begins as the file goes to the back end (a start-up file's
    // went early: what it reached and what its check said count now). The
    // file is opened off this thread: the back end gets it, or the load
    // ends as refused, once the open answers (on_media_file_opened). A path
    // that did not answer is not opened: that open would wait as well.
    const bool loaded = preloaded && has_loaded(w.player->mediaStatus());
    const MediaLoad::Outcome begun =
        w._load->begin(autoplay, moving_on, loaded ? BackEndState::Loaded : BackEndState::Loading);
    MediaLoad *const load = w._load;
    if (!preloaded && answered)
        hand_media_to_back_end();
    if (w.pending_seek)
        w.resume_seek_timer->start();
    w.set_preview_source(path);
    // After a file without a picture the placeholder stays, naming this one,
    // until its load tells whether it has a picture; so does the word that
    // its open waits for its turn.
    if (!w._sound_only && !w._open_waits) {
        w.video_stack->setCurrentWidget(w.video_widget);
        w.placeholder_label->hide();
    }
    w.position_controls_overlay();
    w.controls_frame->raise();
    w.add_recent_file(path, key);
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
    w._title_held = false;
    update_window_title();
    if (answered)
        list_folder_of(path);
    if (load != w._load)
        return;  // the hand-over made another load meanwhile
    act_on_load(begun);
    if (!answered && load == w._load) {
        std::fprintf(stderr, "lumora: %s does not answer; it is not opened\n",
                     printed_text(QDir::toNativeSeparators(path)).constData());
        act_on_load(w._load->give_up(LoadReason::Unreadable));
    }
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
    // built, or its open is still under way: that load goes on, unless it
    // already failed. An open that answers now hands the file over as for
    // any load.
    const bool for_preload = !w._preloaded_media.isEmpty() && w._preloaded_media == path;
    const bool preload_opening = for_preload && w.media_opener->pending_path() == path;
    // The player's only source since the start is the start-up file.
    const bool preloaded = preload_opening
                           || (for_preload && w._load && w._media_file.is_open() && !w.player->source().isEmpty()
                               && w.player->error() == QMediaPlayer::NoError
                               && w.player->mediaStatus() != QMediaPlayer::InvalidMedia);
    w._preloaded_media.clear();
    if (!preloaded) {
        // Nothing the load before still has due, nor anything its pipeline
        // reports as it stops, acts on this one.
        drop_load();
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
    // A load of its own: every step of an earlier one went with it. The
    // start-up file's load (and its check) began with its early hand-over.
    if (!preloaded || !w._load) {
        w.container_check->cancel();
        new_load();
    }
    w._load->timings.watchdog = w.load_watchdog_ms;
    w.autoplay_pending = autoplay;
    w.awaiting_ready = true;
    drop_resume();
    w._delete_offer_shown = false;
    w._pause_at_end_due = false;
    w._ended_by_error = false;
    w._played_to_end = false;
    w._load_abandoned = false;
    w._open_waits = false;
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

void PlaybackMixin::hand_media_to_back_end()
{
    auto &w = self();
    if (w._after_media_path_check)
        w._after_media_path_check();
    // The back end opens files on the thread that hands them over, and an
    // open can wait on the file's share for good. So the file is opened on a
    // thread of its own, without blocking, and checked there; the back end
    // is handed that very file: a FIFO put in its place since the check
    // above can neither hold up the window nor be read in its place. The
    // file held so far is let go now: the load no longer plays it.
    w._media_file.close();
    w.media_opener->open(w.media_path, w._load->number());  // the start-up file's open may be under way
}

void PlaybackMixin::on_media_file_opened(quint64 load, const QString &path, const OpenedMediaFile &opened)
{
    auto &w = self();
    OpenedMediaFile file = opened;
    const bool for_load = !w.media_path.isEmpty() && path == w.media_path;
    const bool for_preload = w.media_path.isEmpty() && path == w._preloaded_media;
    if (!w._load || load != w._load->number() || (!for_load && !for_preload)) {
        close_media_file(file);  // a file let go meanwhile
        return;
    }
    if (std::exchange(w._open_waits, false) && !w._sound_only && for_load) {
        w.video_stack->setCurrentWidget(w.video_widget);
        w.placeholder_label->hide();
        w.controls_frame->raise();
    }
    if (!file.opened()) {
        if (!for_load)
            return;  // load_media opens it again and says why not
        report_not_media(path, file.refusal, file.error);
        end_unplayable_load();
        return;
    }
    w._media_file.adopt(file);
    w.player->setVideoOutput(w.video_widget->video_sink());
    {
        // Nothing of the window is built yet when the start-up file opens
        // early: the load's first reports are not for it. Its later ones
        // come once load_media takes it over.
        const QSignalBlocker blocker(for_preload ? w.player : nullptr);
        w.player->setSource(w._media_file.copy());
    }
    // The container's check starts once the back end has opened the file
    // (on_source_taken): on a share that stops answering, an open made
    // while a read of the file waits waits with it, beyond any signal, and
    // would keep the program from ever ending.
    w.player->after_source_taken(&w, [&w, load] { w.on_source_taken(load); });
}

void PlaybackMixin::on_media_open_waiting(quint64 load, const QString &path)
{
    auto &w = self();
    if (!w._load || load != w._load->number() || path != w.media_path)
        return;  // the start-up file's own notice comes with its load
    w._open_waits = true;
    show_placeholder();
}

void PlaybackMixin::on_source_taken(quint64 load)
{
    auto &w = self();
    if (w._load && load == w._load->number() && w._media_file.is_open() && w._load->expected_check() == 0
        && !w._load->check_answered())
        start_container_check();
}

void PlaybackMixin::open_folder_path(const QString &folder)
{
    // Listed off this thread: a folder on a share may never list.
    set_playlist_when_checked(
        folder, [folder] { return valid_playlist_paths(playlist_for_directory(folder)); }, 0, true);
}

void PlaybackMixin::finish_pending_media_start()
{
    auto &w = self();
    if (!w.awaiting_ready || !time_line_known())
        return;
    // A file whose time line is not known starts where the back end put it:
    // 0 on the back end's count can lie before a transport stream's first
    // timestamp, and the back end's positions then run behind its pictures.
    if (w.pending_seek)
        apply_pending_seek(resume_place(*w.pending_seek));
    else if (w.picture_facts)
        w.player->setPosition(0);
    if (w.autoplay_pending && !w._pause_at_end_due)
        w.player->play();
    else
        w.player->pause();
    w._pause_at_end_due = false;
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
    if (media_key == self().media_key)
        start_media_if_loaded();
}

bool PlaybackMixin::has_loaded(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia
           || status == QMediaPlayer::BufferedMedia;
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
    seek_held_place(target);
    QTimer::singleShot(100, &w, [&w, target] { w.sync_slider_after_seek(target); });
}

qint64 PlaybackMixin::resume_place(qint64 saved)
{
    auto &w = self();
    const qint64 place = clamp_resume_target(saved, w.duration);
    if (place != saved && w.duration > 0 && !(w._load && w._load->moved_on()))
        w._pause_at_end_due = true;
    return place;
}

void PlaybackMixin::pause_if_due_at_end()
{
    auto &w = self();
    // Before the start, the start itself pauses (finish_pending_media_start).
    if (!w._pause_at_end_due || w.awaiting_ready)
        return;
    w._pause_at_end_due = false;
    if (w.player->playbackState() == QMediaPlayer::PlayingState)
        w.player->pause();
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
    if (!time_line_known())
        return;  // uncounted as well: the place is not known yet
    if (w.resume_seek_attempts >= w.max_resume_seek_attempts) {
        // The file plays where it can: its picture shows.
        drop_resume();
        return;
    }
    const qint64 target = resume_place(*w.resume_seek_target);
    pause_if_due_at_end();
    if (w.duration > 0)
        w.resume_seek_target = target;  // judged once the length is known
    const qint64 current = w.player->position();
    if (std::llabs(current - target) <= 500) {
        sync_slider_after_seek(current);
        w.resume_seek_target.reset();
        w.resume_seek_timer->stop();
        // The seek has landed: the frames of the place the player stands at
        // pass the hold (a frame kept back there shows), while any of the
        // file's beginning still waiting is kept back.
        if (w.video_widget->holds_frames_back()) {
            w.video_widget->hold_frames_before(current);
            tell_hold_seek_landed();
        }
        return;
    }
    w.resume_seek_attempts += 1;
    // The length may have come after the start: a hold still on moves to
    // the place within it.
    if (w.video_widget->holds_frames_back()) {
        w.video_widget->hold_frames_before(target);
        seek_held_place(target);
        return;
    }
    w.player->setPosition(target);
}

void PlaybackMixin::seek_held_place(qint64 target)
{
    auto &w = self();
    // While the file's frame offset is not known, the frames of this seek
    // tell it once it has landed (see VideoSurfaceWidget::hold_follows_seek).
    w._resume_hold_seek = w.video_widget->hold_follows_seek(target);
    w.player->setPosition(target);
}

// The surface's hold waits for the next frame of a landed seek (see
// VideoSurfaceWidget::hold_follows_seek). Playing, it comes anyway. Paused,
// the player shows the frame of its place again only when sent there again,
// and takes a seek to where it stands for none: it goes a millisecond on,
// onto the same frame (a seek lands on the frame that covers its place).
static void show_held_place_if_paused(VideoPlayer &w)
{
    if (!w.video_widget)
        return;
    const std::optional<qint64> place = w.video_widget->hold_landed_place();
    if (place && w.player->playbackState() == QMediaPlayer::PausedState)
        w.player->setPosition(*place + 1);
}

void PlaybackMixin::tell_hold_seek_landed()
{
    auto &w = self();
    // The position the player reports is the seek's target from the moment
    // the seek is asked: the frames are known to be of it only once the
    // player's thread has run it. A file loaded since has a hold of its own.
    const quint64 load = w._load ? w._load->number() : 0;
    const quint64 seek = w._resume_hold_seek;
    w.player->after_calls_run(&w, [&w, load, seek] {
        if (!w._load || w._load->number() != load)
            return;
        w.video_widget->hold_seek_landed(seek);
        show_held_place_if_paused(w);
    });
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
    // A file whose open is still under way is loading: it starts when it
    // has loaded, as below.
    const bool opening = w.media_opener->pending_path() == w.media_path;
    if (w.load_unplayable() || (w.player->source().isEmpty() && !opening)) {
        // Its source was let go (it failed, or a Stop cut its load short):
        // playing it means loading it afresh. A file the folder was passing
        // over is passed over again should it fail again.
        const bool moved_on = w.load_unplayable() && w._load->moved_on();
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
    if (w._load)
        w._load->want_play();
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

// A file that played to its end stands stopped there, and a stopped player
// shows nothing of a seek: the picture would stay on the last frame while
// the time reads the new place. A seek from there pauses at the new place,
// which shows its frame; Play goes on from it.
static bool seeks_from_its_end(const VideoPlayer &w)
{
    return w.player->playbackState() == QMediaPlayer::StoppedState
           && (w._played_to_end || w.player->mediaStatus() == QMediaPlayer::EndOfMedia);
}

// A pipeline sent to the very end of its file shows no frame there: paused,
// it prerolls none; playing, it ends at once. The picture would stay where
// it was while the time reads the end. A seek at or past the end goes to
// the last frame instead (see MediaTimeLine::last_picture_ms).
static qint64 shown_seek_target(const VideoPlayer &w, qint64 target)
{
    if (w.duration <= 0 || target < w.duration)
        return target;
    const MediaTimeLine &line = w.player->time_line();
    // Where the sound runs on past the last picture (a Matroska file's) and
    // the player stands past that picture already, it is the picture shown:
    // the seek goes on to the end rather than back to it, which would play
    // that sound again. (A Windows Media file's demuxer shows nothing sent
    // past its last picture's start: it always goes there.)
    const qint64 standing = w._played_to_end ? w.duration : w.player->position();
    if (!line.last_picture_us && line.picture_end_us > 0 && standing * 1000 >= line.picture_end_us)
        return w.duration - 1;
    return line.last_picture_ms(w.duration);
}

// Seeks the player to `target`, as the user asked. The surface shows no
// frame the player rendered before it began the seek: frames in flight, or
// the picture of an earlier seek of a quick run, show places already left.
static void seek_player(VideoPlayer &w, qint64 target)
{
    const bool from_end = seeks_from_its_end(w);
    w._played_to_end = false;
    const qint64 place = shown_seek_target(w, target);
    w.player->setPosition(place);
    const quint64 number = w.player->seeks_asked();
    w.video_widget->seek_to(number, place);
    w.player->after_calls_run(w.video_widget, [&w, number] { w.video_widget->seek_made(number); });
    if (from_end)
        w.player->pause();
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
    qint64 target = from + jump;
    if (w.duration > 0)
        target = std::max<qint64>(0, std::min(w.duration, target));
    else
        target = std::max<qint64>(0, target);
    drop_resume_seek(w);
    seek_player(w, target);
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
        seek_player(w, qint64(std::trunc(fraction * double(w.duration))));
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
    if (w.awaiting_ready && w.pending_seek && w.duration > 0 && time_line_known())
        apply_pending_seek(resume_place(*w.pending_seek));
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
        // Paused as a resume lands, before its next frame came.
        show_held_place_if_paused(w);
    }
    update_window_title();
    w.update_cursor_state();
}

// Pause only for a file that really plays: a start made while the file
// still loads (it may never load) plays nothing yet.
bool PlaybackMixin::shows_playing(QMediaPlayer::PlaybackState state)
{
    auto &w = self();
    return state == QMediaPlayer::PlayingState && w.load_reached_media() && !w.load_unplayable();
}

void PlaybackMixin::show_play_state(QMediaPlayer::PlaybackState state)
{
    auto &w = self();
    const bool playing = shows_playing(state);
    w.set_bar_icon(w.play_button, playing ? w.pause_icon_base : w.play_icon_base);
    w.play_button->setToolTip(w.t(playing ? QStringLiteral("pause") : QStringLiteral("play")));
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
    // start that waits for the file to load, a load whose path has not
    // answered yet) and the watch on the load.
    drop_path_wait();
    if (w._load)
        w._load->stop();
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    drop_resume();
    w.position_save_timer->stop();
    if (!w.load_reached_media() && !w.load_unplayable() && !w.media_path.isEmpty()) {
        // A load that had not resolved is let go, so nothing it still
        // reports starts the file; Play loads the file afresh (and reads
        // its container again). The file's saved place is kept as it was.
        stop_abandoned_pipeline(true);
        w.media_opener->cancel();
        w.container_check->cancel();
        if (w._load)
            w._load->expect_check(0);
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
    w.preview_image_start_us = -1;
    w.preview_image_turned = false;
    w.hide_seek_preview();
    w.hide_seek_flash();
    w.media_path = QString();
    w.media_key = QString();
    w.duration = 0;
    // Nothing is loaded, so no start or resume seek is left to finish.
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    drop_resume();
    w.container_check->cancel();
    drop_load();
    drop_path_wait();
    w.media_opener->cancel();
    w._media_file.close();
    w._sound_only = false;
    w.position_slider->setValue(0);
    update_play_button(QMediaPlayer::StoppedState);
    w.update_time_label();
    show_placeholder();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}
