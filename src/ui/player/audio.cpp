// Volume, mute, the volume indicator and the audio output device.
#include "ui/player/window.h"

#include "core/audio.h"
#include "ui/player/sound_devices.h"

#include <QAudioOutput>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPauseAnimation>
#include <QSequentialAnimationGroup>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {
// How long the volume indicator stays, and the notice of a sound server
// passed over, which has more to say.
constexpr int kVolumeHoldMs = 420;
constexpr int kSoundNoticeHoldMs = 4000;
// How often the window looks whether the sound server's verdict is in.
constexpr int kSoundCheckMs = 25;
} // namespace

VideoPlayer &AudioMixin::self() { return static_cast<VideoPlayer &>(*this); }

// ---------------------------------------------------------------------------
// Volume and mute
// ---------------------------------------------------------------------------

void AudioMixin::set_volume(int value, bool save)
{
    auto &w = self();
    // The slider's value is the volume every reader takes, so a volume set
    // from elsewhere (the tray's presets) moves it too, without coming back here.
    if (w.volume_slider && w.volume_slider->value() != value) {
        const QSignalBlocker blocker(w.volume_slider);
        w.volume_slider->setValue(value);
    }
    w.audio_output->setVolume(float(value / 100.0));
    if (value <= 0)
        w.is_muted = true;
    else if (w.is_muted)
        w.is_muted = false;
    w.audio_output->setMuted(w.is_muted);
    w.player->setAudioOutput(w.audio_output);
    update_volume_button();
    update_volume_label();
    if (save) {
        w.settings["volume_level"] = value;
        w.settings["volume_muted"] = w.is_muted;
        w.persist_settings();
    }
}

void AudioMixin::toggle_mute()
{
    auto &w = self();
    w.is_muted = !w.is_muted;
    w.audio_output->setMuted(w.is_muted);
    update_volume_button();
    update_volume_label();
    w.settings["volume_level"] = w.volume_slider ? w.volume_slider->value() : w.volume_level;
    w.settings["volume_muted"] = w.is_muted;
    w.persist_settings();
}

bool AudioMixin::adjust_volume_by_steps(int steps)
{
    auto &w = self();
    if (steps == 0 || !w.volume_slider)
        return false;
    const int current = w.volume_slider->value();
    const int new_value = std::max(0, std::min(100, current + steps * 5));
    if (new_value == current)
        return false;
    w.volume_slider->setValue(new_value);  // valueChanged applies and saves
    show_volume_indicator();
    return true;
}

void AudioMixin::update_volume_button()
{
    auto &w = self();
    if (!w.volume_button)
        return;
    if (w.is_muted) {
        w.set_bar_icon(w.volume_button, w.volume_muted_icon_base);
        w.volume_button->setToolTip(
            w.t(w.sound_passed_over ? QStringLiteral("sound_server_silent") : QStringLiteral("unmute")));
        if (w.volume_slider)
            w.volume_slider->hide();
        return;
    }
    const int v = w.volume_slider ? w.volume_slider->value() : w.volume_level;
    if (v >= 71)
        w.set_bar_icon(w.volume_button, w.volume_high_icon_base);
    else if (v >= 41)
        w.set_bar_icon(w.volume_button, w.volume_mid_icon_base);
    else
        w.set_bar_icon(w.volume_button, w.volume_low_icon_base);
    // Without sound the button still mutes, but says why nothing is heard.
    w.volume_button->setToolTip(
        w.t(w.sound_passed_over ? QStringLiteral("sound_server_silent") : QStringLiteral("mute")));
    if (w.volume_slider)
        w.volume_slider->show();
}

void AudioMixin::update_volume_label()
{
    auto &w = self();
    if (w.volume_label)
        w.volume_label->clear();
}

void AudioMixin::show_volume_indicator()
{
    auto &w = self();
    if (!w.volume_overlay)
        return;
    const int v = w.volume_slider ? w.volume_slider->value() : w.volume_level;
    QString text;
    if (w.is_muted || v <= 0)
        text = w.t(QStringLiteral("volume_muted"));
    else
        text = w.t(QStringLiteral("volume")) + QStringLiteral(": ") + QString::number(v) + QStringLiteral("%");
    w.volume_overlay->setText(text);
    w.volume_overlay->adjustSize();
    w.position_volume_overlay();
    w.volume_overlay->raise();
    if (w.volume_overlay_anim)
        w.volume_overlay_anim->stop();
    if (w.volume_overlay_hold)
        w.volume_overlay_hold->setDuration(kVolumeHoldMs);
    // The run starts from fully transparent, also when it restarts midway.
    w.volume_overlay->setProperty("opacity", 0.0);
    w.volume_overlay->show();
    if (w.volume_overlay_anim)
        w.volume_overlay_anim->start();
}

