#pragma once
// The program's main function: from the process's start to the event loop.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "core/settings.h"
#include "ui/player/start_notice.h"

class QApplication;
class VideoPlayer;

// Qt's log messages pass through this filter (installed by lumora_main).
void _install_message_filter();
void _message_filter(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The text of a first command-line argument made usable for the running copy
// and for this one: an existing path, made absolute; a null text otherwise,
// said on the error output when a name was given (nothing there, a FIFO).
QString startup_file_argument(const QStringList &arguments);
// As above, also saying whether what it names is a folder.
QString startup_file_argument(const QStringList &arguments, bool *folder);

// Writes a remembered instance-choice answer ("open" or "new") into the
// settings file, changing nothing else in it.
void remember_instance_choice(const QString &choice);

// The application-wide look every start shares: font, icon, style sheet.
void setup_application(QApplication &app, const Settings &settings);

// The file a first copy hands its window to load while the window is built:
// the file argument when the window will load it as it is, else nothing.
QString media_to_preload(const QString &file_path);

// The first command-line argument as a start takes it: `path` is what it
// opens (startup_file_argument); `refused` a name it was given that it
// cannot open because nothing is there, the name does not decode or it is
// too long, said on the error output here and shown, with `refusal`, in the
// first copy's window; `named` that a name was given at all (opened or not);
// `folder` that `path` named a folder when it was checked, before the window
// existed (the window asks a user's path nothing on its own thread).
struct StartArgument {
    QString path;
    bool folder = false;
    QString refused;
    StartRefusal refusal = StartRefusal::Missing;
    bool named = false;
};
StartArgument read_start_argument(int argc, char **argv, const QStringList &arguments);

// What a first copy opens once its window is shown: the file or folder of
// the command line, or else the last media when the settings ask for it. A
// refused name is shown in the window's notice instead.
void open_startup_media(VideoPlayer &window, const QString &file_path, const StartArgument &refused = {});

// Says, in a warning box of this start, that `path` was not handed to the
// running copy because the message cannot carry its name (a line break, a
// tab, white space at its end), and why. Returns once the box is closed; a
// quit signal closes it too. The application must exist.
void show_hand_over_refusal(const QString &path, const Settings &settings);

// Says, in a warning box of this start, that the file `name` it was given
// cannot be opened by any copy, and why (`refusal`), in the words a first
// copy's notice has for it. Returns once the box is closed; a quit signal
// closes it too. The application must exist.
void show_unopenable_start_file(const QString &name, StartRefusal refusal, const Settings &settings);

int lumora_main(int argc, char **argv);
