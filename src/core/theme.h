#pragma once
// The light and dark looks: one table of 21 named colours each.
//
// A value is either a QColor (for things we paint ourselves) or a style-sheet
// colour text such as "rgba(255, 255, 255, 0.62)" (pasted into style sheets).
// Which form a key has is fixed and the same in both looks.
//
//   ThemeColors c = get_theme_colors(settings_theme);
//   painter.setBrush(c.color("icon_color"));               // QColor value
//   sheet += "color: " + c.css("label") + ";";             // text value
//   const QString &variant = c.is_light() ? light_sheet : dark_sheet;
#include "core/pyrules.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <utility>
#include <variant>
#include <vector>

class ThemeColors {
public:
    using Value = std::variant<QColor, QString>;

    ThemeColors() = default;
    ThemeColors(std::initializer_list<std::pair<QString, Value>> entries);

    bool contains(const QString &key) const;
    // Keys in table order (bg_start first, icon_color last).
    QStringList keys() const;
    int size() const { return int(m_entries.size()); }
    bool is_color(const QString &key) const;  // true when the value is a QColor
    bool is_text(const QString &key) const;   // true when the value is style-sheet text

    // The value as a QColor. A style-sheet text "rgba(r, g, b, a)" is parsed
    // (alpha fraction to 0-255, rounded); an absent key gives an invalid QColor.
    QColor color(const QString &key) const;
    // The value as style-sheet text. A text value comes back exactly as stored;
    // a QColor is written "rgba(r, g, b, a)" with a 0-255 alpha. Absent: "".
    QString css(const QString &key) const;
    // The raw value; an absent key gives an invalid QColor.
    Value value(const QString &key) const;

    // Replaces a value (keeping its place) or appends a new key.
    void set(const QString &key, const Value &value);
    void remove(const QString &key);

    // The rule every consumer with its own light and dark variants follows:
    // the HSL lightness of bg_start above 128, strictly. A map without
    // bg_start counts as black, that is dark.
    bool is_light() const;

    bool operator==(const ThemeColors &other) const { return m_entries == other.m_entries; }
    bool operator!=(const ThemeColors &other) const { return !(*this == other); }

private:
    std::vector<std::pair<QString, Value>> m_entries;
};

// True when a colour counts as light: QColor::lightness() > 128.
bool is_light_color(const QColor &color);

// The colours of a theme setting. "light" gives the light table; "system" is
// resolved from the platform's colour scheme at each call (dark scheme or a
// failed query: dark; light or unknown: light); every other value, any other
// letter case and non-text values give the dark table. Each call returns a
// fresh map. Needs the application object for "system".
ThemeColors get_theme_colors(const QString &theme);
ThemeColors get_theme_colors(const char *theme);
ThemeColors get_theme_colors(const Json &theme);  // the raw settings value

// The theme name of a settings map, read the same way wherever it is used
// (window, menus, tray, dialogs): "system" when the key is absent, the text
// when it is text, and "dark" for a value of another kind, which is also the
// table get_theme_colors(const Json &) gives for it.
QString theme_name_setting(const Json &settings);
