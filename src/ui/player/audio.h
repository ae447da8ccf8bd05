#pragma once
// Volume, mute, the volume indicator and the audio output device of the main
// window. No state of its own: everything lives in the window (VideoPlayer).
#include "core/pyrules.h"

#include <QAudioDevice>
#include <QList>
#include <QString>
#include <optional>

class VideoPlayer;

class AudioMixin {
public:
    // --- volume, mute, indicator ---
    void set_volume(int value, bool save = true);
    void toggle_mute();
    bool adjust_volume_by_steps(int steps);
    void update_volume_button();
    void update_volume_label();
    void show_volume_indicator();
    void on_volume_overlay_finished();

    // --- output device ---
    // The stored form of a device: its id() bytes as lower-case hex.
    static QString device_id_to_hex(const QAudioDevice &device);
    // The outputs present: none until Qt's device list has been made off
    // this thread (see sound_devices.h), and none once the sound server has
    // been passed over. Asking never waits on the server.
    static QList<QAudioDevice> known_audio_outputs();
    // The first present output whose hex id equals `device_id`, or nullopt.
    static std::optional<QAudioDevice> find_audio_device(const QString &device_id);
    // Empty/null id: the system's default output.
    void apply_audio_device(const QString &device_id = QString());
    // The `audio_device_id` setting as stored: text, null, or (never matching) anything else.
    void apply_audio_device(const Json &device_id);
    void on_audio_outputs_changed();

    // --- the sound server ---
    // Starts the look at the sound server and watches for its verdict,
    // which the window's thread never waits for.
    void watch_sound_server();
    // The verdict, once it is in: the device list is followed from then on;
    // or, for a server passed over, the notice that says there is no sound.
    void check_sound_server();
    // Says over the video why nothing is heard: `key` names the text (a
    // server passed over, or one that went away while it played).
    void show_sound_notice(const QString &key = QStringLiteral("sound_server_silent"));

protected:
    ~AudioMixin() = default;

private:
    VideoPlayer &self();
};
