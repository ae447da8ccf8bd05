// The two colour tables, the theme-name resolution (including "system"), the
// light/dark rule every consumer shares, and the tray menu's sheet choice.
#include "common/test_env.h"
#include "core/platform_theme.h"
#include "core/theme.h"
#include "core/tray.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QtTest>

// Lets a ThemeColors travel through QTest::addColumn and QFETCH, which store column values as Qt
// metatypes.
Q_DECLARE_METATYPE(ThemeColors)

class ThemeTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row. The override outlives the
    // test that set it, so without this reset a scheme forced by system_scheme would still answer
    // in real_system_query_answers_quickly.
    void cleanup() { set_system_color_scheme_override(std::nullopt); }

    void tables_data();
    void tables();
    void key_order();
    void theme_names_data();
    void theme_names();
    void system_scheme_data();
    void system_scheme();
    void real_system_query_answers_quickly();
    void maps_are_independent();
    void border_and_shine();
    void lightness_rule_data();
    void lightness_rule();
    void css_and_color_forms();
    void tray_sheet_data();
    void tray_sheet();
};

// Values of the table: a QColor as "r,g,b,a", a text value as itself.
static QString form(const ThemeColors &c, const QString &key)
{
    // The form is asked for first because both getters convert: css() on a colour key would give
    // an rgba(...) text, not the four plain numbers the table rows hold.
    if (c.is_color(key)) {
        const QColor q = c.color(key);
        return QStringLiteral("%1,%2,%3,%4").arg(q.red()).arg(q.green()).arg(q.blue()).arg(q.alpha());
    }
    return c.css(key);
}

void ThemeTest::tables_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    // Each row is key, light value, dark value, written as form() returns them: four numbers for a
    // colour, the exact text for a text value. The text is compared letter by letter, so 0.7 and
    // 0.70 would differ.
    const char *rows[][3] = {
        {"bg_start", "230,240,255,255", "10,16,28,255"},
        {"bg_mid", "245,250,255,255", "14,48,60,255"},
        {"bg_end", "255,238,245,255", "40,18,28,255"},
        {"orb_blue", "120,180,255,40", "120,200,255,50"},
        {"orb_pink", "255,160,190,35", "255,120,170,45"},
        {"orb_mint", "120,230,200,30", "120,255,200,35"},
        {"orb_gold", "255,210,140,25", "255,210,120,30"},
        {"panel_bg", "rgba(255, 255, 255, 0.62)", "rgba(255, 255, 255, 0.04)"},
        {"panel_shadow", "0,0,0,70", "0,0,0,115"},
        {"video_bg", "rgba(255, 255, 255, 0.72)", "rgba(6, 8, 12, 0.7)"},
        {"video_border", "rgba(0, 0, 0, 0.1)", "rgba(255, 255, 255, 0.12)"},
        {"controls_glass_a", "rgba(255, 255, 255, 0.88)", "rgba(255, 255, 255, 0.14)"},
        {"controls_glass_b", "rgba(241, 246, 253, 0.9)", "rgba(255, 255, 255, 0.09)"},
        {"controls_glass_c", "rgba(220, 230, 244, 0.94)", "rgba(255, 255, 255, 0.05)"},
        {"controls_border", "rgba(74, 92, 120, 0.28)", "rgba(255, 255, 255, 0.22)"},
        {"controls_border_strong", "rgba(74, 92, 120, 0.48)", "rgba(255, 255, 255, 0.32)"},
        {"controls_shine", "rgba(255, 255, 255, 0.82)", "rgba(255, 255, 255, 0.22)"},
        {"controls_shadow", "26,34,48,92", "0,0,0,118"},
        {"label", "rgba(20, 20, 20, 0.8)", "rgba(255, 255, 255, 0.75)"},
        {"label_muted", "rgba(20, 20, 20, 0.45)", "rgba(255, 255, 255, 0.35)"},
        {"icon_color", "32,32,36,255", "238,238,240,255"},
    };
    for (const auto &r : rows)
        QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]) << QString::fromLatin1(r[2]);
}

