#include "core/protected_folders.h"

#include "core/folder_removal.h"
#include "core/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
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

std::mutex &source_lock()
{
    static std::mutex lock;
    return lock;
}

std::function<AccountHomes()> &replaced_source()
{
    static std::function<AccountHomes()> source;
    return source;
}

#ifndef Q_OS_WIN
AccountHomes system_account_homes()
{
    AccountHomes homes;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry {};
    passwd *found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir)
        homes.own = QFile::decodeName(found->pw_dir);
    // The database's walk keeps one place for the whole process.
    static std::mutex walk;
    const std::lock_guard<std::mutex> hold(walk);
    ::setpwent();
    while (const passwd *account = ::getpwent()) {
        if (account->pw_dir && *account->pw_dir)
            homes.all << QFile::decodeName(account->pw_dir);
    }
    ::endpwent();
    return homes;
}

// The standard folders of `home`: the usual names, and the ones its
// user-dirs.dirs names (a desktop in another language calls them otherwise).
// Read from the home itself, not from where HOME or XDG_CONFIG_HOME point.
QStringList standard_folders_of(const QString &home)
{
    QStringList out;
    for (const char *name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"})
        out << home + QLatin1Char('/') + QLatin1String(name);
    QByteArray text;
    if (read_regular_file(home + QStringLiteral("/.config/user-dirs.dirs"), 64 * 1024, text) != ReadStatus::Ok)
        return out;
    static const QByteArray keys[] = {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
                                      "XDG_MUSIC_DIR",   "XDG_PICTURES_DIR",  "XDG_VIDEOS_DIR"};
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        const int equals = line.indexOf('=');
        if (equals <= 0 || std::find(std::begin(keys), std::end(keys), line.left(equals).trimmed()) == std::end(keys))
            continue;
        // XDG_VIDEOS_DIR="$HOME/Videos", or an absolute path.
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        value.replace("\\\\", "\\").replace("\\\"", "\"");
        QString path = QFile::decodeName(value);
        if (path.startsWith(QLatin1String("$HOME")))
            path = home + path.mid(5);
        if (path.startsWith(QLatin1Char('/')))
            out << QDir::cleanPath(path);
    }
    return out;
}
#endif

AccountHomes account_homes()
{
    std::function<AccountHomes()> source;
    {
        const std::lock_guard<std::mutex> hold(source_lock());
        source = replaced_source();
    }
    if (source)
        return source();
#ifndef Q_OS_WIN
    return system_account_homes();
#else
    return AccountHomes();
#endif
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
    // HOME says where the program keeps its own files, not whose files are
    // whose: unset, "/" or another user's folder, it would leave the user's
    // real home and its videos unguarded. Every account's home is guarded,
    // so a folder holding another user's home (/home) never goes either.
    const AccountHomes homes = account_homes();
    if (homes.own.startsWith(QLatin1Char('/'))) {
        out << spellings(homes.own);
        for (const QString &folder : standard_folders_of(homes.own))
            out << spellings(folder);
    }
    for (const QString &home : homes.all) {
        if (home.startsWith(QLatin1Char('/')))
            out << spellings(home);
    }
    // Shared folders a user's file can sit in, and the system's own: a file
    // saved to /tmp must never take every other user's files along.
    for (const char *shared : {"/tmp", "/var/tmp", "/dev/shm", "/usr", "/etc", "/var", "/opt", "/srv", "/boot",
                               "/mnt", "/media", "/run", "/home"})
        out << QString::fromLatin1(shared);
#endif
    out.removeDuplicates();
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

void set_account_homes_source(std::function<AccountHomes()> source)
{
    const std::lock_guard<std::mutex> hold(source_lock());
    replaced_source() = std::move(source);
}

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
