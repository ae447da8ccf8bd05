#pragma once
// Offered when a file has been watched to its end: delete it, and optionally
// the folder that holds it? The dialog deletes nothing; playback reads the
// answer after it has closed.
#include "core/translations.h"

#include <QDialog>
#include <QString>

class QCheckBox;

class DeleteAfterViewDialog : public QDialog {
    Q_OBJECT
public:
    DeleteAfterViewDialog(QWidget *parent, const QString &file_path, Translator t,
                          const QString &theme = QStringLiteral("system"));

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
