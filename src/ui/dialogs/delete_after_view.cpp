#include "ui/dialogs/delete_after_view.h"

#include "core/icons.h"
#include "core/protected_folders.h"
#include "core/shown_name.h"
#include "ui/dialogs/base.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The folder that holds the file, as the deletion would resolve it: a
// relative path lies in the current folder.
QString holding_folder(const QString &file_path)
{
    return QDir::cleanPath(QFileInfo(QDir::current().absoluteFilePath(file_path)).path());
}

// The name of that folder: empty for a file in the root of a drive.
QString holding_folder_name(const QString &file_path)
{
    if (file_path.isEmpty())
        return QString();
    const QString folder = holding_folder(file_path);
    if (QDir(folder).isRoot())
        return QString();
    return QFileInfo(folder).fileName();
}

// A label that shows a name or a path exactly as written, never as markup.
QLabel *plain_label(const QString &text)
{
    auto *label = new QLabel();
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

} // namespace

DeleteAfterViewDialog::DeleteAfterViewDialog(QWidget *parent, const QString &file_path, Translator t_,
                                             const QString &theme)
    : QDialog(parent), t(std::move(t_))
{
    apply_glass_dialog_style(this, theme);
    setWindowTitle(t(QStringLiteral("delete_after_view_title")));
    setMinimumWidth(420);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    // Names and the path as the window shows names: a control character or
    // a direction override in them shows as the replacement character.
    const QString name = file_path.isEmpty() ? QString() : shown_text(QFileInfo(file_path).fileName());

    auto *text_label = plain_label(format_text(t(QStringLiteral("delete_after_view_text")), {{QStringLiteral("name"), name}}));
    layout->addWidget(text_label);

    auto *path_label = plain_label(shown_text(file_path));
    path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_label->setObjectName(QStringLiteral("recentPathLabel"));
    layout->addWidget(path_label);

    const QString parent_name = shown_text(holding_folder_name(file_path));

    delete_parent_checkbox = new QCheckBox(t(QStringLiteral("delete_parent_folder")));
    delete_parent_checkbox->setChecked(false);
    // A root, the home folder or a standard user folder is never offered for
    // deletion: the box stays unticked and cannot be ticked.
    if (file_path.isEmpty() || is_protected_folder(holding_folder(file_path)))
        delete_parent_checkbox->setEnabled(false);
    layout->addWidget(delete_parent_checkbox);

    auto *parent_label = plain_label(format_text(t(QStringLiteral("parent_folder_name")), {{QStringLiteral("name"), parent_name}}));
    parent_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    parent_label->setObjectName(QStringLiteral("recentPathLabel"));
    layout->addWidget(parent_label);

    auto *button_row = new QHBoxLayout();
    auto *delete_button = new QPushButton(t(QStringLiteral("delete_file")));
    auto *keep_button = new QPushButton(t(QStringLiteral("keep_file")));
    for (QPushButton *button : {delete_button, keep_button}) {
        button->setObjectName(QStringLiteral("dialogActionButton"));
        button->setIconSize(QSize(20, 20));
    }
    delete_button->setIcon(load_asset_icon(QStringLiteral("clear.svg"), delete_button->icon()));
    keep_button->setIcon(load_asset_icon(QStringLiteral("close.svg"), keep_button->icon()));
    connect(delete_button, &QPushButton::clicked, this, [this] { _confirm_delete(); });
    connect(keep_button, &QPushButton::clicked, this, &QDialog::reject);
    keep_button->setDefault(true);
    button_row->addWidget(delete_button);
    button_row->addStretch(1);
    button_row->addWidget(keep_button);
    layout->addLayout(button_row);
    // The offer often opens as a file ends, under a hand on the play/pause
    // key: the first focus is on the safe answer, so Space or Enter then
    // keeps everything. The folder box, first in the tab order, would be
    // ticked by that Space, one key away from losing a whole folder.
    keep_button->setFocus(Qt::OtherFocusReason);
}

void DeleteAfterViewDialog::_confirm_delete()
{
    _delete_confirmed = true;
    _delete_parent_folder = delete_parent_checkbox->isEnabled() && delete_parent_checkbox->isChecked();
    accept();
}
