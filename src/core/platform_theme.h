#pragma once
// The platform's colour scheme, asked afresh at each call.
//
// Qt 6.5 and later: QStyleHints::colorScheme(). Older Qt: on Windows the
// "AppsUseLightTheme" value of the user's personalisation key, elsewhere the
// desktop portal's "org.freedesktop.appearance" "color-scheme" over D-Bus with
// a short timeout. No session bus, no portal, no reply in time or "no
// preference" is Unknown. QueryFailed means the question could not be asked
// or the answer made no sense: no application object, a registry value that
// is not a number, a portal reply of the wrong type or value.
#include <optional>

enum class SystemColorScheme { Unknown, Light, Dark, QueryFailed };

SystemColorScheme system_color_scheme();

// Tests force the answer; std::nullopt asks the platform again.
void set_system_color_scheme_override(std::optional<SystemColorScheme> scheme);
