/*
 * Fades a label by painting a stored pixmap of it at the current opacity. Each change to a visible
 * opacity first brings the pixmap up to date, then asks for a repaint; a polish or style change
 * discards it.
 */
#include "ui/player/volume_indicator.h"

#include <QEvent>
#include <QPainter>

VolumeIndicatorLabel::VolumeIndicatorLabel(QWidget *parent)
    : QLabel(parent)
{
}

void VolumeIndicatorLabel::set_opacity(qreal value)
{
    value = qBound<qreal>(0.0, value, 1.0);
    if (qFuzzyCompare(value, _opacity))
        return;
    _opacity = value;
    // Taken here, between paints: a picture cannot be taken while painting.
    if (_opacity > 0.0)
        refresh_picture();
    update();
}

bool VolumeIndicatorLabel::event(QEvent *event)
{
    // The base class goes first: the style may set the attribute while handling these events, and
    // only then can it be noted and switched off.
    const bool result = QLabel::event(event);
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
        _styled_background = testAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_StyledBackground, false);
        _picture = QPixmap();
    }
    return result;
}

void VolumeIndicatorLabel::refresh_picture()
{
    const qreal ratio = devicePixelRatioF();
    // Sizes compare in device pixels: a 100 by 40 label at ratio 1.5 needs a 150 by 60 picture.
    if (!_picture.isNull() && _picture_text == text() && _picture_style == styleSheet()
        && _picture.size() == (QSizeF(size()) * ratio).toSize())
        return;
    _taking_picture = true;
    setAttribute(Qt::WA_StyledBackground, _styled_background);
    // Rendered onto a clear picture: grab() would first fill it with the
    // window colour, which then shows as square corners around the rounded
    // label.
    QPixmap picture((QSizeF(size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    _picture = picture;
    setAttribute(Qt::WA_StyledBackground, false);
    _taking_picture = false;
    _picture_text = text();
    _picture_style = styleSheet();
}

void VolumeIndicatorLabel::paintEvent(QPaintEvent *event)
{
    // The render() call in refresh_picture() lands here and needs the label's real content, not
    // the old picture.
    if (_taking_picture) {
        QLabel::paintEvent(event);
        return;
    }
    if (_opacity <= 0.0 || _picture.isNull())
        return;
    QPainter painter(this);
    painter.setOpacity(_opacity);
    painter.drawPixmap(0, 0, _picture);
}
