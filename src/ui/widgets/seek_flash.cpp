/*
 * Paints a seek's icon and signed seconds in the middle of a translucent widget. The setters only
 * store state and ask for a repaint; the drawing is done in the paint handler, which derives the
 * icon size and direction from the widget size and the sign of the seconds. The scaled icon and
 * its rectangle are cached between paints, so a fade that only changes the opacity reuses them,
 * while the number is drawn afresh each time.
 */
#include "ui/widgets/seek_flash.h"

#include "core/pyrules.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

SeekFlashOverlay::SeekFlashOverlay(QWidget *parent)
    : QWidget(parent),
      _text_color(255, 255, 255, 235),
      _font(QStringLiteral("Segoe UI"), 48, QFont::Bold)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void SeekFlashOverlay::set_value(double seconds)
{
    // A number that cannot be rounded shows nothing rather than failing in paint.
    // Absurd values are clamped so the rounding stays within range.
    constexpr double kLimit = 86400.0 * 365;
    // Infinities become 0 here too, not the limit, so they paint nothing.
    _seconds = std::isfinite(seconds) ? std::clamp(seconds, -kLimit, kLimit) : 0.0;
    update();
}

void SeekFlashOverlay::set_icons(const QIcon &back_icon, const QIcon &forward_icon)
{
    _back_icon = QIcon(back_icon);
    _forward_icon = QIcon(forward_icon);
    // The cache key doesn't include the icons: without this, a new icon at the same size would
    // leave the old picture showing.
    _invalidate_cache();
    update();
}

void SeekFlashOverlay::set_text_color(const QColor &text_color)
{
    _text_color = QColor(text_color);
    update();
}

qreal SeekFlashOverlay::get_opacity() const
{
    return _opacity;
}

void SeekFlashOverlay::set_opacity(qreal value)
{
    _opacity = std::clamp<qreal>(value, 0.0, 1.0);
    // The clamp lets NaN through, since comparisons with it are false, so it is turned into 0
    // before the tests below.
    if (std::isnan(value))
        _opacity = 0.0;
    // The end of a fade-out removes the overlay; any fade-in brings it back.
    if (_opacity <= 0.0)
        hide();
    else if (!isVisible())
        show();
    update();
}

void SeekFlashOverlay::resizeEvent(QResizeEvent *event)
{
    _invalidate_cache();
    QWidget::resizeEvent(event);
}

void SeekFlashOverlay::_invalidate_cache()
{
    _cache_key.reset();
    _cache_pixmap.reset();
    _cache_pixmap_rect = QRectF();
    _cache_text_rect = QRectF();
}

void SeekFlashOverlay::_ensure_cache(int width, int height, int size, int direction)
{
    const qreal dpr = devicePixelRatioF();
    // The direction is in the key because going from +10 to -5 swaps the icon, and the pixel ratio
    // because a move to another screen needs a new pixmap.
    const CacheKey key(width, height, size, direction, dpr);
    if (_cache_key == key && _cache_pixmap)
        return;
    _cache_key = key;
    const QIcon &icon = direction > 0 ? _forward_icon : _back_icon;
    QPixmap pixmap = icon.pixmap(QSize(size, size), QIcon::Normal, QIcon::Off);
    // Negative when the icon is wider than the widget: 150 wide with size 200 gives -25, so the
    // icon stays centred and is cut equally on both sides.
    const auto left = py::floor_div(width - size, 2);
    const auto top = py::floor_div(height - size, 2);
    _cache_pixmap = std::move(pixmap);
    _cache_pixmap_rect = QRectF(left, top, size, size);
    _cache_text_rect = QRectF(left, top, size, size);
}

void SeekFlashOverlay::paintEvent(QPaintEvent *)
{
    if (_seconds == 0)
        return;
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(_opacity);

    // Never below 200 pixels, even in a smaller widget.
    const int m = std::min(w, h);
    int size = int(py::round_to_int(m * 0.65));
    // A shorter side of 600 gives 390; one of 300 gives 195, raised to 200.
    size = std::max(200, std::min(size, m - 40));
    const int direction = _seconds > 0 ? 1 : -1;

    _ensure_cache(w, h, size, direction);
    // With no icon set the pixmap is null, and the number is still drawn.
    if (_cache_pixmap && !_cache_pixmap->isNull())
        painter.drawPixmap(_cache_pixmap_rect, *_cache_pixmap, QRectF(_cache_pixmap->rect()));

    QFont font(_font);
    // Replaces the constructor's point size so the number scales with the icon: 390 gives 94
    // pixels.
    font.setPixelSize(int(py::round_to_int(size * 0.24)));
    painter.setFont(font);

    // Runs corner to corner of the icon's square, not of the text, so short text shows mainly the
    // middle colours.
    QLinearGradient gradient(_cache_text_rect.topLeft(), _cache_text_rect.bottomRight());
    gradient.setColorAt(0.0, QColor(127, 208, 255, 229));
    gradient.setColorAt(0.5, QColor(159, 224, 255, 229));
    gradient.setColorAt(1.0, QColor(255, 140, 196, 229));
    painter.setPen(QPen(QBrush(gradient), 1.0));

    const auto value = py::round_to_int(_seconds);
    const QString text = (value > 0 ? QStringLiteral("+") : QStringLiteral("-")) + QString::number(std::llabs(value));
    painter.drawText(_cache_text_rect, Qt::AlignCenter, text);
}
