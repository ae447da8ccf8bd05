#pragma once
// Style sheet of the notification-area menu, in a light and a dark variant.
#include "core/theme.h"

#include <QColor>
#include <QString>

// The light sheet when the map's bg_start is light (ThemeColors::is_light()),
// the dark sheet otherwise, also when bg_start is missing. Nothing of the map
// is written into the sheet.
QString get_tray_menu_style(const ThemeColors &theme_colors);

// The corner radius of both sheets' menu body.
constexpr int TRAY_MENU_RADIUS = 16;

// The colour of the sheet's menu body without its alpha: what lies under the
// half-clear body where the desktop cannot show through it.
QColor get_tray_menu_fill(const ThemeColors &theme_colors);
