// Asset icons and their fallback, the twenty SVG files, recolouring at a
// fractional screen ratio, the drawn application icon and the emoji icons.
// The whole test runs at a screen ratio of 1.5 (set before the application
// exists), the case where device and logical pixels differ.
#include "common/test_env.h"
#include "core/icons.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QtTest>

// Checks icon code by reading single pixels back out of the icons it returns. Qt Test runs the
// slots in declaration order, and a slot whose name ends in _data first fills the table its
// namesake reads row by row. Most tests that look at pixels reduce an icon to its one pixmap with
// stored_image and compare colours through near; the asset tests work from the list in
// kAssetNames. The class holds no state, so the slots share only the application made in main,
// with its screen ratio, and the assets directory, into which fallback briefly writes a file.
class IconsTest : public QObject {
    Q_OBJECT
private slots:
    void screen_ratio_is_fractional();
    void fallback_data();
    void fallback();
    void all_assets_load_data();
    void all_assets_load();
    void no_other_svg_in_assets();
    void tint_canvas_size_data();
    void tint_canvas_size();
    void tint_pixels_data();
    void tint_pixels();
    void gradient_tint_runs_corner_to_corner();
    void empty_icon_comes_back_unchanged();
    void app_gradient_stops();
    void app_icon_pixels_data();
    void app_icon_pixels();
    void app_icon_is_repeatable();
    void emoji_font_family();
    void emoji_icon_canvas();
};

// One list serves two tests: all_assets_load renders each name, and no_other_svg_in_assets demands
// that the directory holds exactly these. An SVG added to or removed from the assets must change
// here too; the order is free, since the comparison sorts.
static const char *const kAssetNames[] = {
    "pin.svg", "menu.svg", "open.svg", "play.svg", "pause.svg", "stop.svg", "volume_low.svg",
    "volume_mid.svg", "volume_high.svg", "volume_muted.svg", "seek_back.svg", "seek_forward.svg",
    "previous_video.svg", "next_video.svg", "recent.svg", "gear.svg", "question.svg", "close.svg",
    "clear.svg", "save.svg",
};

