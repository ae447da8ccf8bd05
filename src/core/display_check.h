#pragma once
// Whether the window system this start would use answers. Qt ends the
// process with an abort when its platform cannot connect (no DISPLAY, or a
// display with nothing behind it), leaving behind what the start holds: so
// the display is tried before the application is made, and a start without
// one says so in a line and ends.
#include <QString>

// Empty when the platform Qt will choose (from -platform, QT_QPA_PLATFORM or
// the session) can be reached, or cannot be tried from here; otherwise what
// was tried, e.g. "xcb: DISPLAY is not set" or "xcb: :987".
QString unreachable_display(int argc, char **argv);
