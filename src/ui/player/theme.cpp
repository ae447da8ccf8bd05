// Theme and language applied to the window.
#include "ui/player/theme.h"
#include "ui/player/window.h"

#include "core/theme.h"
#include "core/tray.h"
#include "ui/widgets/background.h"
#include "ui/widgets/rounded_popup.h"
#include "ui/widgets/seek_flash.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMenu>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

// Dresses the player window: a theme name becomes colours, style sheets, shadows and icons, a
// language becomes texts and tooltips, and playback state drives the cursor and the time label.
// The widgets and settings live in the window, reached through self(), whose unchecked downcast
// holds only while the object really is a VideoPlayer; the one thing kept here is the cache of
// style sheets. apply_theme() looks the colours up, fills the sheets with them and ends in
// apply_icon_theme(). update_time_label() has fit_time_label_width() measure again when the
// duration differs from the one last fitted. The main widgets and the player must exist before a
// theme or a language is applied, while the docked panel, the menus and the volume overlay may
// still be null.
VideoPlayer &ThemeMixin::self() { return static_cast<VideoPlayer &>(*this); }

namespace {

// Reads one part of an "rgba(...)" text as a real number; infinities and
// non-numbers count as no number at all.
std::optional<double> rgba_part(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A colour component truncated toward zero; far-out values stay far out, so
// QColor still rejects them.
int truncated_component(double value)
{
    // The clamp comes before the cast because converting a double beyond int's range is undefined.
    // One million fits an int and is still far outside 0..255. Truncation lets 255.9 pass as 255
    // and -0.5 as 0, while 256 stays 256 and is refused by the caller.
    return int(std::trunc(std::clamp(value, -1e6, 1e6)));
}

// The fill of the docked panel's background gradient, one look each.
const char *const PANEL_STOPS_LIGHT = "stop:0 rgba(255, 255, 255, 0.96), stop:0.45 rgba(238, 243, 250, 0.95), "
                                      "stop:0.82 rgba(224, 233, 246, 0.96), stop:1 rgba(214, 226, 242, 0.98)";
const char *const PANEL_STOPS_DARK = "stop:0 rgba(38, 44, 50, 0.96), stop:0.45 rgba(26, 28, 32, 0.94), "
                                     "stop:0.82 rgba(18, 19, 22, 0.95), stop:1 rgba(12, 13, 16, 0.97)";

} // namespace

// Tries three readings in turn: a stored QColor, an "rgba(...)" text, then a name or hex form. A
// text that fails one reading falls through to the next, and the fallback is reached only when
// none fits. The exception is a well-formed rgba text with a colour component out of range, which
// returns an invalid QColor at once, so callers can receive one even when they pass a fallback.
QColor ThemeMixin::resolve_theme_color(const std::optional<ThemeColors::Value> &value,
                                       const std::optional<QColor> &fallback)
{
    if (value) {
        if (const auto *color = std::get_if<QColor>(&*value))
            return QColor(*color);
        const QString raw = std::get<QString>(*value).trimmed();
        if (raw.startsWith(QLatin1String("rgba("), Qt::CaseInsensitive) && raw.endsWith(QLatin1Char(')'))) {
            // Cuts off the five characters of "rgba(" and the closing bracket, six in all:
            // "rgba(10, 20, 30, 0.5)" has 21 characters, so 15 are taken from index 5, leaving
            // "10, 20, 30, 0.5".
            const QStringList parts = raw.mid(5, raw.size() - 6).split(QLatin1Char(','));
            if (parts.size() == 4) {
                const auto r = rgba_part(parts[0].trimmed());
                const auto g = rgba_part(parts[1].trimmed());
                const auto b = rgba_part(parts[2].trimmed());
                const auto a = rgba_part(parts[3].trimmed());
                if (r && g && b && a) {
                    // Alpha comes in two scales, told apart by size: up to 1 it is a fraction,
                    // above that it is already 0..255. So 0.5 becomes 127.5 and rounds to the even
                    // 128, 1 means fully opaque, and 2 is nearly transparent.
                    const double scaled = *a <= 1.0 ? *a * 255.0 : *a;
                    // Unlike the colour components, an alpha out of range is clamped and not
                    // refused: -0.2 gives 0 and 300 gives 255.
                    const int alpha = int(std::clamp(py::round_half_even(scaled), 0.0, 255.0));
                    const int red = truncated_component(*r);
                    const int green = truncated_component(*g);
                    const int blue = truncated_component(*b);
                    // QColor gives an invalid colour for a component outside
                    // 0..255; that is the answer, not a reason for the fallback.
                    if (red < 0 || red > 255 || green < 0 || green > 255 || blue < 0 || blue > 255)
                        return QColor();
                    return QColor(red, green, blue, alpha);
                }
            }
        }
        // Also reached by rgba texts with the wrong number of parts or an unreadable one; Qt knows
        // no such form, so those end at the fallback.
        const QColor named = QColor::fromString(raw);
        if (named.isValid())
            return named;
    }
    return fallback ? QColor(*fallback) : QColor(255, 255, 255);
}

// The cache is a plain static hash without a lock, so calls must stay on one thread, the one that
// styles the widgets.
QString ThemeMixin::themed_style_sheet(const QString &name, const QHash<QString, QString> &values)
{
    // Each sheet is read once; the placeholders are filled at every call.
    static QHash<QString, QString> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        QFile file(QStringLiteral(":/styles/%1.qss").arg(name));
        QString text;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            text = QString::fromUtf8(file.readAll());
        // A sheet that could not be opened is stored too, as empty text, so the resource is not
        // tried again and its widgets get an empty sheet.
        it = cache.insert(name, text);
    }
    // Works on a copy: replacing in the cached text itself would burn the first theme's colours in
    // and leave no placeholders for the next one.
    QString sheet = *it;
    // Only exact "{key}" runs are replaced, so the braces of ordinary style rules survive, and a
    // placeholder without a value stays in the text. The hash has no fixed order, so a value must
    // not itself contain a placeholder: whether it got filled would depend on that order.
    for (auto value = values.begin(); value != values.end(); ++value)
        sheet.replace(QLatin1Char('{') + value.key() + QLatin1Char('}'), value.value());
    return sheet;
}

