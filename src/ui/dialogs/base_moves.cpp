// The glass dialogs' own title bar, and the filter that lets a frameless
// dialog be dragged by its empty areas and resized by its edges.
#include "ui/dialogs/base.h"

#include "core/icons.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>

namespace {

// Screen coordinates, because the dialog moves under the pointer during a drag: a position local
// to a widget would shift with every step and feed the movement back into itself.
QPoint global_point(const QMouseEvent *event)
{
    return event->globalPosition().toPoint();
}

} // namespace

// ---------------------------------------------------------------------------
// GlassTitleBar

GlassTitleBar::GlassTitleBar(QDialog *dialog, const ThemeColors &theme_colors)
    : QFrame(dialog), _dialog(dialog)
{
    Q_UNUSED(theme_colors);
    setObjectName(QStringLiteral("glassTitleBar"));
    // Kept as a member so that update_icon() can put the same icon back without loading it again.
    _icon_base = load_asset_icon(QStringLiteral("close.svg"), QIcon());

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 8, 4);
    layout->setSpacing(8);

    // Titles may carry a file name; it must show exactly as written.
    _title_label = new QLabel(dialog->windowTitle());
    _title_label->setTextFormat(Qt::PlainText);
    _title_label->setObjectName(QStringLiteral("glassTitleLabel"));
    layout->addWidget(_title_label, 1);

    _close_button = new QToolButton(this);
    _close_button->setObjectName(QStringLiteral("glassCloseButton"));
    _close_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    _close_button->setText(QString());
    _close_button->setIcon(_icon_base);
    _close_button->setIconSize(QSize(18, 18));
    // Escape closes the dialog; the button is for the mouse. As a Tab stop
    // it would take the focus first, and Space on it would throw away
    // what the dialog holds.
    _close_button->setFocusPolicy(Qt::NoFocus);
    // The button ends the dialog through reject(), so a caller of exec() gets the same rejected
    // result as from Escape.
    connect(_close_button, &QToolButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(_close_button, 0);

    // A title set after the bar is built still reaches the label; the constructor's copy of
    // windowTitle() covers one set before.
    connect(dialog, &QWidget::windowTitleChanged, _title_label, &QLabel::setText);
}

void GlassTitleBar::update_icon(const ThemeColors &theme_colors)
{
    Q_UNUSED(theme_colors);
    _close_button->setIcon(_icon_base);
}