void AudioMixin::on_volume_overlay_finished()
{
    auto &w = self();
    if (w.volume_overlay)
        w.volume_overlay->hide();
}

// ---------------------------------------------------------------------------
// Output device
// ---------------------------------------------------------------------------

QString AudioMixin::device_id_to_hex(const QAudioDevice &device)
{
    return audio_id_to_hex(device.id());
}

QList<QAudioDevice> AudioMixin::known_audio_outputs()
{
    if (sound_server::verdict_now() != sound_server::Verdict::Usable)
        return {};
    return QMediaDevices::audioOutputs();
}

std::optional<QAudioDevice> AudioMixin::find_audio_device(const QString &device_id)
{
    const QList<QAudioDevice> outputs = known_audio_outputs();
    QStringList ids;
    for (const QAudioDevice &device : outputs)
        ids << device_id_to_hex(device);
    const int index = choose_audio_output(ids, device_id);
    if (index < 0)
        return std::nullopt;
    return outputs.at(index);
}

void AudioMixin::apply_audio_device(const QString &device_id)
{
    auto &w = self();
    // The default output is asked for anew each time: it may have changed.
    // With no output at all it is a null device, which the output accepts;
    // so it is, too, until Qt's device list is made (the output then takes
    // the default itself), and for a sound server passed over.
    const std::optional<QAudioDevice> device = find_audio_device(device_id);
    const bool listed = sound_server::verdict_now() == sound_server::Verdict::Usable;
    w.audio_output->setDevice(device ? *device : listed ? QMediaDevices::defaultAudioOutput() : QAudioDevice());
    const int v = w.volume_slider ? w.volume_slider->value() : w.volume_level;
    w.audio_output->setVolume(float(v / 100.0));
    w.audio_output->setMuted(w.is_muted);
    w.player->setAudioOutput(w.audio_output);
}

void AudioMixin::apply_audio_device(const Json &device_id)
{
    // A stored value that is no text names no device: the default output.
    apply_audio_device(device_id.is_string() ? py::from_json_string(device_id) : QString());
}

void AudioMixin::on_audio_outputs_changed()
{
    apply_audio_device(stored_audio_device_id(self().settings));
}

// ---------------------------------------------------------------------------
// The sound server
// ---------------------------------------------------------------------------

void AudioMixin::watch_sound_server()
{
    auto &w = self();
    sound_devices::look();
    // The verdict is in within the look's bound; until then the window
    // looks at it now and then, and never waits for it.
    w.sound_check_timer = new QTimer(&w);
    w.sound_check_timer->setInterval(kSoundCheckMs);
    QObject::connect(w.sound_check_timer, &QTimer::timeout, &w, [&w] { w.check_sound_server(); });
    w.sound_check_timer->start();
}

void AudioMixin::check_sound_server()
{
    auto &w = self();
    const sound_server::Verdict verdict = sound_server::verdict_now();
    if (verdict == sound_server::Verdict::Pending)
        return;
    w.sound_check_timer->stop();
    if (verdict == sound_server::Verdict::Usable) {
        // Qt's list is made: asking it, and following its changes, never
        // waits on the server.
        if (!w.media_devices) {
            w.media_devices = new QMediaDevices();
            QObject::connect(w.media_devices, &QMediaDevices::audioOutputsChanged, &w,
                             [&w] { w.on_audio_outputs_changed(); });
        }
        on_audio_outputs_changed();
        return;
    }
    w.sound_passed_over = true;
    update_volume_button();
    show_sound_notice();
}

void AudioMixin::show_sound_notice(const QString &key)
{
    auto &w = self();
    if (!w.volume_overlay)
        return;
    w.volume_overlay->setText(w.t(key));
    w.position_volume_overlay();
    w.volume_overlay->raise();
    if (w.volume_overlay_anim)
        w.volume_overlay_anim->stop();
    // Held long enough to be read; the volume's own indicator puts its
    // short hold back.
    if (w.volume_overlay_hold)
        w.volume_overlay_hold->setDuration(kSoundNoticeHoldMs);
    w.volume_overlay->setProperty("opacity", 0.0);
    w.volume_overlay->show();
    if (w.volume_overlay_anim)
        w.volume_overlay_anim->start();
}
