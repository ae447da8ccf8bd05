#pragma once
// A popup (a menu) whose style sheet draws a rounded body, dressed for the
// desktop it shows on.
//
// Where the desktop composites, the popup's window is translucent: the corners
// outside the rounding are clear and the body's half-clear colour blends with
// what lies behind. Where it does not (X11 without a compositing manager), a
// translucent window shows the clear corners black and darkens the body, so
// the window stays opaque instead: it is cut to the body's rounded shape with
// a window mask, and under the sheet's half-clear body lies the menu's own
// colour, never black.
#include <QColor>

class QWidget;

struct RoundedPopupShape {
    int radius = 0;   // of the body's corners, as the sheet's border-radius
    int inset = 0;    // between the window's edge and the body, as the sheet's margin
    QColor fill;      // the body's colour where nothing shows through it
    // The sheet's body is the widget's styled background (a label, a plain
    // widget), not drawn by its own paint: a translucent window leaves such
    // a background out and the opaque window's fill covers it, so it is
    // painted under the widget's own paint instead.
    bool sheet_body_is_background = false;
};

// Frameless, without the platform's drop shadow, and translucent or masked as
// above. Called again (a new theme), it dresses the popup afresh for the
// desktop as it is then. A popup whose opaque window already exists stays
// opaque and masked: its window cannot take a clear background any more.
void make_rounded_popup(QWidget *popup, const RoundedPopupShape &shape);

// Whether `popup` was dressed translucent (false: opaque and masked).
bool rounded_popup_is_translucent(const QWidget *popup);
