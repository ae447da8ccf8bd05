#include "ui/widgets/drop_shadow.h"

#include <QChildEvent>
#include <QEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cmath>

DropShadowWidget::DropShadowWidget(QWidget *source) : QWidget(nullptr), _source(source)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(source ? source->objectName() + QStringLiteral("Shadow") : QString());
    if (source) {
        source->installEventFilter(this);
        // Without a parent of its own yet, nothing else would delete it.
        connect(source, &QObject::destroyed, this, [this] {
            if (!parentWidget())
                deleteLater();
        });
        _follow_parent();
        _watch_tree(source);
    }
}

void DropShadowWidget::setBlurRadius(qreal radius)
{
    if (radius == _blur_radius)
        return;
    _blur_radius = radius;
    _follow_geometry();
    invalidate();
}

void DropShadowWidget::setOffset(qreal dx, qreal dy)
{
    if (QPointF(dx, dy) == _offset)
        return;
    _offset = QPointF(dx, dy);
    _follow_geometry();
    invalidate();
}

void DropShadowWidget::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    invalidate();
}

void DropShadowWidget::set_outline_only(bool outline_only)
{
    if (outline_only == _outline_only)
        return;
    _outline_only = outline_only;
    invalidate();
}

void DropShadowWidget::invalidate()
{
    _stale = true;
    update();
}

int DropShadowWidget::_margin() const
{
    return int(std::ceil(std::max(0.0, _blur_radius) + std::max(std::abs(_offset.x()), std::abs(_offset.y())))) + 2;
}

void DropShadowWidget::_follow_parent()
{
    QWidget *host = _source ? _source->parentWidget() : nullptr;
    if (!host)
        return;
    if (parentWidget() != host)
        setParent(host);
    _follow_geometry();
    setVisible(!_source->isHidden());
    stackUnder(_source);
}

void DropShadowWidget::_follow_geometry()
{
    if (!_source || !parentWidget())
        return;
    const int m = _margin();
    setGeometry(_source->geometry().adjusted(-m, -m, m, m));
}

void DropShadowWidget::_watch_tree(QWidget *widget)
{
    for (QObject *child : widget->children()) {
        if (!child->isWidgetType() || static_cast<QWidget *>(child)->isWindow())
            continue;
        child->installEventFilter(this);
        _tree.insert(child);
        _watch_tree(static_cast<QWidget *>(child));
    }
}

void DropShadowWidget::_tree_changed(QWidget *changed, const QRect &rect)
{
    if (_stale || !_source)
        return;
    // Wherever an opaque part lies (the video surface), the shaded widget is
    // opaque and its shadow is the same whatever the widgets over that part
    // do: the controls bar showing and hiding over the video does not build
    // the panel's shadow again.
    for (const QPointer<QWidget> &part : std::as_const(_opaque_parts)) {
        if (!part || part == changed || changed->isAncestorOf(part) || !part->isVisible()
            || !part->testAttribute(Qt::WA_OpaquePaintEvent) || !_source->isAncestorOf(part))
            continue;
        if (QRect(part->mapTo(_source, QPoint(0, 0)), part->size()).contains(rect))
            return;
    }
    invalidate();
}

void DropShadowWidget::watch(QWidget *part)
{
    if (part && !_parts.contains(part)) {
        _parts.append(part);
        part->installEventFilter(this);
    }
}

// Each event type that can change the shadow, with the one handler that says
// how. Every event of the watched widgets passes the filter, each paint of a
// video frame and each pointer move among them: a type not listed here costs
// one look through this short table.
DropShadowWidget::EventHandler DropShadowWidget::_handler_for(QEvent::Type type)
{
    static constexpr struct {
        QEvent::Type type;
        EventHandler handle;
    } handlers[] = {
        {QEvent::ChildAdded, &DropShadowWidget::_on_child_added},
        {QEvent::ChildRemoved, &DropShadowWidget::_on_child_removed},
        {QEvent::Show, &DropShadowWidget::_on_show},
        {QEvent::Hide, &DropShadowWidget::_on_hide},
        {QEvent::Move, &DropShadowWidget::_on_move},
        {QEvent::Resize, &DropShadowWidget::_on_resize},
        {QEvent::StyleChange, &DropShadowWidget::_on_look_change},
        {QEvent::PaletteChange, &DropShadowWidget::_on_look_change},
        {QEvent::ParentChange, &DropShadowWidget::_on_parent_change},
        {QEvent::ZOrderChange, &DropShadowWidget::_on_z_order_change},
    };
    for (const auto &entry : handlers)
        if (entry.type == type)
            return entry.handle;
    return nullptr;
}

bool DropShadowWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Cast by the outline alone, the shadow does not change with what the
    // shaded widget holds: its children's events do not count. (Only the
    // shaded widget's own and those of the parts named to watch.)
    if (_outline_only && watched != _source && !_parts.contains(static_cast<QWidget *>(watched)))
        return QWidget::eventFilter(watched, event);
    if (const EventHandler handle = _handler_for(event->type()))
        (this->*handle)(watched, event);
    return QWidget::eventFilter(watched, event);
}

