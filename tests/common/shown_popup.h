#pragma once
// What a desktop shows of a popup window, from the window's pixels as the
// popup paints them into its window (a clear window starts clear, an opaque
// one with its background). A compositing desktop blends each pixel by its
// alpha. An X server without a compositing manager shows the stored colour
// channels as they are, opaque: a clear pixel is black and a half-clear one
// darker than its colour, and only the part of the window inside its mask.
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

namespace lumora_test {

// The popup as shown: for a compositing desktop each pixel unpremultiplied
// with its alpha; without one each pixel opaque as stored, and alpha 0 where
// the window's mask leaves the desktop behind it showing.
inline QImage shown_popup(QWidget *popup, bool composited)
{
    // Rendered afresh rather than read from the offscreen platform's store,
    // which leaves parts of a clear window it did not repaint undefined.
    QImage stored = popup->grab().toImage();
    if (stored.isNull())
        return stored;
    stored = stored.convertToFormat(stored.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    const QRegion mask = popup->mask();
    QImage shown(stored.size(), QImage::Format_ARGB32);
    for (int y = 0; y < stored.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(stored.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(shown.scanLine(y));
        for (int x = 0; x < stored.width(); ++x) {
            if (composited)
                out[x] = qUnpremultiply(in[x]);
            else if (!mask.isEmpty() && !mask.contains(QPoint(x, y)))
                out[x] = qRgba(0, 0, 0, 0);
            else
                out[x] = qRgb(qRed(in[x]), qGreen(in[x]), qBlue(in[x]));
        }
    }
    return shown;
}

} // namespace lumora_test