// An event filter installed on the bar sees the press first, so this runs for presses the filter
// lets through. When the window system takes the move over, no offset is stored and
// mouseMoveEvent() leaves the dialog alone; if it refuses, the bar moves the dialog by hand.
void GlassTitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        QWindow *handle = _dialog->windowHandle();
        if (glass_uses_system_moves() && handle && handle->startSystemMove()) {
            event->accept();
            return;
        }
        // The pointer's distance from the dialog's corner, held constant during the drag. A press
        // at (510, 320) on a dialog at (500, 300) stores (10, 20); with the pointer at (600, 400)
        // the dialog then goes to (590, 380).
        _drag_offset = global_point(event) - _dialog->frameGeometry().topLeft();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void GlassTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    // The held button is tested as well as the offset, so an offset left over from a release that
    // did not arrive here cannot drag the dialog along.
    if (_drag_offset && (event->buttons() & Qt::LeftButton)) {
        _dialog->move(global_point(event) - *_drag_offset);
        event->accept();
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void GlassTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _drag_offset.reset();
    QFrame::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// DialogMoveResizeFilter

DialogMoveResizeFilter::DialogMoveResizeFilter(QDialog *dialog, QWidget *title_bar)
    : QObject(dialog), _dialog(dialog), _title_bar(title_bar)
{
}

// Walks the object tree downwards. Objects created later come in through the ChildAdded case of
// eventFilter(), which calls this again.
void DialogMoveResizeFilter::attach(QObject *obj)
{
    // The filter is itself a child of the dialog; it does not watch itself.
    if (!obj || obj == this)
        return;
    // The mark lives on the object itself. It ends the walk here for a subtree already covered,
    // for example when a widget is reparented within the dialog and announced a second time.
    if (obj->property("_move_resize_filter_attached").toBool())
        return;
    obj->setProperty("_move_resize_filter_attached", true);
    obj->installEventFilter(this);
    const QObjectList children = obj->children();
    for (QObject *child : children)
        attach(child);
}

bool DialogMoveResizeFilter::is_selectable_label(const QWidget *widget)
{
    const auto *label = qobject_cast<const QLabel *>(widget);
    return label && (label->textInteractionFlags() & Qt::TextSelectableByMouse);
}

bool DialogMoveResizeFilter::is_interactive_widget(const QObject *obj)
{
    const auto *widget = qobject_cast<const QWidget *>(obj);
    if (!widget)
        return false;
    // A widget can opt out by setting this property; through the parent walk in can_drag_from()
    // that covers everything inside it too.
    if (widget->property("noWindowDrag").toBool())
        return true;
    if (qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QAbstractItemView *>(widget)
        || qobject_cast<const QAbstractScrollArea *>(widget) || qobject_cast<const QAbstractSlider *>(widget)
        || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QTabBar *>(widget) || qobject_cast<const QTabWidget *>(widget)
        || qobject_cast<const QTextEdit *>(widget))
        return true;
    return is_selectable_label(widget);
}

bool DialogMoveResizeFilter::can_drag_from(QObject *obj) const
{
    // The title bar is accepted before the tests below. The null check matters because _title_bar
    // becomes null once the bar is destroyed, and a null obj would then compare equal to it.
    if (obj && obj == _title_bar)
        return true;
    auto *widget = qobject_cast<QWidget *>(obj);
    if (!widget)
        return false;
    // Popups and child dialogs can be children of the dialog and so carry this filter, yet they
    // are windows of their own; a press in them must not move this one.
    if (widget->window() != _dialog)
        return false;
    if (!widget->isEnabled())
        return false;
    // The ancestors count too: the viewport of a scroll area is a plain widget, but its parent is
    // a control, so a press there is refused. The dialog itself ends the walk untested.
    for (QWidget *w = widget; w && w != _dialog; w = w->parentWidget()) {
        if (is_interactive_widget(w))
            return false;
    }
    return true;
}

Qt::Edges DialogMoveResizeFilter::detect_edge(const QPoint &p) const
{
    if (_dialog->isMaximized() || _dialog->isFullScreen())
        return {};
    // The band lies on both sides of the border. With left at 100 and a width of 400, right() is
    // 499, so x from 94 to 106 counts as left and from 493 to 505 as right.
    const QRect g = _dialog->frameGeometry();
    const bool left = qAbs(p.x() - g.left()) <= kEdgeBand;
    const bool right = qAbs(p.x() - g.right()) <= kEdgeBand;
    const bool top = qAbs(p.y() - g.top()) <= kEdgeBand;
    const bool bottom = qAbs(p.y() - g.bottom()) <= kEdgeBand;
    // Corners come before sides, since a point in a corner also passes both single-side tests and
    // would otherwise resize in one direction.
    if (top && left)
        return Qt::TopEdge | Qt::LeftEdge;
    if (top && right)
        return Qt::TopEdge | Qt::RightEdge;
    if (bottom && left)
        return Qt::BottomEdge | Qt::LeftEdge;
    if (bottom && right)
        return Qt::BottomEdge | Qt::RightEdge;
    if (left)
        return Qt::LeftEdge;
    if (right)
        return Qt::RightEdge;
    if (top)
        return Qt::TopEdge;
    if (bottom)
        return Qt::BottomEdge;
    return {};
}

Qt::CursorShape DialogMoveResizeFilter::cursor_for_edge(Qt::Edges edge)
{
    if (edge == (Qt::TopEdge | Qt::LeftEdge) || edge == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edge == (Qt::TopEdge | Qt::RightEdge) || edge == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edge == Qt::LeftEdge || edge == Qt::RightEdge)
        return Qt::SizeHorCursor;
    if (edge == Qt::TopEdge || edge == Qt::BottomEdge)
        return Qt::SizeVerCursor;
    // No edge gives the arrow, which also clears a resize cursor once the pointer leaves the band.
    return Qt::ArrowCursor;
}

// Works from the rectangle and pointer saved at the press, not from the previous step, so rounding
// or a stop at the minimum size does not add up: when the pointer comes back, the edge meets it
// again.
void DialogMoveResizeFilter::apply_resize(const QPoint &p)
{
    if (_resize_edge == Qt::Edges() || !_resize_start_geom || !_resize_start_pos)
        return;
    const QPoint delta = p - *_resize_start_pos;
    int left = _resize_start_geom->left();
    int right = _resize_start_geom->right();
    int top = _resize_start_geom->top();
    int bottom = _resize_start_geom->bottom();
    if (_resize_edge & Qt::LeftEdge)
        left += delta.x();
    if (_resize_edge & Qt::RightEdge)
        right += delta.x();
    if (_resize_edge & Qt::TopEdge)
        top += delta.y();
    if (_resize_edge & Qt::BottomEdge)
        bottom += delta.y();
    // The larger minimum wins: a dialog with a minimum width of 420 stops at 420, not 300.
    // Clamping here matters because setGeometry() would enforce the dialog's minimum itself by
    // keeping the top-left corner, pushing the far side away during a drag of the left or top
    // edge.
    const int min_w = qMax(kMinWidth, _dialog->minimumWidth());
    const int min_h = qMax(kMinHeight, _dialog->minimumHeight());
    // QRect's right() and bottom() are inclusive, hence the + 1. Dragging the left edge from 100
    // to 250 with right at 499 leaves 250 pixels, raised to 300; left then becomes 499 - 300 + 1 =
    // 200.
    const int width = qMax(min_w, right - left + 1);
    const int height = qMax(min_h, bottom - top + 1);
    // The side opposite the dragged one stays where it was at the press.
    if (_resize_edge & Qt::LeftEdge)
        left = right - width + 1;
    if (_resize_edge & Qt::TopEdge)
        top = bottom - height + 1;
    _dialog->setGeometry(QRect(left, top, width, height));
}

void DialogMoveResizeFilter::end_resize()
{
    _resize_edge = {};
    _resize_start_geom.reset();
    _resize_start_pos.reset();
    _dialog->unsetCursor();
}

void DialogMoveResizeFilter::end_drag()
{
    _drag_offset.reset();
    _drag_source = nullptr;
}

// Runs before the watched object handles the event. Returning true keeps the event from that
// object, so true is returned just for presses, moves and releases that belong to a move or
// resize.
bool DialogMoveResizeFilter::eventFilter(QObject *obj, QEvent *event)
{
    switch (event->type()) {
    // Qt sends this while the child may still be under construction, so attach() must keep to
    // plain QObject calls and not ask what kind of widget it is.
    case QEvent::ChildAdded:
        attach(static_cast<QChildEvent *>(event)->child());
        return false;

    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || !can_drag_from(obj))
            return false;
        const QPoint p = global_point(me);
        QWindow *handle = _dialog->windowHandle();
        const bool system = glass_uses_system_moves() && handle;
        // Edges are tested before moving, so a press in the top few pixels of the title bar
        // resizes instead of dragging.
        if (const Qt::Edges edge = detect_edge(p); edge != Qt::Edges()) {
            if (system && handle->startSystemResize(edge))
                return true;
            _resize_edge = edge;
            // frameGeometry() includes a window frame while setGeometry() in apply_resize() does
            // not; they match because the dialog is frameless. With a native frame the dialog
            // would jump at the first step.
            _resize_start_geom = _dialog->frameGeometry();
            _resize_start_pos = p;
            _dialog->setCursor(cursor_for_edge(edge));
            return true;
        }
        // A press that a plain label inside a tab page or scroll area ignored
        // travels up to the frame: judge by what is really under the pointer.
        if (QWidget *under = _dialog->childAt(_dialog->mapFromGlobal(p)); under && under != obj && !can_drag_from(under))
            return false;
        if (system && handle->startSystemMove())
            return true;
        _drag_offset = p - _dialog->frameGeometry().topLeft();
        // A guarded pointer: if the pressed widget is destroyed during the drag, it turns null and
        // the MouseMove case stops moving the dialog.
        _drag_source = obj;
        return true;
    }

    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        const QPoint p = global_point(me);
        const bool left_held = me->buttons() & Qt::LeftButton;
        if (is_resizing() && !left_held) {
            // The release went somewhere we never saw: the resize is over,
            // the dialog must not keep following the pointer.
            end_resize();
        }
        if (is_resizing()) {
            apply_resize(p);
            return true;
        }
        if (_drag_offset && _drag_source && left_held) {
            _dialog->move(p - *_drag_offset);
            return true;
        }
        // Hover feedback for moves that reach the dialog itself. Qt delivers moves without a held
        // button just to widgets with mouse tracking on.
        if (obj == _dialog)
            _dialog->setCursor(cursor_for_edge(detect_edge(p)));
        return false;
    }

    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        const bool left_held = me->buttons() & Qt::LeftButton;
        // A left release that ends a move or resize is swallowed, as its press was; any other goes
        // on to the widget, so buttons still get their clicks.
        if (me->button() == Qt::LeftButton) {
            if (_drag_offset) {
                end_drag();
                return true;
            }
            if (is_resizing()) {
                end_resize();
                return true;
            }
        } else if (!left_held && is_resizing()) {
            // Another button let go while the left one is no longer held:
            // the left release was lost, so the resize ends here.
            end_resize();
        }
        return false;
    }

    default:
        return false;
    }
}

