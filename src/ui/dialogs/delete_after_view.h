#pragma once
// Offered when a file has been watched to its end: delete it, and optionally
// the folder that holds it? The dialog deletes nothing; playback reads the
// answer after it has closed.
#include "core/translations.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;

// Whether the folder that holds `file_path` is one never offered for
// deletion with it. Reads the disk (it resolves links and asks which
// volume holds the folder): never on the window's thread.
bool delete_offer_folder_protected(const QString &file_path);

class DeleteAfterViewDialog : public QDialog {
    Q_OBJECT
public:
    // `folder_protected`: whether the holding folder is one never offered
    // for deletion (is_protected_folder), as the caller found it off the
    // window's thread: that check reads the disk, which a share that stopped
    // answering holds. Left unknown, the dialog checks the folder itself.
    DeleteAfterViewDialog(QWidget *parent, const QString &file_path, Translator t,
                          const QString &theme = QStringLiteral("system"),
                          std::optional<bool> folder_protected = std::nullopt);

    // True once Delete was pressed.
    bool should_delete() const { return _delete_confirmed; }
    // True only when Delete was pressed with the folder box ticked.
    bool should_delete_parent_folder() const { return _delete_parent_folder; }

    // Disabled and unticked when the folder may never be deleted.
    QCheckBox *delete_parent_checkbox = nullptr;

private:
    void _confirm_delete();

    Translator t;
    bool _delete_confirmed = false;
    bool _delete_parent_folder = false;
};
