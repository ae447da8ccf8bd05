/*
 * Holds two complete QMenu style sheets and picks one by the lightness of the theme colours passed
 * in. Both functions ask is_light() of the same object, so the sheet and the fill colour agree as
 * long as callers pass both the same colours. Nothing is remembered between calls: after a theme
 * change the caller has to ask again.
 */
#include "core/tray.h"

namespace {

// The 16px radius of the menu body is repeated as TRAY_MENU_RADIUS in the header; the two have to
// change together.
const char *const kLightSheet = R"(
QMenu {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 248),
        stop:0.38 rgba(246, 251, 255, 238),
        stop:0.72 rgba(226, 238, 250, 228),
        stop:1 rgba(210, 226, 244, 224));
    color: #1a1a1a;
    font-size: 13px;
    padding: 8px;
    border-radius: 16px;
    border: 1px solid rgba(255, 255, 255, 175);
}
QMenu::item {
    padding: 7px 18px 7px 14px;
    min-height: 28px;
    font-size: 13px;
    font-weight: 500;
    background-color: transparent;
    border-radius: 11px;
}
QMenu::item:selected {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(110, 205, 255, 205),
        stop:1 rgba(255, 150, 205, 170));
    color: #101010;
    border-radius: 12px;
}
QMenu::separator {
    height: 1px;
    margin: 5px 8px;
    background-color: rgba(0, 0, 0, 32);
}
QMenu::indicator {
    width: 16px;
    height: 16px;
    padding-left: 4px;
}
)";

const char *const kDarkSheet = R"(
QMenu {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 78),
        stop:0.26 rgba(62, 76, 92, 214),
        stop:0.68 rgba(24, 28, 36, 226),
        stop:1 rgba(10, 12, 18, 238));
    color: #F4F7FA;
    font-size: 13px;
    padding: 8px;
    border-radius: 16px;
    border: 1px solid rgba(255, 255, 255, 88);
}
QMenu::item {
    padding: 7px 18px 7px 14px;
    min-height: 28px;
    font-size: 13px;
    font-weight: 500;
    color: #F4F7FA;
    background-color: transparent;
    border-radius: 11px;
}
QMenu::item:selected {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(110, 205, 255, 214),
        stop:1 rgba(255, 145, 205, 178));
    color: #061018;
    border-radius: 12px;
}
QMenu::separator {
    height: 1px;
    margin: 5px 8px;
    background-color: rgba(255, 255, 255, 42);
}
QMenu::indicator {
    width: 16px;
    height: 16px;
    padding-left: 4px;
}
)";

} // namespace

// Both sheets hold only ASCII, so fromLatin1 reads them unchanged. A character outside Latin-1 in
// a sheet would call for fromUtf8.
QString get_tray_menu_style(const ThemeColors &theme_colors)
{
    return QString::fromLatin1(theme_colors.is_light() ? kLightSheet : kDarkSheet);
}

// The light value is the mean of the light gradient's two inner stops with the halves dropped:
// (246 + 226) / 2 = 236, (251 + 238) / 2 = 244.5, (255 + 250) / 2 = 252.5.
QColor get_tray_menu_fill(const ThemeColors &theme_colors)
{
    // The middle of each sheet's body gradient.
    return theme_colors.is_light() ? QColor(236, 244, 252) : QColor(30, 36, 46);
}
