// The recent row: selection and activation by press and double-click, on the
// row or on its path text, and the action buttons that show on hover.
#include "ui/dialogs/recent.h"

#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>

RecentRowWidget::RecentRowWidget(QWidget *parent)
    : QWidget(parent)
{
    // WA_Hover makes Qt repaint the row when the pointer enters or leaves; enterEvent and
    // leaveEvent arrive without it.
    setAttribute(Qt::WA_Hover, true);
}

// Rebinding leaves the filter on an earlier label, but eventFilter acts only on events of the
// label stored last.
void RecentRowWidget::bind_item(QListWidget *list_widget, QListWidgetItem *item, const QString &path,
                                Activate on_activate, QLabel *label)
{
    _list_widget = list_widget;
    // The persistent index follows the entry as rows move: bound at row 3, it reads row 2 once row
    // 1 is removed. It turns invalid when its own row goes.
    _item = list_widget && item ? QPersistentModelIndex(list_widget->indexFromItem(item)) : QPersistentModelIndex();
    _path = path;
    _on_activate = std::move(on_activate);
    _label = label;
    if (label)
        label->installEventFilter(this);
}

void RecentRowWidget::set_action_buttons(const QList<QWidget *> &buttons)
{
    _actions.clear();
    for (QWidget *button : buttons)
        _actions.append(button);
    set_actions_visible(false);
}

QListWidgetItem *RecentRowWidget::item() const
{
    // A destroyed list, an unbound row and a removed entry all end here, so callers need only test
    // for null.
    if (!_list_widget || !_item.isValid() || _item.model() != _list_widget->model())
        return nullptr;
    return _list_widget->itemFromIndex(_item);
}

QList<QWidget *> RecentRowWidget::action_buttons() const
{
    QList<QWidget *> buttons;
    for (const QPointer<QWidget> &button : _actions)
        if (button)
            buttons.append(button);
    return buttons;
}

void RecentRowWidget::set_actions_visible(bool visible)
{
    for (const QPointer<QWidget> &button : _actions)
        if (button)
            button->setVisible(visible);
}

void RecentRowWidget::_set_current()
{
    if (QListWidgetItem *entry = item())
        _list_widget->setCurrentItem(entry);
}

void RecentRowWidget::enterEvent(QEnterEvent *event)
{
    set_actions_visible(true);
    QWidget::enterEvent(event);
}

void RecentRowWidget::leaveEvent(QEvent *event)
{
    set_actions_visible(false);
    QWidget::leaveEvent(event);
}

void RecentRowWidget::mousePressEvent(QMouseEvent *event)
{
    _set_current();
    // The base handler ignores the press, so Qt passes it on to the parent widget.
    QWidget::mousePressEvent(event);
}

void RecentRowWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    _set_current();
    if (is_activatable()) {
        // Copies: the callback may accept the dialog and end this row.
        const Activate activate = _on_activate;
        const QString path = _path;
        // Accepting keeps the double-click from the parent widget, and comes first because nothing
        // may touch the row once the callback has run.
        event->accept();
        activate(path);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

bool RecentRowWidget::eventFilter(QObject *obj, QEvent *event)
{
    if (!_label || obj != _label.data())
        return QWidget::eventFilter(obj, event);
    if (event->type() == QEvent::MouseButtonPress)
        _set_current();  // the press still reaches the label, so its text can be selected
    if (event->type() == QEvent::MouseButtonDblClick) {
        _set_current();
        if (is_activatable()) {
            const Activate activate = _on_activate;
            const QString path = _path;
            activate(path);
            // True keeps the double-click from the label and returns without using the row again.
            // With no callback or an empty path, the label handles it as usual.
            return true;
        }
    }
    return QWidget::eventFilter(obj, event);
}