// The icon's one pixmap, exactly as stored (device pixels, ratio ignored).
static QImage stored_image(const QIcon &icon)
{
    const QList<QSize> sizes = icon.availableSizes();
    // An icon with no pixmap or with several gives a null image, whose size of 0 by 0 then fails
    // the caller's size check.
    if (sizes.size() != 1)
        return QImage();
    // The fixed format matters to the whole-image comparisons, as QImage counts images of
    // different formats as unequal.
    return icon.pixmap(sizes.first(), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Each channel may differ by the tolerance on its own, alpha included: with tolerance 2, an
// expected 128 accepts 126 to 130.
static bool near(QColor a, QColor b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

static QString describe(QColor c)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void IconsTest::screen_ratio_is_fractional()
{
    QVERIFY(QGuiApplication::primaryScreen());
    // The canvas sizes expected further down are worked out with this 1.5, so when this slot
    // fails, look here before at the size failures after it.
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
}

void IconsTest::fallback_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // written for the case, empty: no file
    QTest::newRow("missing file") << QStringLiteral("no_such_icon.svg") << QByteArray();
    QTest::newRow("not an svg") << QStringLiteral("tst_icons_broken_%1.svg") << QByteArray("<svg this is not xml");
}

void IconsTest::fallback()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    // The process id keeps two runs at the same time from writing and deleting each other's file.
    // The name without a marker skips arg(), which would print a warning.
    if (name.contains(QLatin1String("%1")))
        name = name.arg(QCoreApplication::applicationPid());
    const QString path = QDir(assets_dir()).filePath(name);
    if (!content.isEmpty()) {
        // The file object ends with this block, which flushes and closes it before load_asset_icon
        // reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A guard and not a last line, because a failing QCOMPARE or QVERIFY returns from the slot
    // early and the broken file would stay among the assets.
    const auto remove = qScopeGuard([&] { if (!content.isEmpty()) QFile::remove(path); });

    QPixmap red(8, 8);
    red.fill(Qt::red);
    const QIcon fallback(red);
    const QIcon icon = load_asset_icon(name, fallback);
    // Copies of a QIcon share their cache key, so equal keys prove that the fallback itself came
    // back and not a lookalike.
    QCOMPARE(icon.cacheKey(), fallback.cacheKey());
    QVERIFY(load_asset_icon(name, QIcon()).isNull());
}

void IconsTest::all_assets_load_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : kAssetNames)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void IconsTest::all_assets_load()
{
    QFETCH(QString, name);
    QPixmap red(8, 8);
    red.fill(Qt::red);
    const QIcon fallback(red);
    const QIcon icon = load_asset_icon(name, fallback);
    QVERIFY(!icon.isNull());
    // A different key shows that the file was really loaded; with the fallback returned, the ink
    // check below could pass on a plain red square.
    QVERIFY(icon.cacheKey() != fallback.cacheKey());
    // Rendered, the picture has ink and stays inside its box.
    const QImage img = icon.pixmap(QSize(48, 48), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(img.size(), QSize(48, 48));
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ink += qAlpha(img.pixel(x, y)) > 128;
    // More than 48 of the 2304 pixels must be over half opaque, a low bar that thin line drawings
    // pass and a blank picture does not.
    QVERIFY2(ink > 48, qPrintable(QString::number(ink)));
    for (int i = 0; i < 48; ++i) {  // nothing touches the outermost pixel ring
        QCOMPARE(qAlpha(img.pixel(i, 0)), 0);
        QCOMPARE(qAlpha(img.pixel(0, i)), 0);
        QCOMPARE(qAlpha(img.pixel(i, 47)), 0);
        QCOMPARE(qAlpha(img.pixel(47, i)), 0);
    }
}

void IconsTest::no_other_svg_in_assets()
{
    QStringList expected;
    for (const char *name : kAssetNames)
        expected << QString::fromLatin1(name);
    // List equality goes by position, so both sides have to be in name order.
    expected.sort();
    QStringList found = QDir(assets_dir()).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    // Names with this prefix come from fallback(), perhaps in another run still going on.
    found.removeIf([](const QString &n) { return n.startsWith(QLatin1String("tst_")); });
    QCOMPARE(found, expected);
    QVERIFY(QFile::exists(QDir(assets_dir()).filePath(QStringLiteral("icon.ico"))));
}

static QIcon square_icon(QColor color, int side)
{
    QPixmap pm(side, side);
    pm.fill(color);
    return QIcon(pm);
}

void IconsTest::tint_canvas_size_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("canvas");
    QTest::newRow("25 by 25") << QSize(25, 25) << QSize(37, 37);  // 37.5 truncated
    QTest::newRow("24 by 24") << QSize(24, 24) << QSize(36, 36);
    // Each side is cut on its own: 33 * 1.5 = 49.5 becomes 49, while 10 * 1.5 is exactly 15.
    QTest::newRow("wide") << QSize(33, 10) << QSize(49, 15);
}

void IconsTest::tint_canvas_size()
{
    QFETCH(QSize, size);
    QFETCH(QSize, canvas);
    const QIcon svg = load_asset_icon(QStringLiteral("stop.svg"), QIcon());
    for (const QIcon &tinted : {tint_icon(svg, Qt::red, size), gradient_tint_icon(svg, size)}) {
        QCOMPARE(tinted.availableSizes(), QList<QSize>{canvas});
        const QImage img = stored_image(tinted);
        QCOMPARE(img.size(), canvas);
        // The square sits in the middle of the canvas, not shifted by the ratio.
        QVERIFY(qAlpha(img.pixel(canvas.width() / 2, canvas.height() / 2)) > 200);
        // Two opposite corners are read, so a picture pushed or enlarged towards either of them
        // shows up.
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(img.pixel(canvas.width() - 1, canvas.height() - 1)), 0);
    }
}

void IconsTest::tint_pixels_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("opaque_alpha");
    QTest::addColumn<int>("half_alpha");
    QTest::newRow("opaque colour") << QColor(0, 0, 255) << 255 << 128;
    // The source's alpha is multiplied by the colour's: the half band gives 128 * 128 / 255, about
    // 64, and the opaque band keeps the colour's 128.
    QTest::newRow("colour at alpha 128") << QColor(0, 0, 255, 128) << 128 << 64;
}

void IconsTest::tint_pixels()
{
    QFETCH(QColor, color);
    QFETCH(int, opaque_alpha);
    QFETCH(int, half_alpha);
    // A source of three bands: transparent, opaque red, half-transparent green.
    QImage src(90, 90, QImage::Format_ARGB32);
    // A new QImage has undefined contents, and the first band is never painted.
    src.fill(Qt::transparent);
    QPainter p(&src);
    p.fillRect(30, 0, 30, 90, QColor(255, 0, 0));
    p.fillRect(60, 0, 30, 90, QColor(0, 255, 0, 128));
    // The painter lives on to the end of the slot, so it is ended by hand before src is read.
    p.end();
    // 60 * 1.5 = 90, the side of the source, so the bands keep their places and no scaling blends
    // their edges.
    const QIcon tinted = tint_icon(QIcon(QPixmap::fromImage(src)), color, QSize(60, 60));
    const QImage img = stored_image(tinted);
    QCOMPARE(img.size(), QSize(90, 90));
    // The samples are the middles of the three 30 pixel bands, well away from the borders.
    const QColor clear = img.pixelColor(15, 45), opaque = img.pixelColor(45, 45), half = img.pixelColor(75, 45);
    QCOMPARE(clear.alpha(), 0);
    QVERIFY2(near(opaque, QColor(0, 0, 255, opaque_alpha), 2), qPrintable(describe(opaque)));
    QVERIFY2(near(half, QColor(0, 0, 255, half_alpha), 2), qPrintable(describe(half)));
}

