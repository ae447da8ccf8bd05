#pragma once
// Qt's list of audio devices, made only where the sound server answers in
// time, on a thread that may wait for it (see core/sound_server.h). Nothing
// else here asks Qt for a device, an output or the default output before
// the verdict is Usable, and nothing at all once the server is passed over.
#include "core/sound_server.h"

namespace sound_devices {

// Before anything makes a media object: keeps the back end's device
// monitor off sound servers, and starts the look at the server (once per
// process; later calls only return).
void look();

// look(), then the verdict, waiting at most until the bound has run out:
// for a thread of its own, never the window's.
sound_server::Verdict await();

} // namespace sound_devices
