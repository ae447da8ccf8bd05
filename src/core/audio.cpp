/*
 * Matches a stored choice of audio output to the present devices by comparing their ids as text.
 */
#include "core/audio.h"

QString audio_id_to_hex(const QByteArray &id)
{
    return QString::fromLatin1(id.toHex());
}

QString stored_audio_device_id(const Settings &settings)
{
    if (!settings.is_object())
        return QString();
    const auto it = settings.find("audio_device_id");
    if (it == settings.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

int choose_audio_output(const QStringList &present_ids, const QString &device_id)
{
    if (device_id.isEmpty())
        return -1;
    // indexOf itself gives -1 for an absent device, the same answer as for no choice.
    return int(present_ids.indexOf(device_id));
}