QString ThemeMixin::theme_setting()
{
    return theme_name_setting(self().settings);
}

// Can be called again at any time to change the theme: each setStyleSheet() replaces the widget's
// previous sheet as a whole, so nothing of the old theme piles up.
void ThemeMixin::apply_theme(const QString &theme)
{
    auto &w = self();
    const ThemeColors colors = get_theme_colors(theme);
    // Set early because the seek flash's text colour further down falls back on it.
    w.icon_color = colors.color(QStringLiteral("icon_color"));
    w.background->set_theme(colors);

    const bool is_light = colors.is_light();
    const QString border = colors.css(QStringLiteral("controls_border"));
    // The colours asked for with contains() are optional in a theme: a missing glass_c becomes a
    // faint white, and a missing strong border or shine takes the plain border colour.
    const QString glass_c = colors.contains(QStringLiteral("controls_glass_c"))
        ? colors.css(QStringLiteral("controls_glass_c")) : QStringLiteral("rgba(255, 255, 255, 0.02)");
    const QString border_strong = colors.contains(QStringLiteral("controls_border_strong"))
        ? colors.css(QStringLiteral("controls_border_strong")) : border;
    const QString shine = colors.contains(QStringLiteral("controls_shine"))
        ? colors.css(QStringLiteral("controls_shine")) : border;
    const QString playlist_panel_bg = QString::fromLatin1(is_light ? PANEL_STOPS_LIGHT : PANEL_STOPS_DARK);
    const QString label = colors.css(QStringLiteral("label"));

    // The selector names the object, so the background and border stay on this frame; a bare rule
    // would be inherited by the child widgets inside it.
    w.glass_panel->setStyleSheet(QStringLiteral("QFrame#glassPanel { background-color: %1; border-radius: 0px; }")
                                     .arg(colors.css(QStringLiteral("panel_bg"))));
    w.video_frame->setStyleSheet(
        QStringLiteral("QFrame#videoFrame { background-color: %1; border-radius: 0px; border: 1px solid %2; }")
            .arg(colors.css(QStringLiteral("video_bg")), colors.css(QStringLiteral("video_border"))));
    w.video_widget->setStyleSheet(QStringLiteral("border-radius: 0px;"));
    w.placeholder_label->setStyleSheet(QStringLiteral("color: %1;").arg(colors.css(QStringLiteral("label_muted"))));
    w.time_label->setStyleSheet(QStringLiteral("color: %1;").arg(label));
    w.volume_label->setStyleSheet(QStringLiteral("color: %1;").arg(label));

    const QString menu_style = themed_style_sheet(is_light ? QStringLiteral("menu_light") : QStringLiteral("menu_dark"));
    const QString seek_preview_style = is_light
        ? QStringLiteral("QLabel { background: rgba(255, 255, 255, 210); border: 1px solid rgba(0, 0, 0, 0.18); border-radius: 8px; }")
        : QStringLiteral("QLabel { background: rgba(10, 12, 16, 220); border: 1px solid rgba(255, 255, 255, 0.2); border-radius: 8px; }");
    // The dark look takes the button sheet the window already holds; only the light look has one
    // read here.
    const QString button_style = is_light ? themed_style_sheet(QStringLiteral("buttons_light")) : w.glass_button_style;
    const QString position_slider_style = themed_style_sheet(is_light ? QStringLiteral("position_slider_light")
                                                                      : QStringLiteral("position_slider_dark"));
    const QString volume_slider_style = themed_style_sheet(is_light ? QStringLiteral("volume_slider_light")
                                                                    : QStringLiteral("volume_slider_dark"));

    // The menu sheets' rounded body: its corner radius, its margin and its
    // colour without the alpha, for a desktop that cannot show through it.
    const RoundedPopupShape menu_shape{14, 2, is_light ? QColor(250, 252, 255) : QColor(12, 14, 18)};
    for (QMenu *menu : {w.open_menu, w.context_menu}) {
        if (!menu)
            continue;
        make_rounded_popup(menu, menu_shape);
        menu->setStyleSheet(menu_style);
    }
    // The preview's sheet rounds its body by 8 px, edge to edge: dressed as
    // the menus are, so no square corners of the window show around it.
    make_rounded_popup(w.seek_preview_label,
                       RoundedPopupShape{8, 0, is_light ? QColor(255, 255, 255) : QColor(10, 12, 16), true});
    w.seek_preview_label->setStyleSheet(seek_preview_style);
    w.position_slider->setStyleSheet(position_slider_style);
    w.volume_slider->setStyleSheet(volume_slider_style);

    for (QToolButton *button : {w.open_button, w.playlist_button, w.previous_video_button, w.next_video_button, w.stop_button})
        button->setStyleSheet(button_style);
    // The loop above has already styled this button, but a second setStyleSheet() replaces the
    // first, so the common style is repeated with the addition that hides the menu arrow. The
    // volume button's extra padding is appended in the same way.
    w.open_button->setStyleSheet(button_style + QStringLiteral("QToolButton::menu-indicator{image: none; width:0px;}"));
    w.play_button->setStyleSheet(button_style);
    w.volume_button->setStyleSheet(button_style + QStringLiteral("QToolButton { padding-right: 4px; }"));

    const std::optional<ThemeColors::Value> label_value = colors.contains(QStringLiteral("label"))
        ? std::optional<ThemeColors::Value>(colors.value(QStringLiteral("label"))) : std::nullopt;
    // The label colour may be stored as text, which style sheets take as it is; the overlay and
    // the lightness test below need a real QColor.
    const QColor label_color = resolve_theme_color(label_value, w.icon_color);
    w.seek_flash_overlay->set_text_color(label_color);

    // The box follows the lightness of the label colour and not is_light, so the text stays
    // readable in a theme whose label does not match its look. A label of rgb(20, 20, 20) has
    // lightness 20 and gets the white box.
    if (w.volume_overlay) {
        // Dark text asks for a light box and light text for a dark one.
        const bool overlay_light = label_color.lightness() < 128;
        w.volume_overlay->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 12px; padding: 8px 14px; }")
                .arg(label,
                     overlay_light ? QStringLiteral("rgba(255, 255, 255, 0.85)") : QStringLiteral("rgba(10, 12, 16, 200)"),
                     overlay_light ? QStringLiteral("rgba(0, 0, 0, 0.15)") : QStringLiteral("rgba(255, 255, 255, 0.18)")));
    }

    // ---- Shadows: their colours follow the theme ---------------------------
    w.panel_shadow->setColor(colors.color(QStringLiteral("panel_shadow")));
    w.controls_shadow->setColor(colors.color(QStringLiteral("controls_shadow")));
    if (w.docked_playlist_shadow)
        w.docked_playlist_shadow->setColor(colors.color(QStringLiteral("controls_shadow")));
    // ---- end of shadows -----------------------------------------------------

    const QHash<QString, QString> bar_values{
        {QStringLiteral("controls_glass_a"), colors.css(QStringLiteral("controls_glass_a"))},
        {QStringLiteral("controls_glass_b"), colors.css(QStringLiteral("controls_glass_b"))},
        {QStringLiteral("controls_glass_c"), glass_c},
        {QStringLiteral("controls_border"), border},
        {QStringLiteral("controls_shine"), shine},
        {QStringLiteral("controls_border_strong"), border_strong},
        {QStringLiteral("playlist_panel_bg"), playlist_panel_bg},
        {QStringLiteral("label"), label},
        // White on the pale selection of the light look cannot be read; there
        // the selected tab and row keep the label colour.
        {QStringLiteral("selected_text"), is_light ? label : QStringLiteral("#FFFFFF")},
        // The ring of the control that has the keyboard focus.
        {QStringLiteral("focus_ring"), is_light ? QStringLiteral("rgba(30, 120, 210, 0.95)")
                                                : QStringLiteral("rgba(120, 214, 255, 0.95)")},
    };
    // Both sheets are filled from the same set of values; each uses the placeholders it contains
    // and the rest have no effect.
    w.controls_frame->setStyleSheet(themed_style_sheet(QStringLiteral("controls_frame"), bar_values));
    if (w.docked_playlist_panel)
        w.docked_playlist_panel->setStyleSheet(themed_style_sheet(QStringLiteral("docked_panel"), bar_values));

    if (w.tray_menu)
        w.update_tray_menu();
    apply_icon_theme();
}