QWidget *DropShadowWidget::_tree_widget(QObject *watched) const
{
    if (watched == _source || !_source)
        return nullptr;
    auto *widget = static_cast<QWidget *>(watched);
    // A widget that left the tree stays filtered until it is gone; its
    // events no longer count. Another shadow in the tree follows its own
    // shaded widget, whose events count already.
    if (!_source->isAncestorOf(widget) || qobject_cast<DropShadowWidget *>(widget))
        return nullptr;
    return widget;
}

QRect DropShadowWidget::_rect_in_source(const QWidget *widget) const
{
    return QRect(widget->mapTo(_source, QPoint(0, 0)), widget->size());
}

void DropShadowWidget::_part_changed(QObject *watched)
{
    if (watched != _source && _parts.contains(static_cast<QWidget *>(watched)))
        invalidate();
}

void DropShadowWidget::_on_child_added(QObject *watched, QEvent *event)
{
    // New widgets in the tree are watched as well; they are drawn once
    // shown, and their Show event tells.
    QObject *child = static_cast<QChildEvent *>(event)->child();
    if (child && child->isWidgetType() && !static_cast<QWidget *>(child)->isWindow()
        && (watched == _source || (_source && _source->isAncestorOf(static_cast<QWidget *>(child))))) {
        child->installEventFilter(this);
        _tree.insert(child);
        _watch_tree(static_cast<QWidget *>(child));
    }
}

void DropShadowWidget::_on_child_removed(QObject *watched, QEvent *event)
{
    // A widget being deleted tells its parent no longer that it is one (nor
    // hides first): it is known by the set of widgets watched.
    if (!_tree.remove(static_cast<QChildEvent *>(event)->child()))
        return;
    if (watched == _source) {
        if (!_outline_only)
            invalidate();
        return;
    }
    // The child may be half destroyed: only its parent's place is known,
    // which holds the child's.
    if (QWidget *widget = _tree_widget(watched); widget && widget->isVisible())
        _tree_changed(widget, _rect_in_source(widget));
}

void DropShadowWidget::_on_show(QObject *watched, QEvent *)
{
    if (watched == _source) {
        if (parentWidget() == _source->parentWidget()) {
            _follow_geometry();
            show();
            stackUnder(_source);
        }
        return;
    }
    _part_changed(watched);
    if (QWidget *widget = _tree_widget(watched))
        _tree_changed(widget, _rect_in_source(widget));
}

void DropShadowWidget::_on_hide(QObject *watched, QEvent *)
{
    if (watched == _source) {
        hide();
        return;
    }
    _part_changed(watched);
    if (QWidget *widget = _tree_widget(watched))
        _tree_changed(widget, _rect_in_source(widget));
}

void DropShadowWidget::_on_move(QObject *watched, QEvent *event)
{
    if (watched == _source) {
        _follow_geometry();
        return;
    }
    if (QWidget *widget = _tree_widget(watched); widget && widget->isVisible()) {
        const QRect rect = _rect_in_source(widget);
        const QPoint old = static_cast<QMoveEvent *>(event)->oldPos() - widget->pos();
        _tree_changed(widget, rect | rect.translated(old));
    }
}

void DropShadowWidget::_on_resize(QObject *watched, QEvent *event)
{
    if (watched == _source) {
        _follow_geometry();
        invalidate();
        return;
    }
    _part_changed(watched);
    if (QWidget *widget = _tree_widget(watched); widget && widget->isVisible()) {
        const QRect rect = _rect_in_source(widget);
        _tree_changed(widget, rect | QRect(rect.topLeft(), static_cast<QResizeEvent *>(event)->oldSize()));
    }
}

void DropShadowWidget::_on_look_change(QObject *watched, QEvent *event)
{
    if (watched == _source) {
        invalidate();
        return;
    }
    // A watched part's own look counts by its style; its palette only where
    // it lies in the tree.
    if (event->type() == QEvent::StyleChange)
        _part_changed(watched);
    if (QWidget *widget = _tree_widget(watched); widget && widget->isVisible())
        _tree_changed(widget, _rect_in_source(widget));
}

void DropShadowWidget::_on_parent_change(QObject *watched, QEvent *)
{
    if (watched != _source)
        return;
    _follow_parent();
    invalidate();
}

void DropShadowWidget::_on_z_order_change(QObject *watched, QEvent *)
{
    // raise() on the shaded widget leaves its shadow behind otherwise.
    if (watched == _source && parentWidget() == _source->parentWidget())
        stackUnder(_source);
}

