#include "core/protected_folders.h"

#include "core/folder_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringList>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef O_PATH
#define O_PATH O_RDONLY  // a folder's identity needs no more than a reference to it
#endif
#endif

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
#ifndef Q_OS_WIN
    // Shared folders a user's file can sit in, and the system's own: a file
    // saved to /tmp must never take every other user's files along.
    for (const char *shared : {"/tmp", "/var/tmp", "/dev/shm", "/usr", "/etc", "/var", "/opt", "/srv", "/boot",
                               "/mnt", "/media", "/run"})
        out << QString::fromLatin1(shared);
#endif
    return out;
}

// The identity of `folder` and of every folder above it. Where the system
// allows, the folders above are found by climbing "..", which reaches the
// folder that really holds it however it was spelled; the folders its
// link-free path names are added as well.
void add_with_folders_above(const QString &folder, QSet<QPair<quint64, quint64>> &out)
{
#ifndef Q_OS_WIN
    int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QPair<quint64, quint64> previous{0, 0};
    while (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || QPair<quint64, quint64>{quint64(st.st_dev), quint64(st.st_ino)} == previous)
            break;  // the root is its own ".."
        previous = {quint64(st.st_dev), quint64(st.st_ino)};
        out.insert(previous);
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
    }
    if (fd >= 0)
        ::close(fd);
#endif
    QString path = QFileInfo(folder).canonicalFilePath();
    while (!path.isEmpty()) {
        const FolderIdentity id = folder_identity(path);
        if (id.valid)
            out.insert({id.device, id.inode});
        if (QDir(path).isRoot())
            break;
        const QString up = QFileInfo(path).path();
        if (up == path)
            break;
        path = up;
    }
}

} // namespace

ProtectedFolders ProtectedFolders::take()
{
    ProtectedFolders folders;
    for (const QString &folder : guarded_folders())
        add_with_folders_above(folder, folders.refused_);
    return folders;
}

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
    // The same folders by identity: an alias made by a bind mount or a
    // second spelling the paths above cannot see.
    const ProtectedFolders identities = ProtectedFolders::take();
    for (const QString &candidate : candidates) {
        const FolderIdentity id = folder_identity(candidate);
        if (id.valid && identities.refuses(id.device, id.inode))
            return true;
    }
    return false;
}
