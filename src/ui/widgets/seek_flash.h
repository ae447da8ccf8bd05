#pragma once
// The flash shown over the video after a fixed-step seek: a large back or
// forward icon with the signed seconds ("+10", "-5") drawn over it in the
// application gradient. Mouse events pass through to what lies beneath.
//
// The owner positions, sizes and hides it, and animates the "opacity"
// property; the overlay has no timer of its own.
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <tuple>

class SeekFlashOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ get_opacity WRITE set_opacity)
public:
    explicit SeekFlashOverlay(QWidget *parent = nullptr);

    // Signed seconds of the flash; 0 paints nothing.
    void set_value(double seconds);
    // The icons for negative and positive values.
    void set_icons(const QIcon &back_icon, const QIcon &forward_icon);
    // Kept for callers; the number is always drawn in the gradient.
    void set_text_color(const QColor &text_color);

    qreal get_opacity() const;
    // Clamped to 0..1; 0 hides the widget, anything above shows it.
    void set_opacity(qreal value);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // (width, height, icon size, direction, device pixel ratio)
    using CacheKey = std::tuple<int, int, int, int, qreal>;

    void _invalidate_cache();
    void _ensure_cache(int width, int height, int size, int direction);

    double _seconds = 0.0;
    QIcon _back_icon;
    QIcon _forward_icon;
    QColor _text_color;
    QFont _font;
    qreal _opacity = 0.0;
    std::optional<CacheKey> _cache_key;
    std::optional<QPixmap> _cache_pixmap;
    QRectF _cache_pixmap_rect;
    QRectF _cache_text_rect;
};
