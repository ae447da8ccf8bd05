// The seek flash: where the icon lands, which icon and text it shows, its
// opacity property and that mouse and wheel events pass through it.
#include "common/test_env.h"
#include "ui/widgets/seek_flash.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

namespace {

// At 640 x 400 the expected icon square is 260 pixels wide, more than this 256-pixel source, so a
// pixmap taken from the icon without scaling up would leave the square unfilled.
QIcon solid_icon(QColor color)
{
    QPixmap pm(256, 256);
    pm.fill(color);
    return QIcon(pm);
}

// The image starts transparent and the flags leave out DrawWindowBackground, so the widget's
// background adds no ink and every covered pixel comes from the overlay's own painting.
QImage rendered(QWidget &widget)
{
    QImage out(widget.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    widget.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out.convertToFormat(QImage::Format_ARGB32);
}

// Bounding box of pixels with any ink.
QRect ink_box(const QImage &img)
{
    // Uniting with a null rectangle yields the other one, so the first inked pixel starts the box.
    // An image without ink returns it null, and callers test that with isValid().
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Flash of a value over a bare widget, without icons: the number alone.
QImage number_only(double value, QSize size = QSize(640, 400))
{
    SeekFlashOverlay flash;
    flash.resize(size);
    flash.set_opacity(1.0);
    flash.set_value(value);
    return rendered(flash);
}

} // namespace

// Qt Test runs a slot ending in _data first and then repeats its namesake once per row. Each test
// builds its own overlay, so none depends on what another left behind.
class SeekFlashTest : public QObject {
    Q_OBJECT
private slots:
    void icon_geometry_data();
    void icon_geometry();
    void direction_picks_the_icon();
    void rounding_of_the_number_data();
    void rounding_of_the_number();
    void number_text_and_size_data();
    void number_text_and_size();
    void zero_paints_nothing();
    void text_color_changes_nothing();
    void opacity_property();
    void opacity_scales_the_paint();
    void events_pass_through();
};

// The squares follow the side formula in number_text_and_size. For 640 x 400 the shorter edge is
// 400, 0.65 of it is 260, and (640 - 260) / 2 = 190 gives the left edge. For 150 x 150 the minimum
// of 200 wins, so the square starts at -25 and overhangs the widget on all sides.
void SeekFlashTest::icon_geometry_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("icon");
    QTest::newRow("640 x 400") << QSize(640, 400) << QRect(190, 70, 260, 260);
    QTest::newRow("300 x 300") << QSize(300, 300) << QRect(50, 50, 200, 200);
    QTest::newRow("150 x 150") << QSize(150, 150) << QRect(-25, -25, 200, 200);
    QTest::newRow("odd 301 x 200") << QSize(301, 200) << QRect(50, 0, 200, 200);  // floor of 50.5
}

void SeekFlashTest::icon_geometry()
{
    QFETCH(QSize, size);
    QFETCH(QRect, icon);
    SeekFlashOverlay flash;
    flash.resize(size);
    flash.set_icons(solid_icon(Qt::red), solid_icon(Qt::blue));
    flash.set_opacity(1.0);
    flash.set_value(10);
    const QImage img = rendered(flash);
    // Ink can't fall outside the widget, so the overhanging 200-pixel square of the 150 x 150 row
    // is expected to cover just the whole widget. Its corner at (-22, -22) is outside the image,
    // which is why the colour check below has a guard.
    QCOMPARE(ink_box(img), icon.intersected(QRect(QPoint(0, 0), size)));
    // The icon's corner, away from the number, is the forward icon's colour.
    const QPoint corner = icon.topLeft() + QPoint(3, 3);
    if (img.rect().contains(corner))
        QCOMPARE(img.pixelColor(corner), QColor(Qt::blue));

    // A resize renders the icon anew for the new size.
    flash.resize(300, 300);
    // Neither set_icons nor set_value is called again, so an icon kept at its old size or place
    // would fail here.
    QCOMPARE(ink_box(rendered(flash)), QRect(50, 50, 200, 200));
}

void SeekFlashTest::direction_picks_the_icon()
{
    SeekFlashOverlay flash;
    flash.resize(300, 300);
    flash.set_opacity(1.0);
    flash.set_value(-15);
    // Before set_icons only the number is drawn.
    QVERIFY(ink_box(rendered(flash)).width() < 200);

    flash.set_icons(solid_icon(Qt::red), solid_icon(Qt::blue));
    // In a 300 x 300 widget the icon square starts at (50, 50), so (55, 55) lies just inside its
    // corner, clear of the centred number.
    QCOMPARE(rendered(flash).pixelColor(55, 55), QColor(Qt::red));
    flash.set_value(7);
    QCOMPARE(rendered(flash).pixelColor(55, 55), QColor(Qt::blue));
    flash.set_value(-10);
    QCOMPARE(rendered(flash).pixelColor(55, 55), QColor(Qt::red));
    // The value stays at -10 here: new icons must replace the one on show without another
    // set_value.
    flash.set_icons(solid_icon(Qt::green), solid_icon(Qt::yellow));
    QCOMPARE(rendered(flash).pixelColor(55, 55), QColor(Qt::green));
}

// The halves tell the rounding rule apart: ties go to the even number, so 2.5 gives 2 where
// rounding away from zero would give 3, while 3.5 gives 4 under both rules.
void SeekFlashTest::rounding_of_the_number_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("same_as");
    QTest::newRow("2.5 shows +2") << 2.5 << 2.0;
    QTest::newRow("-2.5 shows -2") << -2.5 << -2.0;
    QTest::newRow("3.5 shows +4") << 3.5 << 4.0;
    QTest::newRow("10.4 shows +10") << 10.4 << 10.0;
    // Below one half the number rounds to 0 and still carries a sign.
    QTest::newRow("0.4 shows -0") << 0.4 << -0.4;
}

