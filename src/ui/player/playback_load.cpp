// Playback of the main window: the life of a load. The load (MediaLoad)
// decides; the window feeds it what the back end, the container's check and
// the user do, and makes the steps it answers with.
#include "ui/player/window.h"

#include "core/regular_file.h"
#include "ui/widgets/video_surface.h"

#include <QDir>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

#include <cstdio>
#include "ui/player/playback_helpers.h"

using namespace playback_detail;

// How near its end a file that fails counts as played through (ms).
constexpr qint64 kEndErrorSlackMs = 500;

namespace {

BackEndState state_of(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::NoMedia:
        return BackEndState::Idle;
    case QMediaPlayer::LoadingMedia:
        return BackEndState::Loading;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        return BackEndState::Loaded;
    case QMediaPlayer::StalledMedia:
        return BackEndState::Stalled;
    case QMediaPlayer::EndOfMedia:
        return BackEndState::Ended;
    case QMediaPlayer::InvalidMedia:
        return BackEndState::Invalid;
    }
    return BackEndState::Idle;
}

} // namespace

void PlaybackMixin::new_load()
{
    auto &w = self();
    drop_load();
    w._load = new MediaLoad(&w);
    w._load->timings.watchdog = w.load_watchdog_ms;
    // Nothing is known of the new file's pictures until its container says.
    take_picture_facts(std::nullopt);
    QObject::connect(w._load, &MediaLoad::stepped, &w,
                     [&w](const MediaLoad::Outcome &outcome) { w.act_on_load(outcome); });
}

void PlaybackMixin::drop_load()
{
    auto &w = self();
    if (!w._load)
        return;
    // Closed at once, so that nothing of it acts again; deleted once the
    // step it may be telling right now has returned.
    w._load->close();
    w._load->deleteLater();
    w._load = nullptr;
}

void PlaybackMixin::act_on_load(const MediaLoad::Outcome &outcome)
{
    auto &w = self();
    switch (outcome.step) {
    case MediaLoad::Step::Nothing:
        return;
    case MediaLoad::Step::Start:
        start_media_if_loaded();
        return;
    case MediaLoad::Step::Nudge:
        nudge_retried_start();
        return;
    case MediaLoad::Step::HoldForRetry:
        hold_for_retry(outcome.had_loaded);
        return;
    case MediaLoad::Step::Retry:
        hand_media_again();
        return;
    case MediaLoad::Step::Reload:
        reload_stuck_media();
        return;
    case MediaLoad::Step::Unplayable:
        show_unplayable();
        return;
    case MediaLoad::Step::Explain:
        update_placeholder_text();
        return;
    case MediaLoad::Step::PlayedThrough:
        w.player->stop();
        w._ended_by_error = true;
        handle_end_of_media();
        return;
    case MediaLoad::Step::MoveOn:
        move_past_unplayable();
        return;
    }
}

