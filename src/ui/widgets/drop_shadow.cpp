#include "ui/widgets/drop_shadow.h"

#include <QEvent>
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

void DropShadowWidget::watch(QWidget *part)
{
    if (part && !_parts.contains(part)) {
        _parts.append(part);
        part->installEventFilter(this);
    }
}

bool DropShadowWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _source) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide || type == QEvent::StyleChange)
            invalidate();
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::ParentChange:
        _follow_parent();
        invalidate();
        break;
    case QEvent::Move:
        _follow_geometry();
        break;
    case QEvent::Resize:
        _follow_geometry();
        invalidate();
        break;
    case QEvent::Show:
        if (parentWidget() == _source->parentWidget()) {
            _follow_geometry();
            show();
            stackUnder(_source);
        }
        break;
    case QEvent::Hide:
        hide();
        break;
    case QEvent::ZOrderChange:
        // raise() on the shaded widget leaves its shadow behind otherwise.
        if (parentWidget() == _source->parentWidget())
            stackUnder(_source);
        break;
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
        invalidate();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QImage DropShadowWidget::render_shadow(const QImage &picture, qreal blur_radius, QPointF offset, const QColor &color,
                                       QPoint *origin)
{
    if (origin)
        *origin = QPoint();
    if (picture.isNull())
        return QImage();
    const qreal dpr = picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0;
    const QSizeF size = QSizeF(picture.size()) / dpr;
    const qreal blur = std::max<qreal>(0, blur_radius);

    // The effect always draws its source over the shadow. Pushing the shadow
    // a whole picture height (plus the blur) further down keeps the two
    // apart, so the shadow can be cut out on its own.
    const qreal gap = std::ceil(size.height() + 2 * blur + 4);
    QGraphicsScene scene;
    auto *item = scene.addPixmap(QPixmap::fromImage(picture));
    auto *effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(blur);
    effect->setOffset(offset.x(), offset.y() + gap);
    effect->setColor(color);
    item->setGraphicsEffect(effect);

    const QRectF shadow_rect = QRectF(QPointF(offset.x() - blur, offset.y() - blur), size + QSizeF(2 * blur, 2 * blur));
    const QRect cut = shadow_rect.toAlignedRect();
    const QRect whole = QRect(QPoint(0, 0), size.toSize()).united(cut.translated(0, int(gap)));
    QImage canvas(whole.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(whole.size())), QRectF(whole));
    }
    const QRect cut_in_canvas = cut.translated(QPoint(0, int(gap)) - whole.topLeft());
    QImage shadow = canvas.copy(QRect(cut_in_canvas.topLeft() * dpr, cut_in_canvas.size() * dpr));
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
    // The shaded widget's own picture with its children, on transparency and
    // without the palette's window fill (as the effect takes it): its
    // translucent parts cast a lighter shadow.
    const qreal dpr = devicePixelRatioF();
    QImage picture(_source->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    _source->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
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