// Hands the icon back unchanged. In apply_icon_theme() the menu actions pass through here while
// the buttons take their base icons directly, so a change here would alter the menu entries alone.
QIcon ThemeMixin::menu_icon(const QIcon &icon)
{
    return icon;
}

void ThemeMixin::apply_icon_theme()
{
    auto &w = self();
    w.open_button->setIcon(w.menu_icon_base);
    w.playlist_button->setIcon(w.recent_icon_base);
    w.previous_video_button->setIcon(w.previous_video_icon_base);
    w.next_video_button->setIcon(w.next_video_icon_base);
    w.stop_button->setIcon(w.stop_icon_base);
    w.open_action->setIcon(menu_icon(w.open_icon_base));
    w.open_directory_action->setIcon(menu_icon(w.open_icon_base));
    w.playlist_action->setIcon(menu_icon(w.recent_icon_base));
    w.settings_action->setIcon(menu_icon(w.settings_icon_base));
    w.about_action->setIcon(menu_icon(w.about_icon_base));
    // The play and volume buttons depend on more than the theme, so their own update methods set
    // them, the first from the player's current state.
    w.update_play_button(w.player->playbackState());
    w.update_volume_button();
}

// Sets each text anew from its key, so it can run again whenever the language changes; w.t and
// w.language_code must already be those of the new language.
void ThemeMixin::apply_language()
{
    auto &w = self();
    const auto &t = w.t;
    // Qt's own dialogs (the file and folder choosers) speak the same language.
    use_qt_translations(w.language_code);
    w.update_window_title();
    w.update_placeholder_text();
    w.open_button->setToolTip(t(QStringLiteral("menu")));
    w.playlist_button->setToolTip(t(QStringLiteral("playlist")));
    w.previous_video_button->setToolTip(t(QStringLiteral("previous")));
    w.next_video_button->setToolTip(t(QStringLiteral("next")));
    w.stop_button->setToolTip(t(QStringLiteral("stop")));
    w.open_action->setText(t(QStringLiteral("open")));
    w.open_directory_action->setText(t(QStringLiteral("open_directory")));
    w.playlist_action->setText(t(QStringLiteral("playlist")));
    if (w.docked_playlist_title)
        w.docked_playlist_title->setText(t(QStringLiteral("playlist")));
    if (w.docked_media_tabs) {
        // The tabs are addressed by position: the playlist must stay the first and the recent
        // files the second, or their titles swap.
        w.docked_media_tabs->setTabText(0, t(QStringLiteral("playlist_title")));
        w.docked_media_tabs->setTabText(1, t(QStringLiteral("recent")));
    }
    // The tooltip names what a click will do, so a checked pin offers to unpin.
    if (w.docked_playlist_pin_button)
        w.docked_playlist_pin_button->setToolTip(
            t(w.docked_playlist_pin_button->isChecked() ? QStringLiteral("unpin_playlist") : QStringLiteral("pin_playlist")));
    w.settings_action->setText(t(QStringLiteral("settings")));
    w.about_action->setText(t(QStringLiteral("about_tab")));
    w.update_play_button(w.player->playbackState());
    w.update_volume_button();
    w.update_tray_menu();
}

