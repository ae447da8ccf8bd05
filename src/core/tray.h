#pragma once
// Style sheet of the notification-area menu, in a light and a dark variant.
#include "core/theme.h"

#include <QString>

// The light sheet when the map's bg_start is light (ThemeColors::is_light()),
// the dark sheet otherwise, also when bg_start is missing. Nothing of the map
// is written into the sheet.
QString get_tray_menu_style(const ThemeColors &theme_colors);