void IconsTest::gradient_tint_runs_corner_to_corner()
{
    // An opaque square covers the canvas up to its corners, so the end colours can be read there
    // undiluted, and black would show if any of the source colour survived.
    const QIcon tinted = gradient_tint_icon(square_icon(Qt::black, 200), QSize(40, 40));
    const QImage img = stored_image(tinted);
    QCOMPARE(img.size(), QSize(60, 60));
    QVERIFY2(near(img.pixelColor(0, 0), QColor(127, 208, 255), 6), qPrintable(describe(img.pixelColor(0, 0))));
    QVERIFY2(near(img.pixelColor(30, 30), QColor(159, 224, 255), 6), qPrintable(describe(img.pixelColor(30, 30))));
    QVERIFY2(near(img.pixelColor(59, 59), QColor(255, 140, 196), 6), qPrintable(describe(img.pixelColor(59, 59))));
}

void IconsTest::empty_icon_comes_back_unchanged()
{
    QVERIFY(tint_icon(QIcon(), Qt::red, QSize(16, 16)).isNull());
    QVERIFY(gradient_tint_icon(QIcon(), QSize(16, 16)).isNull());
    const QIcon missing(QStringLiteral("/no/such/file.png"));
    QCOMPARE(tint_icon(missing, Qt::red, QSize(16, 16)).cacheKey(), missing.cacheKey());
}

