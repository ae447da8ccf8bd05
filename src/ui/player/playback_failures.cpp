// Playback of the main window: a load that does not resolve. The load
// watchdog, a file the back end cannot play and the notice that says why.
#include "ui/player/window.h"

#include "core/translations.h"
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

// Stops the player while what it reports is ignored: a pipeline that failed
// or never finished loading reports a stop and a "loaded" media of its own.
void PlaybackMixin::stop_abandoned_pipeline(bool unload)
{
    auto &w = self();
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
    drop_resume();
    w.position_save_timer->stop();
    w.load_watchdog_timer->stop();
    w.updating_slider = true;
    // Nothing plays: the player rests stopped, and in place of the earlier
    // file's last frame the placeholder says that this one could not be played.
    // The failed source is let go, so that what its pipeline still reports
    // cannot reach the load that follows.
    stop_abandoned_pipeline(true);
    w._load_unplayable = true;
    w._sound_only = false;
    // Neither the earlier file's time nor the aimed-for resume point: the
    // bar shows that nothing of this file plays.
    w.duration = 0;
    w.position_slider->setValue(0);
    w.update_time_label();
    update_play_button(QMediaPlayer::StoppedState);
    show_placeholder();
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
    // The reload did not resolve either: the file counts as unplayable, for
    // the reason a failed start gave, if any.
    if (w._load_watchdog_expiries >= 2) {
        end_unplayable_load();
        return;
    }
    // A stuck load mostly resolves when made afresh: load the file once
    // more, keeping the start and the position the load aimed for. The
    // start waits for the media to report itself loaded: a play or a seek
    // right after the source is set is what can leave a pipeline stuck.
    stop_abandoned_pipeline(true);
    if (w.resume_seek_target && !w.pending_seek)
        w.pending_seek = w.resume_seek_target;
    w.autoplay_pending = w._load_autoplay;
    w.awaiting_ready = true;
    w._load_reached_media = false;
    w.player->setVideoOutput(w.video_widget->video_sink());
    w.player->setSource(w._media_file.url());
    w.load_watchdog_timer->start();
}

void PlaybackMixin::update_placeholder_text()
{
    auto &w = self();
    if (!w.placeholder_label)
        return;
    // Each notice is made afresh from what the window holds, so that a
    // change of language (or of theme, which applies the language again)
    // shows the same notice in the new language, not the drop hint.
    if (!w._refused_name.isEmpty()) {
        w.placeholder_label->setText(format_text(w.t(QStringLiteral("unplayable_file")),
                                                 {{QStringLiteral("name"), notice_name_of(w._refused_name)}})
                                     + QStringLiteral("\n") + w.t(w._refused_reason));
        return;
    }
    if ((!w._load_unplayable && !w._sound_only) || w.media_path.isEmpty()) {
        w.placeholder_label->setText(w.t(QStringLiteral("placeholder")));
        return;
    }
    const QString name = notice_name_of(w.media_path);
    if (!w._load_unplayable) {
        w.placeholder_label->setText(name);
        return;
    }
    QString text = format_text(w.t(QStringLiteral("unplayable_file")), {{QStringLiteral("name"), name}});
    // What the file holds says more than the back end's kind of error.
    QString reason = container_reason_key(w._container_reading.verdict);
    if (reason.isEmpty())
        reason = unplayable_reason_key(w._load_error);
    // A file whose container holds streams is not damaged: when the back
    // end could not even load it, what it lacks is a way to play them (a
    // demuxer or decoder the plugins do not have).
    if (w._container_reading.verdict == ContainerVerdict::Streams && !w._load_reached_media
        && reason == QLatin1String("unplayable_damaged"))
        reason = QStringLiteral("unplayable_format");
    if (!reason.isEmpty())
        text += QStringLiteral("\n") + w.t(reason);
    w.placeholder_label->setText(text);
}

QString PlaybackMixin::container_reason_key(ContainerVerdict verdict)
{
    switch (verdict) {
    case ContainerVerdict::Damaged:
        return QStringLiteral("unplayable_damaged");
    case ContainerVerdict::Unreadable:
        return QStringLiteral("unplayable_unreadable");
    case ContainerVerdict::Streams:
    case ContainerVerdict::Unknown:
        break;
    }
    return QString();
}

QString PlaybackMixin::unplayable_reason_key(QMediaPlayer::Error error)
{
    switch (error) {
    case QMediaPlayer::FormatError:
        return QStringLiteral("unplayable_format");
    case QMediaPlayer::ResourceError:
        return QStringLiteral("unplayable_damaged");
    case QMediaPlayer::AccessDeniedError:
        return QStringLiteral("unplayable_access");
    case QMediaPlayer::NetworkError:
        return QStringLiteral("unplayable_unreadable");
    case QMediaPlayer::NoError:
        break;
    }
    return QString();
}

void PlaybackMixin::on_media_error(QMediaPlayer::Error error, const QString &text)
{
    auto &w = self();
    if (w._load_abandoned || error == QMediaPlayer::NoError)
        return;
    // The back end's own words are in English and technical: they go to
    // the log; the notice says why by the kind of error.
    log_load_failure(text);
    w._load_error = error;
    if (w._load_unplayable)
        update_placeholder_text();
}

void PlaybackMixin::log_load_failure(const QString &text)
{
    auto &w = self();
    // One line a load: the same failure comes from the container's check
    // and from the back end, and again from each start tried.
    if (text.isEmpty() || w._load_failure_logged)
        return;
    w._load_failure_logged = true;
    std::fprintf(stderr, "lumora: %s: %s\n", printed_text(QDir::toNativeSeparators(w.media_path)).constData(),
                 printed_text(text).constData());
}

void PlaybackMixin::start_container_check()
{
    auto &w = self();
    w._container_reading = ContainerReading();
    w._container_check_number = w.container_check->start(w._media_file.descriptor());
}

void PlaybackMixin::on_container_checked(quint64 check, const ContainerReading &reading)
{
    auto &w = self();
    if (check == 0 || check != w._container_check_number)
        return;  // the check of a file let go since
    w._container_reading = reading;
    apply_container_verdict();
}

void PlaybackMixin::apply_container_verdict()
{
    auto &w = self();
    const ContainerVerdict verdict = w._container_reading.verdict;
    if (w.media_path.isEmpty() || (verdict != ContainerVerdict::Damaged && verdict != ContainerVerdict::Unreadable))
        return;  // no load yet (the start-up file's), or the back end decides
    if (w._load_reached_media)
        return;  // the back end plays what the check could not read
    log_load_failure(w._container_reading.detail);
    if (w._load_unplayable) {
        update_placeholder_text();  // ended already: the notice gains its reason
        return;
    }
    // Nothing in it can be played, whatever the back end has or has not
    // reported (it can lose a damaged file's failure and stay "loading").
    end_unplayable_load();
}
