#include "ui/widgets/notice_label.h"

#include <QEvent>

#include <algorithm>
#include <utility>

NoticeLabel::NoticeLabel(QWidget *parent) : QLabel(parent) {}

void NoticeLabel::keep_clear_of(QWidget *cover)
{
    if (!cover || _covers.contains(cover))
        return;
    _covers.append(cover);
    cover->installEventFilter(this);
    update();
}

bool NoticeLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (_covers.contains(watched)) {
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
    return QLabel::sizeHint() - QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize NoticeLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return QLabel::minimumSizeHint() - QSize(m.left() + m.right(), m.top() + m.bottom());
}

QRect NoticeLabel::_free_part() const
{
    const QWidget *top = window();
    const auto area = [](const QRect &r) { return r.isEmpty() ? qint64(0) : qint64(r.width()) * r.height(); };
    QRect free = rect();
    for (const QPointer<QWidget> &cover : _covers) {
        if (!cover || !cover->isVisible() || cover->window() != top)
            continue;
        const QRect covered =
            QRect(cover->mapTo(top, QPoint(0, 0)) - mapTo(top, QPoint(0, 0)), cover->size()) & free;
        if (covered.isEmpty())
            continue;
        // Beside a panel over one side, the part across from it; above a
        // bar over the foot, the part above it. On a tie, the earlier one.
        const QRect parts[] = {
            QRect(free.topLeft(), QPoint(covered.left() - 1, free.bottom())),
            QRect(QPoint(covered.right() + 1, free.top()), free.bottomRight()),
            QRect(free.topLeft(), QPoint(free.right(), covered.top() - 1)),
            QRect(QPoint(free.left(), covered.bottom() + 1), free.bottomRight()),
        };
        QRect best;
        for (const QRect &part : parts)
            if (area(part) > area(best))
                best = part;
        if (!best.isEmpty())
            free = best;
    }
    return free;
}

QMargins NoticeLabel::_margins_beside_covers() const
{
    const QRect free = _free_part();
    if (free == rect())
        return QMargins();
    // Text larger than that part starts (or ends) at its edge and runs on
    // under a cover: its beginning is read rather than its middle.
    const QMargins now = contentsMargins();
    const QSize text = QLabel::sizeHint() - QSize(now.left() + now.right(), now.top() + now.bottom());
    const auto span = [](int from, int to, int length, int whole) {
        return std::pair(std::min(from, std::max(0, to - length)), std::max(to, std::min(whole, from + length)));
    };
    const auto [left, right] = span(free.left(), free.right() + 1, text.width(), width());
    const auto [top, bottom] = span(free.top(), free.bottom() + 1, text.height(), height());
    return QMargins(left, top, width() - right, height() - bottom);
}

void NoticeLabel::paintEvent(QPaintEvent *event)
{
    // Worked out here, where the text, the size and the covers' places are
    // all final: the text may have changed since a cover last moved. The
    // new margins ask for one more paint, which finds them in place.
    const QMargins margins = _margins_beside_covers();
    if (margins != contentsMargins())
        setContentsMargins(margins);
    QLabel::paintEvent(event);
}
