// The single-instance channel's private folder and peer checks on Unix.
#include "app/channel_place.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// How many names in the temporary folder are tried when something not this
// user's stands at the first ones. Every start walks the same names in the
// same order, so the starts of one user still meet in one folder.
constexpr int kFolderNames = 16;

QString folder_name(int index)
{
    QString name = QStringLiteral("lumora-%1").arg(qulonglong(::geteuid()));
    if (index > 0)
        name += QStringLiteral("-%1").arg(index);
    return name;
}

// Opens the folder at `path` without following a link and without
// blocking; -1 when it is no folder.
int open_folder(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool is_own_private(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

// True when `path` is a folder (not a link) owned by this user with mode 0700.
bool is_own_private_folder(const QByteArray &path)
{
    const int fd = open_folder(path);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && is_own_private(st);
    ::close(fd);
    return own;
}

enum class Made { Own, Taken, Failed };

// Makes the folder at `path` this user's alone, or finds it so. A folder
// this start has just made is set to 0700 whatever the umask took away.
Made make_private_folder(const QByteArray &path, int *error)
{
    if (::mkdir(path.constData(), 0700) != 0) {
        if (errno != EEXIST) {
            *error = errno;
            return Made::Failed;
        }
        return is_own_private_folder(path) ? Made::Own : Made::Taken;
    }
    const int fd = open_folder(path);
    if (fd < 0)
        return Made::Taken;
    struct stat st {};
    bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (own && (st.st_mode & 0777) != 0700)
        own = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0 && is_own_private(st);
    ::close(fd);
    return own ? Made::Own : Made::Taken;
}

struct Place {
    QString runtime_dir;
    QString temp_dir;
    QString folder;
    QString problem;
};

// The place of this process's channel. Worked out again only when the
// variables it follows change (tests point them elsewhere).
const Place &current_place()
{
    static Place place;
    static bool known = false;
    const QString runtime_dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString temp_dir = QDir::tempPath();
    if (!known || place.runtime_dir != runtime_dir || place.temp_dir != temp_dir) {
        place.runtime_dir = runtime_dir;
        place.temp_dir = temp_dir;
        place.problem.clear();
        place.folder = private_channel_folder(runtime_dir, temp_dir, &place.problem);
        known = true;
    }
    return place;
}

} // namespace

QString private_channel_folder(const QString &runtime_dir, const QString &temp_dir, QString *problem)
{
    if (!runtime_dir.isEmpty() && QDir::isAbsolutePath(runtime_dir)
        && is_own_private_folder(QFile::encodeName(runtime_dir)))
        return QDir::cleanPath(runtime_dir);
    // Anything found at a name that is not this user's alone (another
    // account's folder, a link, a file, a folder others may enter) is left
    // as it is and never used: the next name is tried.
    const QDir temp(temp_dir);
    for (int i = 0; i < kFolderNames; ++i) {
        const QString path = temp.filePath(folder_name(i));
        int error = 0;
        switch (make_private_folder(QFile::encodeName(path), &error)) {
        case Made::Own:
            return QDir::cleanPath(path);
        case Made::Taken:
            continue;
        case Made::Failed:
            if (problem)
                *problem = QStringLiteral("%1 cannot be made: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
            return QString();
        }
    }
    if (problem)
        *problem = QStringLiteral("every name for a private folder in %1 is taken by something not this user's")
                       .arg(temp_dir);
    return QString();
}

QString channel_name(const QString &name)
{
    const Place &place = current_place();
    if (place.folder.isEmpty())
        return QString();
    return QDir(place.folder).filePath(name);
}

QString channel_problem()
{
    return current_place().problem;
}

bool channel_entry_is_own(const QString &full_name)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(full_name).constData(), &st) != 0)
        return errno == ENOENT;  // nothing there: nothing to trust or fear
    return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool peer_is_this_user(qintptr descriptor)
{
    const int fd = int(descriptor);
    if (fd < 0)
        return false;
#if defined(SO_PEERCRED)
    struct ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return false;
    return credentials.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0)
        return false;
    return uid == ::geteuid();
#endif
}

#endif // Q_OS_UNIX