void ThemeTest::tables()
{
    QFETCH(QString, key);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    const ThemeColors l = get_theme_colors("light");
    const ThemeColors d = get_theme_colors("dark");
    // Checked first, since a missing key raises no error: it reads as an invalid colour or an
    // empty text.
    QVERIFY(l.contains(key));
    // The form of a key (colour or text) is the same in both looks.
    QCOMPARE(l.is_color(key), d.is_color(key));
    // The expected text itself tells the form: one starting with rgba is a text value, one
    // starting with a digit is a colour.
    QCOMPARE(l.is_color(key), !light.startsWith(QLatin1String("rgba")));
    QCOMPARE(form(l, key), light);
    QCOMPARE(form(d, key), dark);
}

void ThemeTest::key_order()
{
    const QStringList l = get_theme_colors("light").keys();
    const QStringList d = get_theme_colors("dark").keys();
    // tables() looks up just the keys it lists, so a key added to the theme would go unnoticed
    // there. This count catches it, and must change together with the rows of tables_data.
    QCOMPARE(l.size(), 21);
    QCOMPARE(l, d);
    QCOMPARE(l.first(), QStringLiteral("bg_start"));
    QCOMPARE(l.last(), QStringLiteral("icon_color"));
    // Seven colours come before it (three bg_, four orb_), so the first text value stands at index
    // 7.
    QCOMPARE(l.at(7), QStringLiteral("panel_bg"));
}

void ThemeTest::theme_names_data()
{
    // The column holds JSON source, so a string row carries its own quotes: R"("light")" is the
    // seven characters "light" with the quotes counted. Only the exact lower-case word selects the
    // light table; other case, a trailing blank or a value that is not a string falls back to
    // dark.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QColor>("bg_start");
    const QColor light(230, 240, 255), dark(10, 16, 28);
    QTest::newRow("light") << QByteArray(R"("light")") << light;
    QTest::newRow("dark") << QByteArray(R"("dark")") << dark;
    QTest::newRow("Light") << QByteArray(R"("Light")") << dark;
    QTest::newRow("empty") << QByteArray(R"("")") << dark;
    QTest::newRow("blue") << QByteArray(R"("blue")") << dark;
    QTest::newRow("light with blank") << QByteArray(R"("light ")") << dark;
    QTest::newRow("number") << QByteArray("1") << dark;
    QTest::newRow("null") << QByteArray("null") << dark;
    QTest::newRow("true") << QByteArray("true") << dark;
    QTest::newRow("list") << QByteArray(R"(["light"])") << dark;
}

void ThemeTest::theme_names()
{
    QFETCH(QByteArray, json);
    QFETCH(QColor, bg_start);
    const Json value = Json::parse(json.constData());
    QCOMPARE(get_theme_colors(value).color("bg_start"), bg_start);
    // A string must resolve alike through both overloads, as JSON and as converted text. The other
    // JSON types have no text to convert, so they go through the first one alone.
    if (value.is_string())
        QCOMPARE(get_theme_colors(py::from_json_string(value)).color("bg_start"), bg_start);
}

void ThemeTest::system_scheme_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<bool>("light");
    QTest::newRow("dark") << int(SystemColorScheme::Dark) << false;
    QTest::newRow("light") << int(SystemColorScheme::Light) << true;
    // No preference and a failed query are different answers: the first resolves to light, the
    // second to dark.
    QTest::newRow("no preference") << int(SystemColorScheme::Unknown) << true;
    QTest::newRow("query failed") << int(SystemColorScheme::QueryFailed) << false;
}