void SeekFlashTest::rounding_of_the_number()
{
    QFETCH(double, value);
    QFETCH(double, same_as);
    QCOMPARE(number_only(value), number_only(same_as));
    // Shows that the comparison can tell neighbouring numbers apart. For 2.5 the other picture is
    // that of 3, and for 0.4 it is that of 0.6, which rounds to 1.
    QVERIFY(number_only(value) != number_only(same_as + 1));
}

// The font size goes with the icon square, not the widget: 62 for a side of 260, and 48 for the
// minimum side of 200 that both smaller widgets get.
void SeekFlashTest::number_text_and_size_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("pixel_size");
    QTest::newRow("-15 in 640 x 400") << -15.0 << QStringLiteral("-15") << QSize(640, 400) << 62;
    QTest::newRow("+7 in 300 x 300") << 7.0 << QStringLiteral("+7") << QSize(300, 300) << 48;
    QTest::newRow("+10 in 150 x 150") << 10.0 << QStringLiteral("+10") << QSize(150, 150) << 48;
}

void SeekFlashTest::number_text_and_size()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(QSize, size);
    QFETCH(int, pixel_size);
    // The same text, drawn by hand in the same font and square, covers the
    // same pixels (whatever font "Segoe UI" resolves to on this machine).
    const int m = qMin(size.width(), size.height());
    // At 300 x 300, 0.65 of the edge is 195 and the edge less 40 is 260. The smaller, 195, is then
    // raised to 200.
    const int side = qMax(200, qMin(int(qRound(m * 0.65)), m - 40));
    const QRectF square((size.width() - side) / 2, (size.height() - side) / 2, side, side);
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QPainter p(&expected);
    QFont font(QStringLiteral("Segoe UI"), 48, QFont::Bold);
    // Replaces the 48-point size given to the constructor, so the text doesn't vary with the
    // screen's resolution.
    font.setPixelSize(pixel_size);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(square, Qt::AlignCenter, text);
    p.end();

    const QRect want = ink_box(expected.convertToFormat(QImage::Format_ARGB32));
    const QRect got = ink_box(number_only(value, size));
    // Without this, two empty boxes would agree on all four edges and the comparison would pass
    // with nothing drawn.
    QVERIFY(want.isValid());
    QVERIFY2(qAbs(got.left() - want.left()) <= 1 && qAbs(got.right() - want.right()) <= 1
                 && qAbs(got.top() - want.top()) <= 1 && qAbs(got.bottom() - want.bottom()) <= 1,
             qPrintable(QStringLiteral("got %1,%2 %3x%4, want %5,%6 %7x%8")
                            .arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())
                            .arg(want.x()).arg(want.y()).arg(want.width()).arg(want.height())));
    // The number is painted in the gradient's light blue to pink, not in white.
    const QImage img = number_only(value, size);
    bool tinted = false;
    for (int y = got.top(); y <= got.bottom() && !tinted; ++y)
        for (int x = got.left(); x <= got.right() && !tinted; ++x) {
            const QColor c = img.pixelColor(x, y);
            // Nearly opaque pixels are used so that faint edge pixels don't decide. White has
            // equal red and blue and can't pass; one pixel with blue more than 20 above red is
            // enough.
            tinted = c.alpha() > 200 && c.red() < c.blue() - 20;
        }
    QVERIFY(tinted);
}