void IconsTest::app_gradient_stops()
{
    // One pixel more than the gradient's 256, so that the index 256 exists for the end stop and
    // 128 is the exact middle.
    QImage img(257, 257, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(img.rect(), app_gradient(QSize(256, 256)));
    p.end();
    QVERIFY(near(img.pixelColor(0, 0), QColor(127, 208, 255), 2));
    QVERIFY(near(img.pixelColor(128, 128), QColor(159, 224, 255), 2));
    QVERIFY(near(img.pixelColor(256, 256), QColor(255, 140, 196), 2));
    // Off the diagonal a point takes the colour of its projection on it.
    QVERIFY(near(img.pixelColor(256, 0), img.pixelColor(128, 128), 2));
    // 40 + 216 = 256 = 128 + 128, so this point projects onto the middle of the diagonal.
    QVERIFY(near(img.pixelColor(40, 216), img.pixelColor(128, 128), 2));
}

void IconsTest::app_icon_pixels_data()
{
    QTest::addColumn<bool>("monochrome");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("expected");
    // An expected alpha of 0 makes app_icon_pixels compare the alpha alone.
    const QColor clear(0, 0, 0, 0);
    // Colour look.
    QTest::newRow("colour: top-left corner") << false << QPoint(0, 0) << clear;
    // The corner's arc is centred on (198, 58); this point lies 52 away on both axes, about 74 in
    // all, and so beyond the radius.
    QTest::newRow("colour: corner outside radius 58") << false << QPoint(250, 6) << clear;
    // The gradient's place is (200 + 200) / 512 = 0.78, which is 0.56 of the way from the middle
    // stop to the last: red is 159 + 0.56 * 96 = 213.
    QTest::newRow("colour: body, lower right") << false << QPoint(200, 200) << QColor(213, 177, 222);
    // (40 + 200) / 512 = 0.47 falls just short of the middle stop, whose colour is close enough
    // for the tolerance of 8.
    QTest::newRow("colour: body, lower left") << false << QPoint(40, 200) << QColor(159, 224, 255);
    QTest::newRow("colour: play triangle") << false << QPoint(140, 140) << QColor(255, 255, 255);
    QTest::newRow("colour: glass edge") << false << QPoint(128, 4) << QColor(255, 255, 255, 52);
    // Monochrome look.
    QTest::newRow("mono: outside the square") << true << QPoint(30, 128) << clear;
    // This point is inside the square that starts at 34, so only the rounding can leave it clear.
    QTest::newRow("mono: rounded corner") << true << QPoint(37, 37) << clear;
    QTest::newRow("mono: white frame") << true << QPoint(40, 128) << QColor(255, 255, 255, 235);
    QTest::newRow("mono: dark square") << true << QPoint(70, 128) << QColor(30, 36, 42, 254);
    QTest::newRow("mono: play triangle") << true << QPoint(130, 128) << QColor(246, 246, 247, 255);
}

void IconsTest::app_icon_pixels()
{
    QFETCH(bool, monochrome);
    QFETCH(QPoint, at);
    QFETCH(QColor, expected);
    const QImage img = stored_image(load_app_icon(monochrome));
    // The size stays at 256 although the screen ratio is 1.5.
    QCOMPARE(img.size(), QSize(256, 256));
    QColor got = img.pixelColor(at);
    // The colour of a fully transparent pixel means nothing, so near() would be too strict here.
    if (expected.alpha() == 0) {
        QCOMPARE(got.alpha(), 0);
        return;
    }
    // Colours composed over the layers beneath; the colour look's gradients
    // leave a little more room.
    QVERIFY2(near(got, expected, monochrome ? 3 : 8), qPrintable(describe(got) + " expected " + describe(expected)));
}

void IconsTest::app_icon_is_repeatable()
{
    const QImage colour = stored_image(load_app_icon());
    QCOMPARE(colour, stored_image(load_app_icon(false)));
    QCOMPARE(stored_image(load_app_icon(true)), stored_image(load_app_icon(true)));
    QVERIFY(colour != stored_image(load_app_icon(true)));
    // Monochrome: nothing outside the square from (34, 34) to (222, 222).
    const QImage mono = stored_image(load_app_icon(true));
    // The pixels at 33 and at 222 are let through, which leaves room for a soft edge around the
    // square.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (x < 33 || y < 33 || x > 222 || y > 222)
                QVERIFY2(qAlpha(mono.pixel(x, y)) == 0, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
}

void IconsTest::emoji_font_family()
{
    const QString family = get_emoji_font_family();
    const QStringList preferred = {"Segoe UI Emoji", "Apple Color Emoji", "Noto Color Emoji", "Segoe UI Symbol"};
    const QStringList installed = QFontDatabase::families();
    QString first;
    // The order of preference decides, not the order of the installed list, hence the break at the
    // first hit. Working the answer out again here lets the test hold on machines with different
    // fonts; with none of the four installed, the application's own family is expected.
    for (const QString &name : preferred)
        if (installed.contains(name)) {
            first = name;
            break;
        }
    QCOMPARE(family, first.isEmpty() ? QGuiApplication::font().family() : first);
    QCOMPARE(get_emoji_font_family(), family);
}

void IconsTest::emoji_icon_canvas()
{
    // 20 by 20 at ratio 1.5: a 60 by 60 canvas at ratio 3.
    const QIcon smile = emoji_icon(QString::fromUtf8("\xF0\x9F\x98\x80"), QSize(20, 20));
    const QImage img = stored_image(smile);
    QCOMPARE(img.size(), QSize(60, 60));
    QCOMPARE(smile.pixmap(QSize(60, 60), 1.0).size(), QSize(60, 60));
    // The ink is centred on the canvas and stays inside it.
    qint64 sx = 0, sy = 0, n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 64) {
                sx += x;
                sy += y;
                ++n;
            }
    // This check also keeps the divisions below from running with n at zero.
    QVERIFY(n > 100);
    // 29.5 is the mean of the indices 0 to 59, so ink spread evenly about the centre averages to
    // it; 4 pixels are allowed for the shape of the glyph.
    QVERIFY2(qAbs(double(sx) / n - 29.5) < 4 && qAbs(double(sy) / n - 29.5) < 4,
             qPrintable(QStringLiteral("%1,%2").arg(double(sx) / n).arg(double(sy) / n)));

    // Without text the canvas is still made at full size, 16 * 3 = 48, and stays clear.
    const QImage empty = stored_image(emoji_icon(QString(), QSize(16, 16)));
    QCOMPARE(empty.size(), QSize(48, 48));
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            QCOMPARE(qAlpha(empty.pixel(x, y)), 0);

    // Tiny sizes still give a picture without failing.
    QCOMPARE(stored_image(emoji_icon(QStringLiteral("A"), QSize(3, 3))).size(), QSize(9, 9));
}

int main(int argc, char **argv)
{
    lumora_test::ensure_private_appdata();
    // Qt reads this variable while the application object is being built, so the line has to stay
    // above it.
    qputenv("QT_SCALE_FACTOR", "1.5");
    QGuiApplication app(argc, argv);
    IconsTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_icons.moc"
