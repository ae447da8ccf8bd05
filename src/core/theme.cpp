/*
 * Keeps named colours in an ordered list of key and value pairs and builds the light and dark sets
 * from it. get_theme_colors settles a setting to one of two tables and returns it by value, so a
 * caller may edit its map with set or remove without affecting another's. Lookups walk the list
 * and take the first match; color and css then convert between the two stored forms where needed.
 * Code with light and dark variants asks is_light, which judges bg_start and not the theme's name,
 * so an edited map can change sides.
 */
#include "core/theme.h"

#include "core/platform_theme.h"

#include <QRegularExpression>
#include <algorithm>

// Entries are taken as given, with no check for duplicates: a key listed twice counts twice in
// size() and keys(), while lookups see only the first.
ThemeColors::ThemeColors(std::initializer_list<std::pair<QString, Value>> entries)
    : m_entries(entries)
{
}

bool ThemeColors::contains(const QString &key) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto &e) { return e.first == key; });
}

QStringList ThemeColors::keys() const
{
    QStringList out;
    out.reserve(int(m_entries.size()));
    for (const auto &e : m_entries)
        out << e.first;
    return out;
}

// The fallback holds the QColor alternative, so the result alone can't tell an absent key from a
// stored invalid colour; contains or is_color can.
ThemeColors::Value ThemeColors::value(const QString &key) const
{
    for (const auto &e : m_entries)
        if (e.first == key)
            return e.second;
    return QColor();
}

bool ThemeColors::is_color(const QString &key) const
{
    for (const auto &e : m_entries)
        if (e.first == key)
            return std::holds_alternative<QColor>(e.second);
    return false;
}

bool ThemeColors::is_text(const QString &key) const
{
    for (const auto &e : m_entries)
        if (e.first == key)
            return std::holds_alternative<QString>(e.second);
    return false;
}

// Reads the "rgba(r, g, b, a)" texts of the tables (alpha a fraction 0..1);
// anything else goes through QColor's own parser.
static QColor color_from_css(const QString &text)
{
    // Channels are whole numbers without a sign; alpha may be written 1, 0.62 or .5, but not with
    // a percent sign or a trailing dot.
    static const QRegularExpression rgba(QStringLiteral(
        R"(^\s*rgba\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*([0-9]*\.?[0-9]+)\s*\)\s*$)"));
    const auto m = rgba.match(text);
    if (m.hasMatch()) {
        // Values out of range are clamped, so 300 becomes 255; a number too long for int makes
        // toInt return 0.
        const int r = std::clamp(m.captured(1).toInt(), 0, 255);
        const int g = std::clamp(m.captured(2).toInt(), 0, 255);
        const int b = std::clamp(m.captured(3).toInt(), 0, 255);
        const double a = std::clamp(m.captured(4).toDouble(), 0.0, 1.0);
        // QColor takes alpha as 0-255, so it is rounded before the int conversion: 0.72 * 255 is
        // 183.6 and gives 184, where plain truncation would give 183.
        return QColor(r, g, b, int(py::round_half_even(a * 255.0)));
    }
    return QColor::fromString(text);
}

QColor ThemeColors::color(const QString &key) const
{
    for (const auto &e : m_entries) {
        if (e.first != key)
            continue;
        if (const auto *c = std::get_if<QColor>(&e.second))
            return *c;
        return color_from_css(std::get<QString>(e.second));
    }
    return QColor();
}

QString ThemeColors::css(const QString &key) const
{
    for (const auto &e : m_entries) {
        if (e.first != key)
            continue;
        if (const auto *t = std::get_if<QString>(&e.second))
            return *t;
        const QColor &c = std::get<QColor>(e.second);
        // The alpha is written on the 0-255 scale, while color_from_css reads a fraction. This
        // text must not go back in through set and color: an alpha of 40 would be clamped to 1.0
        // and come out opaque.
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    }
    return QString();
}

// Only the first match is replaced, the one lookups find. The new value may be of the other kind,
// which changes what is_color and is_text answer for the key.
void ThemeColors::set(const QString &key, const Value &value)
{
    for (auto &e : m_entries) {
        if (e.first == key) {
            e.second = value;
            return;
        }
    }
    m_entries.emplace_back(key, value);
}

void ThemeColors::remove(const QString &key)
{
    // Kept entries move forward in their old order and erase cuts off the tail. Duplicates all go,
    // and an absent key changes nothing.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const auto &e) { return e.first == key; }),
                    m_entries.end());
}

// HSL lightness is the mean of the largest and smallest channel: (230, 240, 255) gives about 242
// and is light, (10, 16, 28) gives 19 and is dark. A grey of exactly 128 is dark too.
bool is_light_color(const QColor &color)
{
    return color.lightness() > 128;
}

bool ThemeColors::is_light() const
{
    return is_light_color(contains(QStringLiteral("bg_start")) ? color(QStringLiteral("bg_start")) : QColor(0, 0, 0));
}