// The cursor is hidden only while a video plays and the setting asks for it; paused, stopped or
// without a player it is the arrow. It has to be called after a change of either.
void ThemeMixin::update_cursor_state()
{
    auto &w = self();
    const bool playing = w.player && w.player->playbackState() == QMediaPlayer::PlayingState;
    w.setCursor(w.hide_cursor_playback && playing ? Qt::BlankCursor : Qt::ArrowCursor);
}

void ThemeMixin::update_time_label()
{
    auto &w = self();
    if (!w.time_label)
        return;
    // A file that has not loaded (or could not be played) has no position of
    // its own; the player may still report where the file before it was.
    const qint64 position = w.player && w.load_reached_media() && !w.load_unplayable() ? w.player->position() : 0;
    const qint64 duration = w.duration;
    const QString elapsed = w.format_time(double(position));
    const QString total = w.format_time(double(duration));
    QString text;
    switch (w.time_display_mode) {
    case 1:
        text = elapsed;
        break;
    case 2:
        // The position can lie past the duration, for instance while the duration is still 0; the
        // floor at zero then shows no time left instead of a doubled minus sign.
        text = QStringLiteral("-") + w.format_time(double(std::max<qint64>(0, duration - position)));
        break;
    case 3: {
        // Truncated, not rounded: 999 ms of 1000 reads 99%.
        int percent = 0;
        // Without a known duration the label stays at 0%, which also avoids dividing by zero; the
        // clamp holds a position past the end at 100%.
        if (duration > 0)
            percent = int(std::clamp(std::trunc(double(position) / double(duration) * 100.0), 0.0, 100.0));
        text = QString::number(percent) + QStringLiteral("%");
        break;
    }
    // Mode 0 and any value not listed above show elapsed and total time.
    default:
        text = elapsed + QStringLiteral(" / ") + total;
        break;
    }
    // Measuring is skipped on ordinary position updates. The test looks at the duration alone, so
    // a change of the label's font or margins needs its own call to fit_time_label_width().
    if (w.time_label_fitted_duration != duration)
        fit_time_label_width();
    w.time_label->setText(text);
}