QImage DropShadowWidget::render_shadow(const QImage &picture, qreal blur_radius, QPointF offset, const QColor &color,
                                       QPoint *origin)
{
    if (origin)
        *origin = QPoint();
    if (picture.isNull())
        return QImage();
    // The pixmap shares the picture's memory (raster pixmaps are images), and
    // the picture is read back from it: a large window is not copied again.
    const QPixmap pixmap = QPixmap::fromImage(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    const QImage source = pixmap.toImage();
    const qreal dpr = source.devicePixelRatio() > 0 ? source.devicePixelRatio() : 1.0;
    const QSize size = (QSizeF(source.size()) / dpr).toSize();
    const qreal blur = std::max<qreal>(0, blur_radius);

    // The effect itself, rendered once offscreen: it draws the shadow and
    // the picture over it.
    QGraphicsScene scene;
    auto *item = scene.addPixmap(pixmap);
    auto *effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(blur);
    effect->setOffset(offset);
    effect->setColor(color);
    item->setGraphicsEffect(effect);
    const QRect cut = QRectF(QPointF(offset.x() - blur, offset.y() - blur), QSizeF(size) + QSizeF(2 * blur, 2 * blur)).toAlignedRect();
    const QRect whole = QRect(QPoint(0, 0), size).united(cut);
    QImage canvas(whole.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(whole.size())), QRectF(whole));
    }
    delete item;

    // The picture is taken out again: over the shadow it gave
    // canvas = picture + shadow * (1 - picture alpha) (premultiplied), so the
    // shadow is (canvas - picture) / (1 - picture alpha). Where the picture
    // is opaque the shadow is hidden under the widget anyway.
    const QPoint at = (-whole.topLeft()) * dpr;
    for (int y = 0; y < source.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        QRgb *c = reinterpret_cast<QRgb *>(canvas.scanLine(y + at.y())) + at.x();
        for (int x = 0; x < source.width(); ++x) {
            const int pa = qAlpha(p[x]);
            if (pa == 0)
                continue;
            if (pa == 255) {
                c[x] = 0;
                continue;
            }
            const int rest = 255 - pa;
            const auto part = [rest](int total, int over) { return std::clamp(((total - over) * 255 + rest / 2) / rest, 0, 255); };
            const int sa = part(qAlpha(c[x]), pa);
            c[x] = qRgba(std::min(part(qRed(c[x]), qRed(p[x])), sa), std::min(part(qGreen(c[x]), qGreen(p[x])), sa),
                         std::min(part(qBlue(c[x]), qBlue(p[x])), sa), sa);
        }
    }
    const QRect cut_in_canvas = cut.translated(-whole.topLeft());
    // Usually the blur reaches further than the offset, and the canvas is
    // the shadow's own rectangle already.
    QImage shadow = cut_in_canvas == QRect(QPoint(0, 0), whole.size())
        ? canvas
        : canvas.copy(QRect(cut_in_canvas.topLeft() * dpr, cut_in_canvas.size() * dpr));
    shadow.setDevicePixelRatio(dpr);
    if (origin)
        *origin = cut.topLeft();
    return shadow;
}

void DropShadowWidget::_rebuild()
{
    _stale = false;
    _shadow = QImage();
    // The opaque parts (the video surface), looked up here rather than at
    // every paint.
    _opaque_parts.clear();
    if (_source)
        for (QWidget *part : _source->findChildren<QWidget *>())
            if (part->testAttribute(Qt::WA_OpaquePaintEvent))
                _opaque_parts.append(part);
    if (!_source || _source->width() <= 0 || _source->height() <= 0)
        return;
    // The shaded widget's own picture, with its children unless the shadow
    // is cast by the outline, on transparency and without the palette's
    // window fill (as the effect takes it): its translucent parts cast a
    // lighter shadow.
    const qreal dpr = devicePixelRatioF();
    QImage picture(_source->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    emit rendering_source(true);
    _source->render(&picture, QPoint(), QRegion(), _outline_only ? QWidget::RenderFlags() : QWidget::DrawChildren);
    emit rendering_source(false);
    _shadow = render_shadow(picture, _blur_radius, _offset, _color, &_shadow_origin);
}

QImage DropShadowWidget::shadow_image()
{
    if (_stale)
        _rebuild();
    return _shadow;
}

void DropShadowWidget::paintEvent(QPaintEvent *event)
{
    if (!_source)
        return;
    // Under an opaque part of the shaded widget (the video surface) the
    // shadow cannot be seen; Qt still asks for it there every video frame.
    QRegion covered;
    for (const QPointer<QWidget> &part : _opaque_parts)
        if (part && part->isVisible() && part->testAttribute(Qt::WA_OpaquePaintEvent))
            covered += QRect(part->mapTo(_source, QPoint(0, 0)) + _source->pos() - pos(), part->size());
    const QRegion visible = event->region() - covered;
    if (visible.isEmpty())
        return;
    if (_stale && isVisible()) {
        // On screen, building the shadow (the shaded widget rendered once
        // more, then blurred) waits until this paint is done: the first
        // picture of the window, and each step of a resize, are not held up
        // by it. The shadow follows a moment later.
        if (!_rebuild_queued) {
            _rebuild_queued = true;
            QTimer::singleShot(0, this, [this] {
                _rebuild_queued = false;
                if (_stale) {
                    _rebuild();
                    update();
                }
            });
        }
        return;
    }
    if (_stale)
        _rebuild();
    if (_shadow.isNull())
        return;
    QPainter painter(this);
    painter.setClipRegion(visible);
    // This widget's top-left lies _margin() above and left of the source's.
    const int m = _margin();
    painter.drawImage(_shadow_origin + QPoint(m, m), _shadow);
}
