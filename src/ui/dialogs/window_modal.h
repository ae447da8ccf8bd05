#pragma once
// Running the window's dialogs, message boxes and file choosers modal to the
// window alone.
//
// An application-modal dialog blocks every top-level window of the program,
// and on an X11 desktop without a StatusNotifier host that includes the small
// window the notification area embeds for the icon: its menu, and Exit with
// it, could not be reached while a dialog was open. Modal to the window, a
// dialog still blocks the window and every window it owns, and leaves the
// icon's own window free.
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

// Runs `dialog` (parented to the window) in its own event loop as exec()
// does, blocking the input of its parent window only; returns the dialog's
// result. Unlike exec(), the loop goes on while the dialog is hidden (with
// its window) and ends only when the dialog is answered or closed.
int exec_window_modal(QDialog &dialog);

// A warning with an OK button over `parent`, as QMessageBox::warning shows it.
void warn_window_modal(QWidget *parent, const QString &title, const QString &text);

// The files or the folder chosen in a file chooser over `parent`, as
// QFileDialog::getOpenFileNames and getExistingDirectory give them; empty
// when the chooser was cancelled.
QStringList choose_files_window_modal(QWidget *parent, const QString &caption, const QString &folder,
                                      const QString &filter);
QString choose_folder_window_modal(QWidget *parent, const QString &caption, const QString &folder);
