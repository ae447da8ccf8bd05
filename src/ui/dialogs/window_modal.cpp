#include "ui/dialogs/window_modal.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

int exec_window_modal(QDialog &dialog)
{
    dialog.setWindowModality(Qt::WindowModal);
    return dialog.exec();
}

void warn_window_modal(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    exec_window_modal(box);
}

QStringList choose_files_window_modal(QWidget *parent, const QString &caption, const QString &folder,
                                      const QString &filter)
{
    QFileDialog chooser(parent, caption, folder, filter);
    chooser.setFileMode(QFileDialog::ExistingFiles);
    chooser.setSupportedSchemes({QStringLiteral("file")});
    return exec_window_modal(chooser) == QDialog::Accepted ? chooser.selectedFiles() : QStringList();
}

QString choose_folder_window_modal(QWidget *parent, const QString &caption, const QString &folder)
{
    QFileDialog chooser(parent, caption, folder);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    chooser.setSupportedSchemes({QStringLiteral("file")});
    return exec_window_modal(chooser) == QDialog::Accepted ? chooser.selectedFiles().value(0) : QString();
}
