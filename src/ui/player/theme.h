#pragma once
// Theme and language applied to the window: theme colours, the style sheets,
// the interface texts, the cursor, the time label and the button icons.
#include "core/theme.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QString>

#include <optional>

class QMenu;
class VideoPlayer;

class ThemeMixin {
public:
    // A theme colour value as a QColor: a QColor is copied; a text is read as
    // "rgba(r, g, b, a)" (alpha a fraction up to 1, else 0..255) or by Qt's
    // colour names and hex forms; anything unusable gives `fallback`, or
    // opaque white without one.
    static QColor resolve_theme_color(const std::optional<ThemeColors::Value> &value,
                                      const std::optional<QColor> &fallback = std::nullopt);
    // A style sheet of the window's resources (":/styles/NAME.qss") with each
    // "{key}" replaced by its value.
    static QString themed_style_sheet(const QString &name, const QHash<QString, QString> &values = {});

    // The settings' theme, read the one way every part of the window reads it.
    QString theme_setting();
    void apply_theme(const QString &theme);
    void apply_icon_theme();
    QIcon menu_icon(const QIcon &icon);
    void apply_language();
    void update_cursor_state();
    void update_time_label();
    // One width for the time label in all its display modes at the current
    // duration, so a change of mode never moves the slider's end under the
    // pointer.
    void fit_time_label_width();

protected:
    ~ThemeMixin() = default;

private:
    VideoPlayer &self();
};