void ThemeTest::system_scheme()
{
    QFETCH(int, scheme);
    QFETCH(bool, light);
    // The scheme is forced before the lookup, so the result does not depend on the desktop running
    // the test.
    set_system_color_scheme_override(SystemColorScheme(scheme));
    const ThemeColors c = get_theme_colors("system");
    QCOMPARE(c, get_theme_colors(light ? "light" : "dark"));
    QCOMPARE(get_tray_menu_style(c), get_tray_menu_style(get_theme_colors(light ? "light" : "dark")));
    // Resolved at each call: a later change shows at the next call.
    set_system_color_scheme_override(light ? SystemColorScheme::Dark : SystemColorScheme::Light);
    QCOMPARE(get_theme_colors("system").is_light(), !light);
}

void ThemeTest::real_system_query_answers_quickly()
{
    // Whatever this machine's desktop says (here usually nothing at all), the
    // answer comes without a long wait and resolves to one of the two tables.
    // A long wait is one on the bus's own default of 25 s per call: the bound
    // catches that, not a speed, and lies several times past what a busy
    // machine takes to ask the bus.
    QElapsedTimer timer;
    timer.start();
    // No override is set here, so this lookup asks the real system. Both the query and the
    // building of the table fall inside the timed span.
    const ThemeColors c = get_theme_colors("system");
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(c == get_theme_colors("light") || c == get_theme_colors("dark"));
    // A desktop that states no preference must not be reported as a failed query, because the two
    // resolve to opposite tables.
    QVERIFY(system_color_scheme() != SystemColorScheme::QueryFailed);
}

void ThemeTest::maps_are_independent()
{
    ThemeColors a = get_theme_colors("dark");
    const ThemeColors b = get_theme_colors("dark");
    QCOMPARE(a, b);
    // One colour and one text value are changed in a. The earlier copy b and a fresh lookup must
    // both keep the table's values, which would fail if the maps shared storage that set() writes
    // to.
    a.set("bg_start", QColor(1, 2, 3));
    a.set("label", QStringLiteral("red"));
    QCOMPARE(b.color("bg_start"), QColor(10, 16, 28));
    QCOMPARE(get_theme_colors("dark").css("label"), QStringLiteral("rgba(255, 255, 255, 0.75)"));
    QCOMPARE(a.keys(), b.keys());  // a replaced value keeps its place
}

void ThemeTest::border_and_shine()
{
    const ThemeColors d = get_theme_colors("dark");
    const ThemeColors l = get_theme_colors("light");
    // In the dark table both are rgba(255, 255, 255, 0.22). In the light one the border is a
    // blue-grey at 0.28 and the shine white at 0.82.
    QCOMPARE(d.css("controls_border"), d.css("controls_shine"));
    QVERIFY(l.css("controls_border") != l.css("controls_shine"));
}

void ThemeTest::lightness_rule_data()
{
    QTest::addColumn<ThemeColors>("colors");
    QTest::addColumn<bool>("light");
    QTest::newRow("light table") << get_theme_colors("light") << true;
    QTest::newRow("dark table") << get_theme_colors("dark") << false;
    // The limit is strict: bg_start counts as light from 129 up, and 128 is still dark. The pairs
    // below test both sides of it, once with a hue and once in grey.
    QTest::newRow("lightness 128") << ThemeColors{{"bg_start", QColor::fromHsl(200, 100, 128)}} << false;
    QTest::newRow("lightness 129") << ThemeColors{{"bg_start", QColor::fromHsl(200, 100, 129)}} << true;
    QTest::newRow("grey 128") << ThemeColors{{"bg_start", QColor(128, 128, 128)}} << false;
    QTest::newRow("grey 129") << ThemeColors{{"bg_start", QColor(129, 129, 129)}} << true;
    // A white bg_mid does not stand in for a missing bg_start: without that key the answer is
    // dark.
    QTest::newRow("no bg_start") << ThemeColors{{"bg_mid", QColor(255, 255, 255)}} << false;
    QTest::newRow("empty map") << ThemeColors() << false;
}

