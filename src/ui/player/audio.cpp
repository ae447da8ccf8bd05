// Volume, mute, the volume indicator and the audio output device.
#include "ui/player/window.h"

#include "core/audio.h"

#include <QAudioOutput>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSequentialAnimationGroup>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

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
        w.volume_button->setToolTip(w.t(QStringLiteral("unmute")));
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
    w.volume_button->setToolTip(w.t(QStringLiteral("mute")));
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

std::optional<QAudioDevice> AudioMixin::find_audio_device(const QString &device_id)
{
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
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
    // With no output at all it is a null device, which the output accepts.
    const std::optional<QAudioDevice> device = find_audio_device(device_id);
    w.audio_output->setDevice(device ? *device : QMediaDevices::defaultAudioOutput());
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