void PlaybackMixin::start_media_if_loaded()
{
    auto &w = self();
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

void PlaybackMixin::nudge_retried_start()
{
    auto &w = self();
    // Status reports of the failed pipeline may have used up the retried
    // start: a file that loaded but stands at its start is started now.
    if (has_loaded(w.player->mediaStatus()) && w.player->playbackState() != QMediaPlayer::PlayingState
        && w.player->position() <= 0) {
        w.awaiting_ready = true;
        w.autoplay_pending = true;
        finish_pending_media_start();
    }
}

void PlaybackMixin::hold_for_retry(bool had_loaded)
{
    auto &w = self();
    if (!had_loaded) {
        // The failed pipeline is let go now, while what it reports is
        // ignored: its stop reports the file "loaded", which would pass the
        // failed start for one that had loaded.
        stop_abandoned_pipeline(true);
        return;
    }
    // A give-up in the middle of a file: the retry picks up where playback
    // stood, playing if it was playing.
    const qint64 at = w.player->position();
    if (at > 0 && !w.resume_seek_target && !w.pending_seek) {
        w.resume_seek_target = at;
        w.resume_seek_attempts = 0;
        if (w.player->playbackState() == QMediaPlayer::PlayingState)
            w._load->want_play();
    }
}

void PlaybackMixin::retry_media_start(const QString &media_key)
{
    auto &w = self();
    if (media_key != w.media_key || w.media_path.isEmpty() || !w._load)
        return;  // another file was loaded meanwhile
    act_on_load(w._load->retry());
}

void PlaybackMixin::hand_media_again()
{
    auto &w = self();
    if (w.media_path.isEmpty() || !w._media_file.is_open())
        return;  // no file, or its open has not answered yet: it starts when it does
    // Start over as the load did, keeping the position the load aimed for.
    if (w.resume_seek_target && !w.pending_seek)
        w.pending_seek = w.resume_seek_target;
    w.autoplay_pending = w._load->autoplay();
    w.awaiting_ready = true;
    w.player->setSource(QUrl());
    // The failed start can leave the sink's renderer unusable: attach afresh.
    w.player->setVideoOutput(nullptr);
    w.player->setVideoOutput(w.video_widget->video_sink());
    w.player->setSource(w._media_file.copy());
}

void PlaybackMixin::reload_stuck_media()
{
    auto &w = self();
    // A file that has not answered its open or a single read all this
    // while (a share gone to sleep) is not opened again: on such a share an
    // open waits for the read before it, beyond any signal, and would keep
    // the program from ever ending. The load ends as unreadable.
    // A file the back end has not even taken yet has answered nothing
    // either: its own open may be the one that waits.
    if (!w._media_file.is_open() || !w._load->check_answered()) {
        act_on_load(w._load->give_up(LoadReason::Unreadable));
        return;
    }
    // Loaded once more, keeping the start and the position the load aimed
    // for; the start waits for the media to report itself loaded.
    stop_abandoned_pipeline(true);
    if (w.resume_seek_target && !w.pending_seek)
        w.pending_seek = w.resume_seek_target;
    w.autoplay_pending = w._load->autoplay();
    w.awaiting_ready = true;
    w.player->setVideoOutput(w.video_widget->video_sink());
    w.player->setSource(w._media_file.copy());
}

void PlaybackMixin::end_unplayable_load()
{
    auto &w = self();
    if (w._load)
        act_on_load(w._load->give_up());
}

void PlaybackMixin::show_unplayable()
{
    auto &w = self();
    // Why, from what the container holds, when that is what ended it.
    const ContainerVerdict verdict = w._load->reading().verdict;
    if (verdict == ContainerVerdict::Damaged || verdict == ContainerVerdict::Unreadable)
        log_load_failure(w._load->reading().detail);
    // The file stays the loaded one (title, playlist and recent entry as for
    // any load), but nothing is left waiting to start or to seek.
    w.awaiting_ready = false;
    w.autoplay_pending = false;
    drop_resume();
    w.position_save_timer->stop();
    w.updating_slider = true;
    // Nothing plays: the player rests stopped, and in place of the earlier
    // file's last frame the placeholder says that this one could not be played.
    // The failed source is let go, so that what its pipeline still reports
    // cannot reach the load that follows.
    stop_abandoned_pipeline(true);
    w._sound_only = false;
    // Neither the earlier file's time nor the aimed-for resume point: the
    // bar shows that nothing of this file plays.
    w.duration = 0;
    w.position_slider->setValue(0);
    w.update_time_label();
    update_play_button(QMediaPlayer::StoppedState);
    show_placeholder();
}

void PlaybackMixin::move_past_unplayable()
{
    auto &w = self();
    // Moving on through a folder goes past it, as past a missing file.
    w._moving_on = true;
    w.play_next_in_playlist(true);
    w._moving_on = false;
}

void PlaybackMixin::on_load_watchdog_expired()
{
    auto &w = self();
    if (w._open_waits && w._load) {
        // Its open has not even begun: the file opens when its turn comes.
        w._load->progress();
        return;
    }
    if (w._load && !w.media_path.isEmpty())
        act_on_load(w._load->expire());
}

// A file without a picture shows the window's empty state with its name: the
// surface is cleared, as it would otherwise keep the last frame of the file
// before it. The back end tells whether the file has a picture before it
// reports the file loaded; a file with one brings the surface back.
static void show_sound_only(VideoPlayer &w, bool sound_only)
{
    if (sound_only == w._sound_only || w.load_unplayable() || w.media_path.isEmpty())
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

// What the load needs to know of a failed report: whether playback stood at
// the file's end, and whether there is still a file to try again: the one
// the load holds open, or opens now. A start tried again hands the back end
// that very file, never its path: what the path names now does not matter,
// and asking would wait on the file's share, which may have stopped
// answering.
static MediaLoad::Outcome report_invalid(VideoPlayer &w)
{
    const bool reached = w.load_reached_media();
    const bool near_end = reached && !w.media_path.isEmpty() && !w.awaiting_ready && w.duration > 0
                          && w.player->position() >= w.duration - kEndErrorSlackMs;
    const bool still_a_file = !w.media_path.isEmpty()
                              && (w._media_file.is_open() || w.media_opener->pending_path() == w.media_path);
    return w._load->status(BackEndState::Invalid, near_end, still_a_file);
}

void PlaybackMixin::on_media_status(QMediaPlayer::MediaStatus status)
{
    auto &w = self();
    if (w._load_abandoned || !w._load)
        return;  // the stop of a stuck pipeline reports nothing about the file
    if (status == QMediaPlayer::EndOfMedia) {
        w._load->status(BackEndState::Ended);
        if (w._ended_by_error) {
            w._ended_by_error = false;
            return;  // this end was already handled when the error came
        }
        handle_end_of_media();
        return;
    }
    if (status == QMediaPlayer::InvalidMedia) {
        act_on_load(report_invalid(w));
        return;
    }
    const bool first_loaded = has_loaded(status) && !w._load->reached_media();
    const MediaLoad::Outcome outcome = w._load->status(state_of(status));
    if (first_loaded) {
        // From now the controls show the file: its time, and Pause once it plays.
        show_play_state(w.player->playbackState());
        w.update_time_label();
    }
    if (has_loaded(status))
        show_sound_only(w, !w.player->hasVideo());
    // The load's own report starts it, as it was opened (playing or paused).
    if (outcome.step == MediaLoad::Step::Start && w.awaiting_ready)
        finish_pending_media_start();
}

void PlaybackMixin::on_media_error(QMediaPlayer::Error error, const QString &text)
{
    auto &w = self();
    if (w._load_abandoned || error == QMediaPlayer::NoError || !w._load)
        return;
    // The back end's own words are in English and technical: they go to
    // the log; the notice says why by what they tell of the file.
    log_load_failure(text);
    act_on_load(w._load->error(back_end_failure(error, text)));
}

BackEndFailure PlaybackMixin::back_end_failure(QMediaPlayer::Error error, const QString &text)
{
    if (error == QMediaPlayer::AccessDeniedError)
        return BackEndFailure::Access;
    if (error == QMediaPlayer::FormatError || back_end_text_says_codec_missing(text))
        return BackEndFailure::CodecMissing;
    if (error == QMediaPlayer::NetworkError)
        return BackEndFailure::Unreadable;
    if (back_end_text_says_data_damaged(text))
        return BackEndFailure::Damaged;
    return BackEndFailure::Other;
}

QString PlaybackMixin::unplayable_reason_key(LoadReason reason)
{
    switch (reason) {
    case LoadReason::Damaged:
        return QStringLiteral("unplayable_damaged");
    case LoadReason::Unreadable:
        return QStringLiteral("unplayable_unreadable");
    case LoadReason::Access:
        return QStringLiteral("unplayable_access");
    case LoadReason::Format:
        return QStringLiteral("unplayable_format");
    case LoadReason::None:
        break;
    }
    return QString();
}

void PlaybackMixin::log_load_failure(const QString &text)
{
    auto &w = self();
    // One line a load: the same failure comes from the container's check
    // and from the back end, and again from each start tried.
    if (text.isEmpty() || !w._load || !w._load->take_log_turn())
        return;
    std::fprintf(stderr, "lumora: %s: %s\n", printed_text(QDir::toNativeSeparators(w.media_path)).constData(),
                 printed_text(text).constData());
}

void PlaybackMixin::start_container_check()
{
    auto &w = self();
    const quint64 check = w.container_check->start(w._media_file.descriptor(), w._load->number());
    w._load->expect_check(check);
    // No check, no word on the pictures: their shape is taken as most
    // files', and the frames tell their offset.
    if (check == 0 && !w.picture_facts)
        take_picture_facts(PictureFacts());
}

void PlaybackMixin::on_container_checked(quint64 check, const ContainerReading &reading)
{
    auto &w = self();
    // The start-up file's verdict may come before its load begins: the
    // load keeps it until then.
    if (!w._load)
        return;
    // A load handed to the back end again keeps its file, and the facts
    // its first check gave.
    if (check != 0 && check == w._load->expected_check())
        take_picture_facts(reading.picture);
    act_on_load(w._load->verdict(check, reading));
}

void PlaybackMixin::take_picture_facts(std::optional<PictureFacts> facts)
{
    auto &w = self();
    w.picture_facts = facts;
    if (w.video_widget) {
        // A check that could not tell the offset (it failed, or the file
        // does not say) leaves it to the frames: what they told the surface
        // meanwhile stays.
        if (!facts || facts->frame_offset_us || !w.video_widget->frame_offset_learned())
            w.video_widget->set_frame_offset(facts ? facts->frame_offset_us : std::nullopt);
        w.video_widget->set_pixel_aspect(facts ? facts->pixel_aspect : 1.0);
    }
    // The players' places, for every seek from now on.
    take_time_line(facts);
}
