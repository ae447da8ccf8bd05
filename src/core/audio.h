#pragma once
// The choice of the audio output, apart from Qt Multimedia's device objects
// (which cannot be made up in a test): a device is known here only by its
// identifier, the bytes of its id() as lower-case hexadecimal text.
#include "core/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The stored form of a device id: two lower-case hex digits a byte, no separators.
QString audio_id_to_hex(const QByteArray &id);

// The identifier stored under `audio_device_id`, or an empty text for the
// system's default output: null, a missing key and an empty text all mean the
// default, and so does a value that is no text (it can name no device).
QString stored_audio_device_id(const Settings &settings);

// Which of the present outputs (their identifiers, in the order the system
// lists them) a stored choice names: the index of the first equal identifier,
// or -1 for the system's default output (no choice, or a device not present).
int choose_audio_output(const QStringList &present_ids, const QString &device_id);
