#include "core/associations.h"

#include "core/paths.h"
#include "core/registry.h"

#include <QCoreApplication>
#include <QDir>

#include <initializer_list>
#include <utility>

const QStringList SUPPORTED_EXTENSIONS{
    QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".avi"), QStringLiteral(".mov"),
    QStringLiteral(".flv"), QStringLiteral(".webm"), QStringLiteral(".wmv"), QStringLiteral(".m4v"),
};

#ifdef Q_OS_UNIX
const QList<QByteArray> &associations::mime_types()
{
    static const QList<QByteArray> types{
        "video/mp4", "video/x-matroska", "video/x-msvideo", "video/quicktime",
        "video/x-flv", "video/webm", "video/x-ms-wmv", "video/x-m4v",
    };
    return types;
}
#endif

namespace {

const QString kClassesKey = QStringLiteral("Software\\Classes\\");

QString program_path()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

// Opens (or creates) one key, writes its values in order and closes it
// before the caller opens the next one.
bool write_key(RegistryBackend &registry, const QString &path,
               std::initializer_list<std::pair<QString, QString>> values)
{
    const std::unique_ptr<RegistryKey> key = registry.create_key(path);
    if (!key)
        return false;
    for (const auto &[name, data] : values)
        if (!key->set_value(name, data))
            return false;
    return true;
}

// A missing key is nothing to delete; anything else that stops the deletion
// (subkeys left, no rights) ends the removal.
bool delete_if_present(RegistryBackend &registry, const QString &path)
{
    return registry.delete_key(path) != RegistryBackend::DeleteResult::Failed;
}

} // namespace

bool is_windows()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString get_open_command() { return associations::open_command_for(program_path()); }

QString get_icon_path() { return associations::icon_reference_for(program_path()); }

QString associations::open_command_for(const QString &program_path)
{
    return QStringLiteral("\"%1\" \"%2\"").arg(program_path, QStringLiteral("%1"));
}

QString associations::icon_reference_for(const QString &program_path)
{
    return program_path + QStringLiteral(",0");
}

bool associations::register_application(RegistryBackend &registry, const QString &program_path)
{
    const QString capabilities = QString::fromLatin1(ASSOCIATION_CAPABILITIES_KEY);
    const QString app_name = QString::fromLatin1(ASSOCIATION_APP_NAME);
    const QString icon = icon_reference_for(program_path);
    if (!write_key(registry, capabilities,
                   {{QStringLiteral("ApplicationName"), app_name},
                    {QStringLiteral("ApplicationDescription"), QStringLiteral("Lumora media player")},
                    {QStringLiteral("ApplicationIcon"), icon}}))
        return false;
    {
        const std::unique_ptr<RegistryKey> key = registry.create_key(capabilities + QStringLiteral("\\FileAssociations"));
        if (!key)
            return false;
        for (const QString &extension : SUPPORTED_EXTENSIONS)
            if (!key->set_value(extension, QString::fromLatin1(ASSOCIATION_PROG_ID)))
                return false;
    }
    return write_key(registry, QStringLiteral("Software\\RegisteredApplications"), {{app_name, capabilities}});
}

bool associations::set_file_associations(RegistryBackend &registry, const QString &program_path)
{
    // The class and the extension keys are what the shell uses to open a
    // file; the application entry only lists the program among the choices.
    register_application(registry, program_path);

    const QString command = open_command_for(program_path);
    const QString icon = icon_reference_for(program_path);
    const QString prog_id = QString::fromLatin1(ASSOCIATION_PROG_ID);
    const QString class_key = kClassesKey + prog_id;
    if (!write_key(registry, class_key,
                   {{QString(), QString::fromLatin1(ASSOCIATION_APP_NAME)},
                    {QStringLiteral("FriendlyTypeName"), QStringLiteral("Lumora Video")}}))
        return false;
    if (!write_key(registry, class_key + QStringLiteral("\\shell\\open\\command"), {{QString(), command}}))
        return false;
    if (!write_key(registry, class_key + QStringLiteral("\\DefaultIcon"), {{QString(), icon}}))
        return false;
    for (const QString &extension : SUPPORTED_EXTENSIONS)
        if (!write_key(registry, kClassesKey + extension, {{QString(), prog_id}}))
            return false;
    registry.notify_shell();
    return true;
}

bool associations::remove_file_associations(RegistryBackend &registry)
{
    const QString prog_id = QString::fromLatin1(ASSOCIATION_PROG_ID);
    for (const QString &extension : SUPPORTED_EXTENSIONS) {
        const QString key = kClassesKey + extension;
        const RegistryBackend::DefaultValue current = registry.read_default_value(key);
        // A key that cannot be read may name this program: the removal
        // cannot be finished, so it ends here.
        if (current.read_failed)
            return false;
        // An extension that another program has taken over is its business.
        if (!current.key_exists || !current.has_value || current.data != prog_id)
            continue;
        if (!delete_if_present(registry, key))
            return false;
    }
    const QString class_key = kClassesKey + prog_id;
    // Deepest first: a key with subkeys cannot be deleted.
    for (const char *sub : {"\\shell\\open\\command", "\\shell\\open", "\\shell", "\\DefaultIcon", ""})
        if (!delete_if_present(registry, class_key + QLatin1String(sub)))
            return false;
    registry.notify_shell();
    return true;
}

// The registry and file layers report failures as results; only running out
// of memory could throw here, and that must not end the settings command
// either.
template <typename Step>
static bool guarded(Step step)
{
    try {
        return step();
    } catch (...) {
        return false;
    }
}

bool register_application()
{
#ifdef Q_OS_WIN
    return guarded([] { return associations::register_application(native_registry(), program_path()); });
#else
    return false;
#endif
}

bool set_file_associations()
{
#ifdef Q_OS_WIN
    return guarded([] { return associations::set_file_associations(native_registry(), program_path()); });
#elif defined(Q_OS_UNIX)
    return guarded([] { return associations::set_desktop_defaults(associations::desktop_config_dir(), settings_dir()); });
#else
    return false;
#endif
}

bool remove_file_associations()
{
#ifdef Q_OS_WIN
    return guarded([] { return associations::remove_file_associations(native_registry()); });
#elif defined(Q_OS_UNIX)
    return guarded([] { return associations::remove_desktop_defaults(associations::desktop_config_dir(), settings_dir()); });
#else
    return false;
#endif
}
