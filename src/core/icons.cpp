/*
 * Turns asset files, existing icons, hand-drawn shapes and emoji text into QIcons. The painting
 * routes work alike: a transparent pixmap is filled, given its pixel ratio, painted and wrapped in
 * an icon. Tinting sends both the plain colour and the gradient through one template, which takes
 * the brush from a callback once the canvas size is known. The gradient stops live in one helper,
 * so tinted icons and the application tile share their colours. The one state kept between calls
 * is the emoji font family.
 */
#include "core/icons.h"

#include "core/paths.h"
#include "core/pyrules.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QScreen>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>

QIcon load_asset_icon(const QString &filename, const QIcon &fallback)
{
    QIcon icon(QDir(assets_dir()).filePath(filename));
    if (icon.isNull())
        return fallback;
    return icon;
}

namespace {

qreal primary_screen_ratio()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

QLinearGradient gradient_over(qreal width, qreal height)
{
    QLinearGradient gradient(QPointF(0, 0), QPointF(width, height));
    gradient.setColorAt(0.0, QColor(127, 208, 255));
    gradient.setColorAt(0.5, QColor(159, 224, 255));
    gradient.setColorAt(1.0, QColor(255, 140, 196));
    return gradient;
}

// Renders `icon` into a transparent canvas of the screen's pixel density and
// recolours its opaque parts with `fill`. Returns nothing when the icon gives
// no pixmap.
template <typename MakeBrush>
std::optional<QIcon> recolour(const QIcon &icon, const QSize &size, MakeBrush make_brush)
{
    const qreal dpr = primary_screen_ratio();
    // The cast cuts fractions off: a side of 22 at ratio 1.25 gives 27 device pixels, not 27.5.
    const QSize target(int(size.width() * dpr), int(size.height() * dpr));

    // Asked at ratio 1 the icon renders exactly `target` device pixels (or
    // fewer, for a bitmap icon that has no larger size). Asked without a ratio
    // Qt would multiply by the ratio a second time on a high-density screen.
    QPixmap pixmap = icon.pixmap(target, 1.0, QIcon::Normal, QIcon::Off);
    if (pixmap.isNull())
        return std::nullopt;

    QPixmap canvas(target);
    // A new pixmap's contents are undefined, and the source-in fill below relies on zero alpha
    // wherever the icon draws nothing.
    canvas.fill(Qt::transparent);
    canvas.setDevicePixelRatio(dpr);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Centre in device pixels, then draw the pixmap one device pixel per pixel.
    const auto x = py::floor_div(target.width() - pixmap.width(), 2);
    const auto y = py::floor_div(target.height() - pixmap.height(), 2);
    // The pixmap was fetched at ratio 1; without this the painter would enlarge it by the ratio.
    // The offsets are divided by the ratio for the same reason: a 32 pixel bitmap on a 48 pixel
    // canvas sits at device pixel 8, which is 4 in logical units at ratio 2.
    pixmap.setDevicePixelRatio(dpr);
    painter.drawPixmap(QPointF(x / dpr, y / dpr), pixmap);

    // Source-in takes its colour from the fill and multiplies its alpha by what is already drawn,
    // so soft edges stay soft and empty pixels stay empty. It must follow drawPixmap: on an empty
    // canvas it would leave nothing.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Taken from the truncated pixel size rather than from the requested one, so the brush spans
    // exactly the canvas.
    const QRectF logical(QPointF(0, 0), QSizeF(target) / dpr);
    painter.fillRect(logical, make_brush(logical.size()));
    painter.end();
    return QIcon(canvas);
}

} // namespace

QIcon tint_icon(const QIcon &icon, const QColor &color, const QSize &size)
{
    return recolour(icon, size, [&](const QSizeF &) { return QBrush(color); }).value_or(icon);
}

QIcon gradient_tint_icon(const QIcon &icon, const QSize &size)
{
    // The gradient runs from corner to corner of the canvas in the painter's
    // (logical) coordinates, whatever the screen's ratio.
    return recolour(icon, size, [](const QSizeF &canvas) {
               return QBrush(gradient_over(canvas.width(), canvas.height()));
           }).value_or(icon);
}

QLinearGradient app_gradient(const QSize &size)
{
    return gradient_over(size.width(), size.height());
}

