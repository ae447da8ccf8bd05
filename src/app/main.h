#pragma once
// The program's main function: from the process's start to the event loop.
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Qt's log messages pass through this filter (installed by lumora_main).
void _install_message_filter();
void _message_filter(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The text of a first command-line argument made usable for the running copy
// and for this one: an existing path, made absolute; a null text otherwise.
QString startup_file_argument(const QStringList &arguments);

// Writes a remembered instance-choice answer ("open" or "new") into the
// settings file, changing nothing else in it.
void remember_instance_choice(const QString &choice);

int lumora_main(int argc, char **argv);
