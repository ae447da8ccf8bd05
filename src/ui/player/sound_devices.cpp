// Qt's device list, made on the looking thread (see sound_devices.h).
#include "ui/player/sound_devices.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace sound_devices {

void look()
{
    sound_server::keep_device_monitor_off();
    // Asking for the list makes it: the one connection to the server that
    // may wait, here on the looking thread.
    sound_server::look([] { (void)QMediaDevices::audioOutputs(); });
}

sound_server::Verdict await()
{
    look();
    return sound_server::await_verdict();
}

} // namespace sound_devices
