#pragma once
// Making the program the current Windows user's handler of its video file
// types, and taking that registration away again. Everything lies in the
// current user's part of the registry, so no administrator rights are needed.
//
// Off Windows the public functions return false and touch nothing.
#include <QString>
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
// does not stop them).
bool set_file_associations();
// Deletes the extension keys that name the program's class and the class;
// the application's capabilities stay. True when it ran to the end.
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
