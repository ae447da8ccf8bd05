#pragma once
// Making the program the current user's handler of its video file types,
// and taking that away again. On Windows everything lies in the current
// user's part of the registry, so no administrator rights are needed. On
// Linux the program becomes the desktop's default application for the
// types' MIME types in the user's mimeapps.list (associations_unix.cpp).
#include <QString>
#include <QByteArray>
#include <QList>
#include <QStringList>

class RegistryBackend;

// ".mp4", ".mkv", ".avi", ".mov", ".flv", ".webm", ".wmv", ".m4v", in this
// order; every loop over the extensions follows it.
extern const QStringList SUPPORTED_EXTENSIONS;
inline constexpr char ASSOCIATION_APP_NAME[] = "Lumora";
inline constexpr char ASSOCIATION_PROG_ID[] = "Lumora.File";
inline constexpr char ASSOCIATION_CAPABILITIES_KEY[] = "Software\\Lumora\\Capabilities";

bool is_windows();
// "<program path>" "%1", with the path in native separators.
QString get_open_command();
// <program path>,0: the first icon group of the executable.
QString get_icon_path();

// The application's capabilities and its registered-application entry.
bool register_application();
// The whole registration, then the shell is told. True when the class and
// the extension keys were all written (a failed application registration
// does not stop them). On Linux: the desktop defaults below.
bool set_file_associations();
// Deletes the extension keys that name the program's class and the class;
// the application's capabilities stay. True when it ran to the end. On
// Linux: takes back the desktop defaults the program wrote.
bool remove_file_associations();

// The same steps against a given registry and program path; the public
// functions above run them on the real registry. A step stops at its first
// failing registry operation and returns false; nothing is undone.
namespace associations {
QString open_command_for(const QString &program_path);
QString icon_reference_for(const QString &program_path);
bool register_application(RegistryBackend &registry, const QString &program_path);
bool set_file_associations(RegistryBackend &registry, const QString &program_path);
bool remove_file_associations(RegistryBackend &registry);
} // namespace associations

#ifdef Q_OS_UNIX
namespace associations {
// The desktop entry the install step puts in share/applications.
inline constexpr char DESKTOP_FILE_ID[] = "lumora.desktop";
// The MIME types of SUPPORTED_EXTENSIONS, in the same order; the desktop
// entry declares the same list.
const QList<QByteArray> &mime_types();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
QString desktop_config_dir();
// Names the program's desktop entry first for each type in the
// [Default Applications] group of mimeapps.list in `config_dir`, keeping the
// types' former applications after it and every other line of the file.
// What it wrote is kept in a record in `record_dir`. The file is replaced
// in one step; a link, FIFO or folder in its place is left alone, and the
// call returns false. False whenever something was not written.
bool set_desktop_defaults(const QString &config_dir, const QString &record_dir);
// Takes back each entry that still reads as the record says it was
// written: the program's id goes, the former applications stay. Entries
// the user changed since stay as they are. True with nothing recorded.
bool remove_desktop_defaults(const QString &config_dir, const QString &record_dir);
} // namespace associations
#endif
