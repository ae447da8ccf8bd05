#pragma once
// A drop shadow drawn by its own widget, for widgets that hold or overlap the
// video. A QGraphicsEffect on such a widget renders the widget's whole
// subtree into a pixmap and blurs it again for every video frame; this widget
// instead sits just below the widget it shades (a sibling, stacked right
// under it), takes no mouse input, and draws a shadow image that it builds
// only when the shaded widget's size, look or page changes.
//
// The shadow is the one QGraphicsDropShadowEffect draws (the same blur,
// offset and colour, rendered once offscreen through that effect), built
// from the shaded widget's own picture, so translucent parts shade as lightly
// as before. The setters have the effect's names, so theme code sets blur,
// offset and colour as it did.
//
// It follows the shaded widget: its parent (also after a reparent), place,
// size, visibility and stacking. It watches the shaded widget's whole tree of
// widgets: a child shown, hidden, added, removed, moved or resized builds the
// shadow again (a hidden button must not stay behind as a faded shape), unless
// the change lies wholly within an opaque part, where the shaded widget is
// opaque whatever its children do and the shadow cannot change.
//
// A widget whose children move all the time (a bar with a position slider)
// has its shadow cast by its outline instead (set_outline_only): by its own
// background and border alone, the rounded rectangle its style sheet draws,
// at the glass's own opacity. What it holds never shows in that shadow, and
// the shadow is built again only when the widget's size or look changes.
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

class DropShadowWidget : public QWidget {
    Q_OBJECT
public:
    // Shades `source`. When `source` has no parent yet, the shadow joins it
    // once it gets one (a layout taking it in).
    explicit DropShadowWidget(QWidget *source);

    void setBlurRadius(qreal radius);
    void setOffset(qreal dx, qreal dy);
    void setOffset(const QPointF &offset) { setOffset(offset.x(), offset.y()); }
    void setColor(const QColor &color);
    qreal blurRadius() const { return _blur_radius; }
    QPointF offset() const { return _offset; }
    QColor color() const { return _color; }

    QWidget *source() const { return _source; }

    // Whether the shadow is cast by the shaded widget's outline alone, not
    // by its children (see above).
    void set_outline_only(bool outline_only);
    bool outline_only() const { return _outline_only; }

    // The shaded widget's look changed in a way its own events do not tell
    // (its stacked page switched, a child was shown): the shadow is built
    // again before it is next painted.
    void invalidate();
    // A part of the shaded widget whose size or visibility changes the
    // shaded widget's look: the shadow is built again when it changes. (The
    // shaded widget's own children are watched without being named.)
    void watch(QWidget *part);

    // The shadow as last built, and where its top-left corner lies relative
    // to the shaded widget's (for tests and the bench); builds it if needed.
    QImage shadow_image();
    QPoint shadow_origin() const { return _shadow_origin; }

    // Builds a shadow from a widget picture: what QGraphicsDropShadowEffect
    // draws beneath `picture`, without the picture itself. `origin` gets the
    // place of the result's top-left corner relative to the picture's.
    static QImage render_shadow(const QImage &picture, qreal blur_radius, QPointF offset, const QColor &color,
                                QPoint *origin);

signals:
    // Sent right before and after the shaded widget is rendered to build the
    // shadow: one who switched off a part of its look for a while (the bar's
    // cached picture does its glass) puts it back meanwhile.
    void rendering_source(bool started);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _follow_parent();
    void _watch_tree(QWidget *widget);
    // A change of `rect` (in the shaded widget's coordinates) of `changed`, a
    // widget below it: the shadow is built again unless an opaque part
    // covers it.
    void _tree_changed(QWidget *changed, const QRect &rect);
    void _follow_geometry();
    void _rebuild();

    // The filter's handlers, one per event type that can change the shadow;
    // _handler_for() holds the table of types, and nothing else lists them.
    using EventHandler = void (DropShadowWidget::*)(QObject *watched, QEvent *event);
    static EventHandler _handler_for(QEvent::Type type);
    void _on_child_added(QObject *watched, QEvent *event);
    void _on_child_removed(QObject *watched, QEvent *event);
    void _on_show(QObject *watched, QEvent *event);
    void _on_hide(QObject *watched, QEvent *event);
    void _on_move(QObject *watched, QEvent *event);
    void _on_resize(QObject *watched, QEvent *event);
    void _on_look_change(QObject *watched, QEvent *event);
    void _on_parent_change(QObject *watched, QEvent *event);
    void _on_z_order_change(QObject *watched, QEvent *event);
    // `watched` as a widget of the shaded widget's tree whose changes count,
    // or null (the shaded widget itself, one that left the tree, a shadow).
    QWidget *_tree_widget(QObject *watched) const;
    QRect _rect_in_source(const QWidget *widget) const;
    // A part named by watch() changed: the shadow is built again.
    void _part_changed(QObject *watched);
    int _margin() const;

    QPointer<QWidget> _source;
    QList<QPointer<QWidget>> _parts;
    QList<QPointer<QWidget>> _opaque_parts;
    // The widgets of the shaded widget's tree whose events are watched.
    QSet<QObject *> _tree;
    qreal _blur_radius = 1;
    QPointF _offset{8, 8};
    QColor _color{63, 63, 63, 180};
    QImage _shadow;
    QPoint _shadow_origin;
    bool _stale = true;
    bool _rebuild_queued = false;
    bool _outline_only = false;
};
