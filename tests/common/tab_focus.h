#pragma once
// Walking a window's Tab chain as a keyboard user does, through its platform
// window, and checking that the control with the focus shows it.
#include <QApplication>
#include <QImage>
#include <QList>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace lumora_test {

// The widgets that take the focus as Tab is pressed in `window`, in order,
// each once: the walk ends where it comes round again (or after `limit`).
inline QList<QWidget *> tab_stops(QWidget *window, int limit = 60)
{
    QList<QWidget *> stops;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        if (!focus || focus == window || stops.contains(focus))
            break;
        stops << focus;
    }
    return stops;
}

// `widget` as it looks now.
inline QImage look_of(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether `widget` looks different with the keyboard focus than without it:
// its picture with the focus, then with the focus on `elsewhere`.
inline bool shows_focus(QWidget *widget, QWidget *elsewhere)
{
    widget->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() != widget)
        return false;
    const QImage focused = look_of(widget);
    elsewhere->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() == widget)
        widget->clearFocus();
    const QImage plain = look_of(widget);
    return focused != plain;
}

// A readable name for a failure message.
inline QByteArray describe(const QWidget *widget)
{
    QByteArray name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty())
        name += '#' + widget->objectName().toUtf8();
    const QVariant text = widget->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        name += " \"" + text.toString().toUtf8() + '"';
    return name;
}

} // namespace lumora_test
