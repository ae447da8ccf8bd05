// The backdrop gradient: its corners, where the middle stop sits, and a
// theme switch.
#include "common/test_env.h"
#include "core/theme.h"
#include "ui/widgets/background.h"

#include <QApplication>
#include <QtTest>

namespace {

QImage rendered(QWidget &widget)
{
    // The image starts as opaque magenta, so a pixel the backdrop left unpainted shows up as a
    // colour far from those these tests expect.
    QImage out(widget.size(), QImage::Format_ARGB32);
    out.fill(Qt::magenta);
    widget.render(&out);
    return out;
}

bool near(QColor a, QColor b, int tolerance = 3)
{
    // Only `a`, the measured pixel, has to be opaque. The tolerance holds for each channel by
    // itself, so by default red, green and blue may each be off by 3.
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && a.alpha() == 255;
}

QString describe(QColor c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The point at fraction t of the gradient line of a w by h widget.
QPoint along(QSize s, double t)
{
    // The gradient runs from corner to corner, so scaling both sides by t stays on its line: 0.45
    // of 800 by 200 is (360, 90), and of 200 by 800 it is (90, 360). Keep t below 1, since 1 gives
    // a point just outside the image.
    return QPoint(int(t * s.width()), int(t * s.height()));
}

} // namespace

class BackgroundTest : public QObject {
    Q_OBJECT
private slots:
    void corners_data();
    void corners();
    void middle_stop_at_045_data();
    void middle_stop_at_045();
    void set_theme_repaints();
};

void BackgroundTest::corners_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QSize>("size");
    for (const char *theme : {"light", "dark"}) {
        QTest::addRow("%s wide", theme) << QString::fromLatin1(theme) << QSize(600, 150);
        QTest::addRow("%s tall", theme) << QString::fromLatin1(theme) << QSize(150, 600);
    }
}

void BackgroundTest::corners()
{
    QFETCH(QString, theme);
    QFETCH(QSize, size);
    const ThemeColors colors = get_theme_colors(theme);
    BackgroundWidget widget(colors);
    QVERIFY(!widget.parent());
    widget.resize(size);
    const QImage img = rendered(widget);
    const QColor start = colors.color("bg_start"), end = colors.color("bg_end");
    QVERIFY2(near(img.pixelColor(0, 0), start), qPrintable(describe(img.pixelColor(0, 0))));
    // Pixels count from 0, so the last one of a 600 by 150 widget is (599, 149).
    const QPoint last(size.width() - 1, size.height() - 1);
    QVERIFY2(near(img.pixelColor(last), end), qPrintable(describe(img.pixelColor(last))));
}

void BackgroundTest::middle_stop_at_045_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("wide") << QSize(800, 200);
    QTest::newRow("tall") << QSize(200, 800);
}

void BackgroundTest::middle_stop_at_045()
{
    QFETCH(QSize, size);
    // Dark ends, white middle: the brightest point marks the middle stop.
    const ThemeColors colors{{"bg_start", QColor(0, 0, 0)}, {"bg_mid", QColor(255, 255, 255)}, {"bg_end", QColor(0, 0, 0)}};
    BackgroundWidget widget(colors);
    widget.resize(size);
    const QImage img = rendered(widget);
    const QColor at45 = img.pixelColor(along(size, 0.45));
    const QColor at50 = img.pixelColor(along(size, 0.5));
    QVERIFY2(at45.red() >= 250, qPrintable(describe(at45)));
    // From the middle stop at 0.45 to the end is 0.55 of the line. At 0.5 the colour has gone 0.05
    // / 0.55, about 0.091, of the way to black: 255 * 0.909 is about 232.
    QVERIFY2(qAbs(at50.red() - 232) <= 4, qPrintable(describe(at50)));  // 0.05 of the way back to black
}

void BackgroundTest::set_theme_repaints()
{
    BackgroundWidget widget(get_theme_colors("light"));
    widget.resize(300, 200);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // The expected colours are written out here rather than read from the theme, so a change to
    // the theme's end colours has to be made here too.
    QVERIFY(near(widget.grab().toImage().pixelColor(0, 0), QColor(230, 240, 255)));
    widget.set_theme(get_theme_colors("dark"));
    // Retried while events are handled, so the new look need not be there the moment set_theme()
    // returns.
    QTRY_VERIFY(near(widget.grab().toImage().pixelColor(0, 0), QColor(10, 16, 28)));
    QVERIFY(near(widget.grab().toImage().pixelColor(299, 199), QColor(40, 18, 28)));
    QCOMPARE(widget.theme_colors, get_theme_colors("dark"));
}

LUMORA_TEST_MAIN(BackgroundTest)
#include "tst_background.moc"
