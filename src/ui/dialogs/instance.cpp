#include "ui/dialogs/instance.h"

#include "ui/dialogs/base.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

InstanceChoiceDialog::InstanceChoiceDialog(QWidget *parent, Translator t_, bool remember_choice,
                                           const QString &theme)
    : QDialog(parent), t(std::move(t_))
{
    apply_glass_dialog_style(this, theme);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    _choice = QString();
    setWindowTitle(t(QStringLiteral("instance_title")));
    setMinimumWidth(kMinimumWidth);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    auto *info_label = new QLabel(t(QStringLiteral("instance_text")));
    info_label->setWordWrap(true);
    layout->addWidget(info_label);

    button_row = new QHBoxLayout();
    auto *open_button = new QPushButton(t(QStringLiteral("instance_open")));
    auto *new_button = new QPushButton(t(QStringLiteral("instance_new")));
    auto *cancel_button = new QPushButton(t(QStringLiteral("cancel")));
    button_row->addWidget(open_button);
    button_row->addWidget(new_button);
    button_row->addStretch(1);
    button_row->addWidget(cancel_button);
    open_button->setDefault(true);
    connect(open_button, &QPushButton::clicked, this, [this] { _set_choice(QStringLiteral("open")); });
    connect(new_button, &QPushButton::clicked, this, [this] { _set_choice(QStringLiteral("new")); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(button_row);

    remember_checkbox = new QCheckBox(t(QStringLiteral("instance_remember")));
    remember_checkbox->setChecked(remember_choice);
    layout->addWidget(remember_checkbox);
}

void InstanceChoiceDialog::setVisible(bool visible)
{
    // Sized before the dialog places itself, which centres it as sized.
    if (visible && !isVisible())
        _fit_buttons_to_screen();
    QDialog::setVisible(visible);
}

void InstanceChoiceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

void InstanceChoiceDialog::_fit_buttons_to_screen()
{
    // The buttons' texts (a longer translation, a larger scale) may need a
    // row wider than the dialog's own minimum: the dialog takes the row's
    // width where the screen has room for it, else the buttons stand one
    // under another. Judged as it opens, on the screen it opens on.
    button_row->setDirection(QBoxLayout::LeftToRight);
    ensurePolished();  // the style sheet's fonts and paddings size the buttons
    const int need = layout()->minimumSize().width();
    const QScreen *shown_on = screen();
    const int room = shown_on ? shown_on->availableGeometry().width() - kScreenMargin : need;
    if (need > room)
        button_row->setDirection(QBoxLayout::TopToBottom);
    setMinimumWidth(qMax(kMinimumWidth, qMin(need, room)));
    adjustSize();
}

bool InstanceChoiceDialog::remember_choice() const
{
    return remember_checkbox->isChecked();
}

void InstanceChoiceDialog::_set_choice(const QString &choice)
{
    _choice = choice;
    accept();
}
