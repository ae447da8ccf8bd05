#include "ui/widgets/notice_label.h"

#include <QEvent>

#include <algorithm>

NoticeLabel::NoticeLabel(QWidget *parent) : QLabel(parent) {}

void NoticeLabel::keep_clear_of(QWidget *cover)
{
    if (_cover)
        _cover->removeEventFilter(this);
    _cover = cover;
    if (cover)
        cover->installEventFilter(this);
    update();
}

bool NoticeLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _cover) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ParentChange:
            update();
            break;
        default:
            break;
        }
    }
    return QLabel::eventFilter(watched, event);
}

QSize NoticeLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return QLabel::sizeHint() - QSize(m.left() + m.right(), 0);
}

QSize NoticeLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return QLabel::minimumSizeHint() - QSize(m.left() + m.right(), 0);
}

QMargins NoticeLabel::_margins_beside_cover() const
{
    if (!_cover || !_cover->isVisible() || _cover->window() != window())
        return QMargins();
    const QWidget *top = window();
    const QRect covered =
        QRect(_cover->mapTo(top, QPoint(0, 0)) - mapTo(top, QPoint(0, 0)), _cover->size()) & rect();
    if (covered.isEmpty())
        return QMargins();
    // The wider of the two parts beside the cover is where the text goes.
    const int free_left = covered.left();
    const int free_right = width() - 1 - covered.right();
    const int from = free_left >= free_right ? 0 : covered.right() + 1;
    const int to = free_left >= free_right ? covered.left() : width();
    // Text wider than that part starts (or ends) at its edge and runs under
    // the cover: its beginning is read rather than its middle.
    const QMargins now = contentsMargins();
    const int text_width = QLabel::sizeHint().width() - now.left() - now.right();
    const int left = std::min(from, std::max(0, to - text_width));
    const int right = std::max(to, std::min(width(), from + text_width));
    return QMargins(left, 0, width() - right, 0);
}

void NoticeLabel::paintEvent(QPaintEvent *event)
{
    // Worked out here, where the text, the size and the cover's place are
    // all final: the text may have changed since the cover last moved. The
    // new margins ask for one more paint, which finds them in place.
    const QMargins margins = _margins_beside_cover();
    if (margins != contentsMargins())
        setContentsMargins(margins);
    QLabel::paintEvent(event);
}
