#include "ui/dialogs/window_modal.h"

#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

int exec_window_modal(QDialog &dialog)
{
    dialog.setWindowModality(Qt::WindowModal);
    // Not exec(): exec() ends as soon as the dialog is hidden, and a dialog of
    // the window hides with it (to the notification area) and comes back
    // with it, still waiting for its answer. The loop ends when the dialog is
    // answered or closed, or goes with the window.
    QPointer<QDialog> guard(&dialog);
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, [&loop] { loop.quit(); });
    QObject::connect(&dialog, &QObject::destroyed, &loop, [&loop] { loop.quit(); });
    dialog.setResult(0);
    dialog.show();
    loop.exec(QEventLoop::DialogExec);
    return guard ? guard->result() : int(QDialog::Rejected);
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
