#include "ui/dialogs/instance.h"

#include "ui/dialogs/base.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

InstanceChoiceDialog::InstanceChoiceDialog(QWidget *parent, Translator t_, bool remember_choice,
                                           const QString &theme)
    : QDialog(parent), t(std::move(t_))
{
    apply_glass_dialog_style(this, theme);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    _choice = QString();
    setWindowTitle(t(QStringLiteral("instance_title")));
    setMinimumWidth(360);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    auto *info_label = new QLabel(t(QStringLiteral("instance_text")));
    info_label->setWordWrap(true);
    layout->addWidget(info_label);

    auto *button_row = new QHBoxLayout();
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

void InstanceChoiceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    raise();
    activateWindow();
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
