#pragma once
// The picture of a translucent bar that floats over the playing video (the
// controls bar), kept as one image that the video surface draws after each
// frame, so the bar's buttons, sliders and labels are not painted again for
// every video frame.
//
// The bar stays a real widget: it takes the pointer and the keys as before;
// only its painting over the video is taken over while frames arrive. Each
// paint Qt sends the bar (or one of its children) for a part of the video the
// surface has just covered with the picture is dropped, since the picture
// already shows it. The bar's shadow is part of the picture too; the shadow
// widget still paints what lies beyond the surface's edge.
//
// The picture is built again (QWidget::render, outside any paint) when
// something in the bar may have changed: pointer and key events, focus,
// style, palette, size, place, shown or hidden, children added or removed;
// and at most a quarter second after the last build while frames arrive, for
// changes no event announces (a label's text, a slider's value).
//
// A quarter second after the last frame (paused, stopped, a still picture)
// the bar paints itself again, so nothing it shows can go stale.
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QTimer>

class DropShadowWidget;
class QPainter;
class QWidget;

class OverlayPicture : public QObject {
    Q_OBJECT
public:
    // `surface` draws the picture; `bar` is a widget stacked above it in the
    // same window, `shadow` (may be null) its shadow.
    OverlayPicture(QWidget *surface, QWidget *bar, DropShadowWidget *shadow);
    ~OverlayPicture() override;

    QWidget *bar() const { return _bar; }

    // A video frame was accepted: the picture is used from now until frames
    // stop, built again if it may be out of date.
    void frame_arrived();
    // Whether the surface draws the picture now.
    bool active() const { return _active; }
    // Draws the picture at the bar's place (surface coordinates) within the
    // painter's clip; `painted` is the region being painted.
    void paint(QPainter &painter, const QRegion &painted);
    // Where the picture (the bar with its shadow) goes, in the surface's
    // coordinates.
    QRect place() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watch(QObject *object);
    void _set_active(bool active);
    void _rebuild();
    // The bar's rectangle with its shadow's, in the bar's parent.
    QRect _parent_rect() const;
    void _mark_dirty();
    void _find_backgrounds();
    void _suppress_backgrounds(bool suppress);
    bool _bar_shown() const;

    QPointer<QWidget> _surface;
    QPointer<QWidget> _bar;
    QPointer<DropShadowWidget> _shadow;
    QImage _picture;
    // The bar's widgets whose background Qt fills outside their paint
    // events; switched off while the picture is shown.
    QList<QPointer<QWidget>> _suppressed;
    bool _backgrounds_off = false;
    // The place the picture was built for (surface coordinates).
    QRect _picture_place;
    // What the surface covered with the picture in the paint now going on;
    // emptied once that paint is over.
    QRegion _covered;
    bool _clear_covered_queued = false;
    bool _dirty = true;
    bool _active = false;
    bool _rendering = false;
    bool _shadow_rendering = false;
    bool _rebuild_queued = false;
    bool _activation_queued = false;
    QElapsedTimer _built;
    QTimer _idle;
};
