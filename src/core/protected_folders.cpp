#include "core/protected_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringList>

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif

// The absolute, cleaned form of a path, and its link-free form when it exists.
QStringList spellings(const QString &path)
{
    QStringList out;
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    out << absolute;
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    if (!canonical.isEmpty() && canonical.compare(absolute, kCase) != 0)
        out << canonical;
    return out;
}

bool is_root(const QString &path)
{
    if (QDir(path).isRoot())
        return true;
    // The top of any mounted volume (a USB stick under /media, a second
    // disk) is a drive root too: deleting it would empty the whole volume.
    const QStorageInfo volume(path);
    if (volume.isValid() && QDir::cleanPath(volume.rootPath()).compare(QDir::cleanPath(path), kCase) == 0)
        return true;
#ifdef Q_OS_WIN
    // "C:" and the share root of a network path count as roots too.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/?$"));
    static const QRegularExpression share(QStringLiteral("^//[^/]+(/[^/]+)?/?$"));
    if (drive.match(path).hasMatch() || share.match(path).hasMatch())
        return true;
#endif
    return false;
}

// `ancestor` is `path` itself or a folder above it.
bool same_or_above(const QString &ancestor, const QString &path)
{
    if (path.compare(ancestor, kCase) == 0)
        return true;
    const QString prefix = ancestor.endsWith(QLatin1Char('/')) ? ancestor : ancestor + QLatin1Char('/');
    return path.startsWith(prefix, kCase);
}

QStringList guarded_folders()
{
    QStringList out = spellings(QDir::homePath());
    const QStandardPaths::StandardLocation kinds[] = {
        QStandardPaths::DesktopLocation,  QStandardPaths::DocumentsLocation,
        QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
        QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation,
    };
    for (auto kind : kinds) {
        for (const QString &location : QStandardPaths::standardLocations(kind)) {
            if (!location.isEmpty())
                out << spellings(location);
        }
    }
    return out;
}

} // namespace

bool is_protected_folder(const QString &folder)
{
    const QStringList candidates = spellings(folder);
    const QStringList guarded = guarded_folders();
    for (const QString &candidate : candidates) {
        if (is_root(candidate))
            return true;
        // A folder that holds a guarded folder would take it along.
        for (const QString &kept : guarded) {
            if (same_or_above(candidate, kept))
                return true;
        }
    }
    return false;
}