void SeekFlashTest::zero_paints_nothing()
{
    SeekFlashOverlay flash;
    flash.resize(300, 300);
    flash.set_icons(solid_icon(Qt::red), solid_icon(Qt::blue));
    flash.set_opacity(1.0);
    QVERIFY(!ink_box(rendered(flash)).isValid());  // never set
    flash.set_value(5);
    QVERIFY(ink_box(rendered(flash)).isValid());
    // Going back to zero must remove both the icon and the number, though the opacity is still 1.
    flash.set_value(0);
    QVERIFY(!ink_box(rendered(flash)).isValid());
}

void SeekFlashTest::text_color_changes_nothing()
{
    SeekFlashOverlay flash;
    flash.resize(300, 300);
    flash.set_opacity(1.0);
    flash.set_value(-5);
    const QImage before = rendered(flash);
    // The whole picture is compared, so the colour set here must affect neither the number's fill
    // nor its outline.
    flash.set_text_color(Qt::red);
    QCOMPARE(rendered(flash), before);
}

void SeekFlashTest::opacity_property()
{
    QWidget parent;
    parent.resize(300, 300);
    SeekFlashOverlay flash(&parent);
    // A child counts as visible only while its parent is shown, so the isVisible() checks below
    // need this. Showing the parent may show the flash too, hence the explicit hide() that
    // follows.
    parent.show();
    flash.hide();
    QVERIFY(flash.testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(flash.get_opacity(), 0.0);

    flash.set_opacity(0.4);
    QVERIFY(flash.isVisible());
    // Values outside 0 to 1 are clamped: 1.7 becomes 1 and -0.2 becomes 0. Reaching 0 also hides
    // the widget, and a value above 0 shows it again.
    flash.set_opacity(1.7);
    QCOMPARE(flash.get_opacity(), 1.0);
    flash.set_opacity(-0.2);
    QCOMPARE(flash.get_opacity(), 0.0);
    QVERIFY(flash.isHidden());
    // Animations find it by name.
    QVERIFY(flash.setProperty("opacity", 0.25));
    // setProperty() returns true only for a property the class declares. An unknown name would be
    // stored as a dynamic property, return false and leave get_opacity() at 0.
    QCOMPARE(flash.get_opacity(), 0.25);
    QCOMPARE(flash.property("opacity").toDouble(), 0.25);
    QVERIFY(flash.isVisible());
    flash.setProperty("opacity", 0.0);
    QVERIFY(flash.isHidden());
}

void SeekFlashTest::opacity_scales_the_paint()
{
    SeekFlashOverlay flash;
    flash.resize(300, 300);
    flash.set_icons(solid_icon(Qt::red), solid_icon(Qt::blue));
    flash.set_value(10);
    flash.set_opacity(0.5);
    // Half of 255 is 127.5, so the solid icon should come out near 128, with two levels allowed
    // for rounding.
    QVERIFY(qAbs(rendered(flash).pixelColor(55, 55).alpha() - 128) <= 2);
    flash.set_opacity(1.0);
    QCOMPARE(rendered(flash).pixelColor(55, 55).alpha(), 255);
}

void SeekFlashTest::events_pass_through()
{
    // A button and a wheel-counting widget beneath a visible flash.
    struct WheelCounter : QWidget {
        using QWidget::QWidget;
        int wheels = 0;
        // Accepting the event stops it from travelling on to the parent window.
        void wheelEvent(QWheelEvent *e) override { ++wheels; e->accept(); }
    };
    QWidget window;
    window.resize(400, 200);
    QPushButton button(QStringLiteral("beneath"), &window);
    button.setGeometry(0, 0, 200, 200);
    WheelCounter wheel_target(&window);
    wheel_target.setGeometry(200, 0, 200, 200);
    // Created last, the flash is stacked above both siblings and covers them completely.
    SeekFlashOverlay flash(&window);
    flash.setGeometry(0, 0, 400, 200);
    flash.set_value(10);
    flash.set_opacity(1.0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(flash.isVisible());

    QSignalSpy clicked(&button, &QPushButton::clicked);
    // The click goes to the native window so that Qt itself looks up the widget under the point.
    // Sent straight to the button, it would arrive even if the flash blocked the mouse.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTRY_COMPARE(clicked.count(), 1);

    QWheelEvent wheel(QPointF(300, 100), window.mapToGlobal(QPointF(300, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // x = 300 falls in the right half, over the counter. The wheel event also goes through the
    // window, and sendEvent() delivers it before returning, so the count is compared without
    // waiting.
    QCoreApplication::sendEvent(window.windowHandle(), &wheel);
    QCOMPARE(wheel_target.wheels, 1);
}

LUMORA_TEST_MAIN(SeekFlashTest)
#include "tst_seek_flash.moc"