void ThemeMixin::fit_time_label_width()
{
    auto &w = self();
    if (!w.time_label)
        return;
    const qint64 duration = w.duration;
    // The style sheets decide the label's font: measure with that one.
    w.time_label->ensurePolished();
    const QFontMetrics metrics = w.time_label->fontMetrics();
    // No shown time has more digits than the duration's own; any digit may
    // stand in each place, so each place is measured with the widest one.
    QChar widest = QLatin1Char('0');
    // In a proportional font digits differ in width, and a label sized for the current ones would
    // be too narrow for others.
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    }
    // Keeps the separators and swaps each digit: if 8 is the widest, a duration shown as 1:23:45
    // is measured as 8:88:88.
    QString longest = w.format_time(double(duration));
    for (QChar &c : longest) {
        if (c.isDigit())
            c = widest;
    }
    const QString hundred = QString(3, widest) + QStringLiteral("%");
    int width = 0;
    // One text for each display mode, in the order default, 1, 2, 3; a new mode needs its longest
    // text added here, or it may be cut off.
    for (const QString &text : {longest + QStringLiteral(" / ") + longest, longest, QStringLiteral("-") + longest, hundred})
        width = std::max(width, metrics.horizontalAdvance(text));
    const QMargins margins = w.time_label->contentsMargins();
    // The fixed width covers the whole widget, so the space around the text is added: the contents
    // margins on each side, and the label's own margin twice because it applies left and right.
    w.time_label->setFixedWidth(width + margins.left() + margins.right() + 2 * w.time_label->margin());
    // Records the duration this width belongs to, so update_time_label() does not measure again
    // until the duration changes.
    w.time_label_fitted_duration = duration;
}
