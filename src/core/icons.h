#pragma once
// Icons: SVG files of the assets folder, recolouring, the application icon
// drawn in code and icons drawn from emoji. Nothing here is cached (but the
// emoji font family); callers keep the icons they need.
#include <QColor>
#include <QIcon>
#include <QLinearGradient>
#include <QSize>
#include <QString>

// The icon of assets_dir()/filename, or `fallback` unchanged when that icon is
// null (missing file, unreadable file, no SVG support). The fallback is
// usually a QStyle standard icon the caller takes from its own style().
QIcon load_asset_icon(const QString &filename, const QIcon &fallback);

// Re-renders `icon` at `size` (device-independent pixels) times the primary
// screen's ratio and paints its opaque parts in `color` (source-in). Returns
// `icon` itself when it gives no pixmap.
QIcon tint_icon(const QIcon &icon, const QColor &color, const QSize &size);
// As tint_icon, with the application gradient in place of the colour.
QIcon gradient_tint_icon(const QIcon &icon, const QSize &size);

// The application gradient over `size`: (127, 208, 255) at 0, (159, 224, 255)
// at 0.5, (255, 140, 196) at 1, from (0, 0) to (width, height).
QLinearGradient app_gradient(const QSize &size);

// The program's icon, painted on a 256 by 256 transparent canvas: the colour
// tile, or the flat monochrome square when `monochrome`.
QIcon load_app_icon(bool monochrome = false);

// First installed of "Segoe UI Emoji", "Apple Color Emoji", "Noto Color
// Emoji", "Segoe UI Symbol", else the application font's family. Worked out
// once per process. Needs the application object.
QString get_emoji_font_family();

// `text` (normally one emoji) drawn centred by its ink in the emoji font on a
// canvas of twice the screen's ratio, logical size `size`.
QIcon emoji_icon(const QString &text, const QSize &size);