QIcon load_app_icon(bool monochrome)
{
    QPixmap canvas(256, 256);
    canvas.setDevicePixelRatio(1.0);
    canvas.fill(Qt::transparent);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    if (monochrome) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 235));
        painter.drawRoundedRect(34, 34, 188, 188, 42, 42);
        painter.setBrush(QColor(22, 28, 34, 245));
        painter.drawRoundedRect(50, 50, 156, 156, 34, 34);
        painter.setBrush(QColor(255, 255, 255, 245));
        painter.drawPolygon(QPolygon({QPoint(98, 78), QPoint(178, 128), QPoint(98, 178)}));
        painter.end();
        return QIcon(canvas);
    }

    // The layers go from back to front. The tile painted next is opaque and starts 12 pixels in,
    // so this glass shows mainly as a rim around it.
    QLinearGradient glass(QPointF(28, 20), QPointF(220, 236));
    glass.setColorAt(0.0, QColor(255, 255, 255, 74));
    glass.setColorAt(0.34, QColor(255, 255, 255, 34));
    glass.setColorAt(1.0, QColor(0, 0, 0, 54));
    painter.setBrush(glass);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(0, 0, 256, 256, 58, 58);

    painter.setBrush(app_gradient(QSize(256, 256)));
    painter.drawRoundedRect(12, 12, 232, 232, 54, 54);

    QLinearGradient shine(QPointF(54, 46), QPointF(174, 162));
    shine.setColorAt(0.0, QColor(255, 255, 255, 150));
    shine.setColorAt(0.48, QColor(255, 255, 255, 38));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.setBrush(shine);
    painter.drawRoundedRect(28, 24, 176, 98, 38, 38);

    painter.setPen(QPen(QColor(255, 255, 255, 115), 1));
    // Without this the outline would also fill the whole tile with the shine brush still set.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(12, 12, 232, 232, 54, 54);

    // Drops the outline pen, which would otherwise edge the triangles below.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 42));
    // Larger than the main triangle and white at low alpha, so it shows as a pale halo around it.
    const QPolygon shadow_polygon({QPoint(82, 62), QPoint(194, 128), QPoint(82, 194)});
    painter.drawPolygon(shadow_polygon);

    painter.setBrush(QColor(255, 255, 255, 238));
    painter.drawPolygon(QPolygon({QPoint(88, 72), QPoint(182, 128), QPoint(88, 184)}));

    painter.setBrush(QColor(255, 255, 255, 140));
    const QPolygon highlight({QPoint(92, 88), QPoint(142, 122), QPoint(130, 129), QPoint(92, 110)});
    painter.drawPolygon(highlight);

    painter.end();
    return QIcon(canvas);
}

QString get_emoji_font_family()
{
    // The font list is read once; fonts installed later are not looked for.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        const QSet<QString> names(installed.begin(), installed.end());
        // The order of this list decides, not that of the installed fonts.
        for (const char *preferred : {"Segoe UI Emoji", "Apple Color Emoji", "Noto Color Emoji", "Segoe UI Symbol"}) {
            const QString name = QString::fromLatin1(preferred);
            if (names.contains(name))
                return name;
        }
        return QGuiApplication::font().family();
    }();
    return family;
}

namespace {

// The ink box of `text`, or its layout box when the ink box is empty.
QRectF measure(const QFont &font, const QString &text)
{
    const QFontMetricsF metrics(font);
    // The box is relative to the text's origin on the baseline, so its top is normally negative.
    QRectF box = metrics.tightBoundingRect(text);
    if (box.width() <= 0 || box.height() <= 0)
        box = metrics.boundingRect(text);
    return box;
}

} // namespace

QIcon emoji_icon(const QString &text, const QSize &size)
{
    constexpr qreal render_scale = 2.0;
    const int w = size.width();
    const int h = size.height();
    const qreal dpr = primary_screen_ratio();

    QPixmap canvas(QSize(int(w * dpr * render_scale), int(h * dpr * render_scale)));
    canvas.fill(Qt::transparent);
    canvas.setDevicePixelRatio(dpr * render_scale);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const int margin = std::max(1, int(std::min(w, h) * 0.05));
    const int available_width = std::max(1, w - 2 * margin);
    const int available_height = std::max(1, h - 2 * margin);
    // For a 24 by 24 icon the margin is 1, the available height 22 and the first font size 19.
    const int base_size = int(available_height * 0.9);

    QFont font(get_emoji_font_family());
    if (base_size > 0)  // QFont rejects a pixel size of 0 and keeps its own
        font.setPixelSize(base_size);
    QRectF box = measure(font, text);
    if (box.width() > 0 && box.height() > 0) {
        // The cap of 1.0 means text is shrunk to fit but never enlarged. With 22 by 22 available,
        // a box 28 wide and 22 high gives 0.786, and size 19 becomes 14.
        const qreal scale = std::min({available_width / box.width(), available_height / box.height(), 1.0});
        font.setPixelSize(std::max(1, int(base_size * scale)));
    }

    painter.setFont(font);
    // The font size may have changed, so the earlier box would centre the text wrongly.
    box = measure(font, text);
    const qreal x = (w - box.width()) / 2.0 - box.left();
    // Subtracting the top turns the ink's position into a baseline: with height 24 and a box 18
    // high whose top is -15, y is 3 + 15 = 18 and the ink covers 3 to 21.
    const qreal y = (h - box.height()) / 2.0 - box.top();
    painter.drawText(QPointF(x, y), text);
    painter.end();
    return QIcon(canvas);
}
