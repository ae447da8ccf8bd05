// The tray menu's two style sheets, applied to a real menu: both parse, and
// the light theme gives a light menu, the dark theme a dark one; dressed as a
// rounded popup it shows clean corners and its own colour on desktops with
// and without compositing.
#include "common/shown_popup.h"
#include "common/test_env.h"
#include "core/compositing.h"
#include "core/theme.h"
#include "core/tray.h"
#include "ui/widgets/rounded_popup.h"

#include <QApplication>
#include <QMenu>
#include <QtTest>

class TrayMenuTest : public QObject {
    Q_OBJECT
private slots:
    void sheet_follows_theme_data();
    void sheet_follows_theme();
    void rounded_popup_on_each_desktop_data();
    void rounded_popup_on_each_desktop();
    void redressed_when_the_desktop_changed();
};

void TrayMenuTest::sheet_follows_theme_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("light");
    QTest::newRow("light") << QStringLiteral("light") << true;
    QTest::newRow("dark") << QStringLiteral("dark") << false;
}

void TrayMenuTest::sheet_follows_theme()
{
    QFETCH(QString, theme);
    QFETCH(bool, light);
    QMenu menu;
    menu.addAction(QStringLiteral("Show"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Exit"));
    menu.setStyleSheet(get_tray_menu_style(get_theme_colors(theme)));
    menu.ensurePolished();
    menu.resize(menu.sizeHint());

    // Item text colour as the sheet sets it.
    const QColor text = menu.palette().color(QPalette::WindowText);
    QCOMPARE(text.lightness() > 128, !light);

    // The menu body, over a mid-grey backdrop, away from any text.
    QImage img(menu.size(), QImage::Format_ARGB32);
    img.fill(QColor(128, 128, 128));
    menu.render(&img);
    const QColor body = img.pixelColor(menu.width() - 4, menu.height() / 2);
    QVERIFY2((body.lightness() > 160) == light, qPrintable(QString::number(body.lightness())));
    QVERIFY(menu.sizeHint().height() >= 2 * 28);  // items at least 28 pixels high
}

void TrayMenuTest::rounded_popup_on_each_desktop_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("composited");
    for (bool composited : {true, false}) {
        const char *desktop = composited ? "composited" : "not composited";
        QTest::addRow("light, %s", desktop) << QStringLiteral("light") << composited;
        QTest::addRow("dark, %s", desktop) << QStringLiteral("dark") << composited;
    }
}

void TrayMenuTest::rounded_popup_on_each_desktop()
{
    QFETCH(QString, theme);
    QFETCH(bool, composited);
    set_desktop_composites_override(composited);
    struct Restore {
        ~Restore() { set_desktop_composites_override(std::nullopt); }
    } restore;

    const ThemeColors colors = get_theme_colors(theme);
    const QColor fill = get_tray_menu_fill(colors);
    QMenu menu;
    make_rounded_popup(&menu, {TRAY_MENU_RADIUS, 0, fill});
    menu.setStyleSheet(get_tray_menu_style(colors));
    menu.addAction(QStringLiteral("Show"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Exit"));
    QCOMPARE(rounded_popup_is_translucent(&menu), composited);
    QVERIFY(menu.windowFlags().testFlag(Qt::FramelessWindowHint));

    menu.popup(QPoint(150, 150));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QImage image;
    QTRY_VERIFY((image = lumora_test::shown_popup(&menu, composited)).size() == menu.size()
                && qAlpha(image.pixel(image.width() / 2, image.height() / 2)) > 200);
    const QPoint corners[] = {{0, 0}, {image.width() - 1, 0}, {0, image.height() - 1},
                              {image.width() - 1, image.height() - 1}, {2, 2}};
    for (QPoint corner : corners) {
        const QColor shown = image.pixelColor(corner);
        if (composited) {
            QVERIFY2(shown.alpha() == 0, qPrintable(QStringLiteral("corner %1,%2").arg(corner.x()).arg(corner.y())));
            continue;
        }
        // Cut away by the mask, or in the menu's own colour: never a black square.
        QVERIFY2(shown.alpha() == 0 || (qAbs(shown.red() - fill.red()) <= 12
                                        && qAbs(shown.green() - fill.green()) <= 12
                                        && qAbs(shown.blue() - fill.blue()) <= 12),
                 qPrintable(QStringLiteral("corner %1,%2 shows %3").arg(corner.x()).arg(corner.y()).arg(shown.name())));
    }
    if (!composited) {
        // The light body stays light: nothing under its half-clear colour darkens it.
        const QColor body = image.pixelColor(image.width() - 6, image.height() / 2);
        QCOMPARE(body.lightness() > 160, colors.is_light());
        if (colors.is_light())
            QVERIFY2(body.red() >= 225, qPrintable(body.name()));
    }
    menu.hide();
}

// A compositing manager that starts or stops while the program runs: the next
// dressing (a new theme) follows it, except that a window already made opaque
// cannot turn clear and stays opaque and cut round.
void TrayMenuTest::redressed_when_the_desktop_changed()
{
    struct Restore {
        ~Restore() { set_desktop_composites_override(std::nullopt); }
    } restore;
    const ThemeColors colors = get_theme_colors(QStringLiteral("light"));
    const RoundedPopupShape shape{TRAY_MENU_RADIUS, 0, get_tray_menu_fill(colors)};
    const auto dressed_and_shown = [&](QMenu &menu, bool composited) {
        set_desktop_composites_override(composited);
        make_rounded_popup(&menu, shape);
        menu.popup(QPoint(150, 150));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        menu.hide();
    };

    QMenu clear_first;
    clear_first.setStyleSheet(get_tray_menu_style(colors));
    clear_first.addAction(QStringLiteral("Exit"));
    dressed_and_shown(clear_first, true);
    QVERIFY(rounded_popup_is_translucent(&clear_first));
    QVERIFY(clear_first.mask().isEmpty());
    dressed_and_shown(clear_first, false);
    QVERIFY(!rounded_popup_is_translucent(&clear_first));
    QVERIFY(!clear_first.mask().isEmpty());
    QVERIFY(!clear_first.mask().contains(QPoint(0, 0)));

    QMenu opaque_first;
    opaque_first.setStyleSheet(get_tray_menu_style(colors));
    opaque_first.addAction(QStringLiteral("Exit"));
    dressed_and_shown(opaque_first, false);
    dressed_and_shown(opaque_first, true);
    QVERIFY(!rounded_popup_is_translucent(&opaque_first));
    QVERIFY(!opaque_first.mask().contains(QPoint(0, 0)));
    QVERIFY(opaque_first.mask().contains(QPoint(opaque_first.width() / 2, opaque_first.height() / 2)));
}

LUMORA_TEST_MAIN(TrayMenuTest)
#include "tst_tray_menu.moc"
