#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString project_root()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString resolved = QFileInfo(dir).canonicalFilePath();
    return resolved.isEmpty() ? dir : resolved;
}

QString assets_dir()
{
    return QDir(project_root()).filePath(QStringLiteral("assets"));
}

static QString local_app_data()
{
    // An explicit LOCALAPPDATA wins and is used as it stands, relative or not.
    const QString env = qEnvironmentVariable("LOCALAPPDATA");
    if (!env.isEmpty())
        return env;
#ifdef Q_OS_WIN
    return QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Local"));
#else
    // Where a user of this system expects per-user program data.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral(".local/share")) : data;
#endif
}

static QString join(const QString &base, const QString &rest)
{
    // QDir::filePath keeps a relative base relative.
    return QDir(base).filePath(rest);
}

QString settings_dir() { return join(local_app_data(), QStringLiteral("Tarnwick/Lumora")); }

QString settings_path() { return join(settings_dir(), QStringLiteral("settings.json")); }

QString legacy_settings_path() { return join(local_app_data(), QStringLiteral("Tarnwick/settings.json")); }