namespace {

// The keys, their order and the kind of each value must match dark_table. A key added to one table
// alone would give an invalid colour or empty text in the other look.
ThemeColors light_table()
{
    return {
        {QStringLiteral("bg_start"), QColor(230, 240, 255)},
        {QStringLiteral("bg_mid"), QColor(245, 250, 255)},
        {QStringLiteral("bg_end"), QColor(255, 238, 245)},
        {QStringLiteral("orb_blue"), QColor(120, 180, 255, 40)},
        {QStringLiteral("orb_pink"), QColor(255, 160, 190, 35)},
        {QStringLiteral("orb_mint"), QColor(120, 230, 200, 30)},
        {QStringLiteral("orb_gold"), QColor(255, 210, 140, 25)},
        {QStringLiteral("panel_bg"), QStringLiteral("rgba(255, 255, 255, 0.62)")},
        {QStringLiteral("panel_shadow"), QColor(0, 0, 0, 70)},
        {QStringLiteral("video_bg"), QStringLiteral("rgba(255, 255, 255, 0.72)")},
        {QStringLiteral("video_border"), QStringLiteral("rgba(0, 0, 0, 0.1)")},
        {QStringLiteral("controls_glass_a"), QStringLiteral("rgba(255, 255, 255, 0.88)")},
        {QStringLiteral("controls_glass_b"), QStringLiteral("rgba(241, 246, 253, 0.9)")},
        {QStringLiteral("controls_glass_c"), QStringLiteral("rgba(220, 230, 244, 0.94)")},
        {QStringLiteral("controls_border"), QStringLiteral("rgba(74, 92, 120, 0.28)")},
        {QStringLiteral("controls_border_strong"), QStringLiteral("rgba(74, 92, 120, 0.48)")},
        {QStringLiteral("controls_shine"), QStringLiteral("rgba(255, 255, 255, 0.82)")},
        {QStringLiteral("controls_shadow"), QColor(26, 34, 48, 92)},
        {QStringLiteral("label"), QStringLiteral("rgba(20, 20, 20, 0.8)")},
        {QStringLiteral("label_muted"), QStringLiteral("rgba(20, 20, 20, 0.45)")},
        {QStringLiteral("icon_color"), QColor(32, 32, 36)},
    };
}

ThemeColors dark_table()
{
    return {
        {QStringLiteral("bg_start"), QColor(10, 16, 28)},
        {QStringLiteral("bg_mid"), QColor(14, 48, 60)},
        {QStringLiteral("bg_end"), QColor(40, 18, 28)},
        {QStringLiteral("orb_blue"), QColor(120, 200, 255, 50)},
        {QStringLiteral("orb_pink"), QColor(255, 120, 170, 45)},
        {QStringLiteral("orb_mint"), QColor(120, 255, 200, 35)},
        {QStringLiteral("orb_gold"), QColor(255, 210, 120, 30)},
        {QStringLiteral("panel_bg"), QStringLiteral("rgba(255, 255, 255, 0.04)")},
        {QStringLiteral("panel_shadow"), QColor(0, 0, 0, 115)},
        {QStringLiteral("video_bg"), QStringLiteral("rgba(6, 8, 12, 0.7)")},
        {QStringLiteral("video_border"), QStringLiteral("rgba(255, 255, 255, 0.12)")},
        {QStringLiteral("controls_glass_a"), QStringLiteral("rgba(255, 255, 255, 0.14)")},
        {QStringLiteral("controls_glass_b"), QStringLiteral("rgba(255, 255, 255, 0.09)")},
        {QStringLiteral("controls_glass_c"), QStringLiteral("rgba(255, 255, 255, 0.05)")},
        {QStringLiteral("controls_border"), QStringLiteral("rgba(255, 255, 255, 0.22)")},
        {QStringLiteral("controls_border_strong"), QStringLiteral("rgba(255, 255, 255, 0.32)")},
        {QStringLiteral("controls_shine"), QStringLiteral("rgba(255, 255, 255, 0.22)")},
        {QStringLiteral("controls_shadow"), QColor(0, 0, 0, 118)},
        {QStringLiteral("label"), QStringLiteral("rgba(255, 255, 255, 0.75)")},
        {QStringLiteral("label_muted"), QStringLiteral("rgba(255, 255, 255, 0.35)")},
        {QStringLiteral("icon_color"), QColor(238, 238, 240)},
    };
}

} // namespace

// Nothing is cached for "system", so following a change of the platform's scheme takes a new call;
// maps handed out earlier stay as they were.
ThemeColors get_theme_colors(const QString &theme)
{
    QString resolved = theme;
    if (theme == QLatin1String("system")) {
        // Light and "no preference" read as light; a dark scheme, or a query
        // that could not be made at all, as dark.
        switch (system_color_scheme()) {
        case SystemColorScheme::Light:
        case SystemColorScheme::Unknown:
            resolved = QStringLiteral("light");
            break;
        case SystemColorScheme::Dark:
        case SystemColorScheme::QueryFailed:
            resolved = QStringLiteral("dark");
            break;
        }
    }
    return resolved == QLatin1String("light") ? light_table() : dark_table();
}

// A null pointer becomes a null QString, which matches neither name and so ends at the dark table.
ThemeColors get_theme_colors(const char *theme)
{
    return get_theme_colors(QString::fromUtf8(theme));
}

ThemeColors get_theme_colors(const Json &theme)
{
    // A value that is not text can be neither "light" nor "system".
    if (!theme.is_string())
        return dark_table();
    return get_theme_colors(py::from_json_string(theme));
}

// Text is returned unchecked: an unknown name such as "blue" comes back as it is and turns into
// the dark table only in get_theme_colors.
QString theme_name_setting(const Json &settings)
{
    // The lookup below is on a const object and can't add a missing key, so the key's presence is
    // settled first.
    if (!settings.is_object() || !settings.contains("theme"))
        return QStringLiteral("system");
    const Json &value = settings["theme"];
    if (!value.is_string())
        return QStringLiteral("dark");
    return py::from_json_string(value);
}
