// The tray menu's two style sheets, applied to a real menu: both parse, and
// the light theme gives a light menu, the dark theme a dark one.
#include "common/test_env.h"
#include "core/theme.h"
#include "core/tray.h"

#include <QApplication>
#include <QMenu>
#include <QtTest>

class TrayMenuTest : public QObject {
    Q_OBJECT
private slots:
    void sheet_follows_theme_data();
    void sheet_follows_theme();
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

LUMORA_TEST_MAIN(TrayMenuTest)
#include "tst_tray_menu.moc"
