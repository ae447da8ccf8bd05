#pragma once
// Every text a widget tree puts before the reader: window titles, label and
// button texts, list rows and tool tips (a rich tool tip as it reads on
// screen), for checking what a name became on its way there; and the table
// of odd names the tests of the dialogs and of the window share.
#include "core/shown_name.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>
#include <QtTest>

namespace lumora_test {

// The text as the reader sees it: a tool tip that Qt takes for rich text is
// read through the document it renders.
inline QString read_as_shown(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QStringList texts_shown_by(const QWidget *root)
{
    QStringList texts{root->windowTitle(), read_as_shown(root->toolTip())};
    for (const QWidget *widget : root->findChildren<QWidget *>()) {
        texts << widget->windowTitle() << read_as_shown(widget->toolTip());
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            texts << label->text();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            texts << button->text();
        if (const auto *list = qobject_cast<const QListWidget *>(widget)) {
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text() << read_as_shown(list->item(i)->toolTip());
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The table of odd names: per row the characters put in a name ("odd") and
// what they show as ("shown"), a row per kind of character that would act
// where it is shown instead of being read.
inline void add_odd_name_rows()
{
    QTest::addColumn<QString>("odd");
    QTest::addColumn<QString>("shown");
    const QString r(QChar::ReplacementCharacter);
    QTest::newRow("escape and bell") << QStringLiteral("\x1b]0;T\x07") << QStringLiteral("%1]0;T%1").arg(r);
    QTest::newRow("line feed") << QStringLiteral("\n") << r;
    QTest::newRow("C1 controls") << QString::fromUtf16(u"\u0085\u009b") << r + r;
    QTest::newRow("right-to-left override") << QString::fromUtf16(u"\u202e") << r;
    QTest::newRow("left-to-right isolate") << QString::fromUtf16(u"\u2066") << r;
}

// The texts of `texts` that hold `fragment`.
inline QStringList holding(const QStringList &texts, const QString &fragment)
{
    QStringList found;
    for (const QString &text : texts)
        if (text.contains(fragment))
            found << text;
    return found;
}

// The texts for a failure message: a character that would act on the
// terminal is written as its code point.
inline QByteArray escaped(const QStringList &texts)
{
    QString out;
    for (const char32_t c : texts.join(QStringLiteral(" | ")).toUcs4())
        out += is_unsafe_to_show(c) ? QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'))
                                    : QString::fromUcs4(&c, 1);
    return out.toUtf8();
}

} // namespace lumora_test