void ThemeTest::lightness_rule()
{
    QFETCH(ThemeColors, colors);
    QFETCH(bool, light);
    // Picks out the hand-made one-colour maps; the full tables have more keys. It confirms that
    // the colour really has lightness 128 or 129, since a conversion from HSL that rounded
    // differently would move the row off the limit unnoticed.
    if (colors.contains("bg_start") && colors.size() == 1) {
        const int l = colors.color("bg_start").lightness();
        QVERIFY(l == 128 || l == 129);
    }
    QCOMPARE(colors.is_light(), light);
}

void ThemeTest::css_and_color_forms()
{
    const ThemeColors l = get_theme_colors("light");
    // A text value read as a colour, and a colour value read as text.
    QCOMPARE(l.color("panel_bg"), QColor(255, 255, 255, 158));  // 0.62 * 255 = 158.1
    // 0.8 * 255 = 204 exactly.
    QCOMPARE(l.color("label"), QColor(20, 20, 20, 204));
    // A colour read as text keeps its alpha as the whole number 70 on the 0 to 255 scale, whereas
    // the table's own text values write alpha as a fraction.
    QCOMPARE(l.css("panel_shadow"), QStringLiteral("rgba(0, 0, 0, 70)"));
    QVERIFY(!l.color("no_such_key").isValid());
    QVERIFY(l.css("no_such_key").isEmpty());
}

void ThemeTest::tray_sheet_data()
{
    QTest::addColumn<ThemeColors>("colors");
    QTest::addColumn<bool>("light");
    QTest::newRow("light table") << get_theme_colors("light") << true;
    QTest::newRow("dark table") << get_theme_colors("dark") << false;
    // These rows repeat the limits of lightness_rule, so the menu's sheet cannot switch at a
    // different lightness from is_light().
    QTest::newRow("no bg_start") << ThemeColors{{"bg_mid", QColor(255, 255, 255)}} << false;
    QTest::newRow("lightness 128") << ThemeColors{{"bg_start", QColor(128, 128, 128)}} << false;
    QTest::newRow("lightness 129") << ThemeColors{{"bg_start", QColor(129, 129, 129)}} << true;
}

void ThemeTest::tray_sheet()
{
    QFETCH(ThemeColors, colors);
    QFETCH(bool, light);
    const QString sheet = get_tray_menu_style(colors);
    // Exactly one of the two text colours may appear, so a sheet mixing both looks fails on one of
    // these lines.
    QCOMPARE(sheet.contains("color: #1a1a1a;"), light);
    QCOMPARE(sheet.contains("color: #F4F7FA;"), !light);
    // The same five rules, in the same order, in both sheets.
    int at = -1;
    for (const char *rule : {"QMenu {", "QMenu::item {", "QMenu::item:selected {", "QMenu::separator {", "QMenu::indicator {"}) {
        // indexOf gives -1 for a missing rule, and at starts at -1, so an absent rule fails the
        // check just as one out of order does.
        const int next = sheet.indexOf(QLatin1String(rule));
        QVERIFY2(next > at, rule);
        at = next;
    }
    // Only the dark sheet gives the items their own text colour.
    const QString item = sheet.section("QMenu::item {", 1).section('}', 0, 0);
    // The pattern wants a line start or white space before color:, so the background-color: in the
    // same rule does not count as a text colour.
    QCOMPARE(item.contains(QRegularExpression(R"((^|\s)color:)")), !light);
    QCOMPARE(item.contains("background-color: transparent;"), true);
}

int main(int argc, char **argv)
{
    // Comes before the application object and the tests, so that both already run with the private
    // folder in place.
    lumora_test::ensure_private_appdata();
    QGuiApplication app(argc, argv);
    ThemeTest tc;
    // QTEST_MAIN would do this itself; a hand-written main has to, so that Qt Test can find data
    // files relative to the source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_theme.moc"
