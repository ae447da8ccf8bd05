/*
 * Fills a small dialog with centred lines of text, all of it in the constructor. The glass style
 * comes first, because build_glass_dialog_root() reads the theme that apply_glass_dialog_style()
 * leaves on the dialog; the labels then go into the layout it returns, below the title bar. The
 * texts are translated once and nothing here renews them.
 */
#include "ui/dialogs/about.h"

#include "core/version.h"
#include "ui/dialogs/base.h"

#include <QLabel>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget *parent, Translator t_, const QString &theme)
    : QDialog(parent), t(std::move(t_))
{
    apply_glass_dialog_style(this, theme);
    // This is the member t; the parameter t_ has been moved from and must not be used here.
    setWindowTitle(t(QStringLiteral("about_tab")));
    setMinimumWidth(360);
    QVBoxLayout *layout = build_glass_dialog_root(this, 20);

    const auto add_label = [layout](const QString &text, const char *style, bool selectable) {
        auto *label = new QLabel();
        // Set before the text, so that a translation holding markup is shown as written.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setStyleSheet(QString::fromLatin1(style));
        label->setAlignment(Qt::AlignCenter);
        if (selectable)
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    };

    add_label(QStringLiteral("Lumora Player"), "font-size: 18px; font-weight: bold;", false);
    add_label(t(QStringLiteral("version")) + QStringLiteral(": ") + QString::fromLatin1(VERSION_STRING),
              "font-size: 13px; color: gray;", true);
    layout->addSpacing(12);
    add_label(t(QStringLiteral("author")), "font-size: 12px; color: gray;", false);
    // The address is plain, selectable text, not a link.
    add_label(QString::fromUtf8(AUTHOR_EMAIL), "font-size: 14px;", true);
    layout->addStretch(1);
}
