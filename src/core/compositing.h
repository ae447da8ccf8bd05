#pragma once
// Whether the desktop composites windows, that is, blends a window's clear
// and half-clear pixels over what lies behind it.
//
// On X11 that needs a compositing manager, which owns the `_NET_WM_CM_S<n>`
// selection of screen n while it runs; without one a translucent window shows
// its clear pixels black and its half-clear ones darkened. Wayland, Windows
// and macOS always composite; so, for this question, do the offscreen and the
// other platforms without a window system of their own. Asked afresh at each
// call: a compositing manager can start or stop while the program runs.
#include <optional>

bool desktop_composites();

// Tests force the answer; std::nullopt asks the platform again.
void set_desktop_composites_override(std::optional<bool> composites);
