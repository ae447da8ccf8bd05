#pragma once
// Theme and language applied to the window: colour parsing, the style sheets,
// the interface texts, the cursor, the time label and the button icons.
#include <QColor>
#include <QString>

class VideoPlayer;

class ThemeMixin {
public:
    // A colour of the theme table: "#rrggbb", "#rrggbbaa" or "rgba(r, g, b, a)".
    static QColor parse_color(const QString &text);
    void apply_theme(const QString &theme);
    void apply_icon_theme();
    void apply_language();
    void apply_app_icon();
    void update_cursor_state();
    void update_time_label();

protected:
    ~ThemeMixin() = default;

private:
    VideoPlayer &self();
};
