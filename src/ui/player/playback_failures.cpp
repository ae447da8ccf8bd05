// Playback of the main window: a file the back end cannot play, and the
// notice that says why.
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
    if ((!w.load_unplayable() && !w._sound_only && !w._open_waits) || w.media_path.isEmpty()) {
        w.placeholder_label->setText(w.t(QStringLiteral("placeholder")));
        return;
    }
    const QString name = notice_name_of(w.media_path);
    if (w._open_waits && !w.load_unplayable()) {
        w.placeholder_label->setText(name + QStringLiteral("\n") + w.t(QStringLiteral("open_waits_for_share")));
        return;
    }
    if (!w.load_unplayable()) {
        w.placeholder_label->setText(name);
        return;
    }
    QString text = format_text(w.t(QStringLiteral("unplayable_file")), {{QStringLiteral("name"), name}});
    // Why: what the file holds, else what the back end said of it.
    const QString reason = unplayable_reason_key(w._load->reason());
    if (!reason.isEmpty())
        text += QStringLiteral("\n") + w.t(reason);
    w.placeholder_label->setText(text);
}
