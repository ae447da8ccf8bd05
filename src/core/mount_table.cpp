// Which file system a path or an open file is on (see mount_table.h).
#include "core/mount_table.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <mutex>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mount_table {
namespace {

struct Mount {
    QByteArray id;  // the kernel's number for the mount
    QString point;
    QByteArray type;
};

// Whether each lookup on a file system of `type` may wait on a server or a
// daemon: a network share, or a FUSE one.
bool lookups_may_wait(const QByteArray &type)
{
    static const char *const kinds[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs",
                                        "afs", "ncpfs", "lustre", "virtiofs", "davfs"};
    if (type.startsWith("fuse"))
        return true;
    for (const char *kind : kinds)
        if (type == kind)
            return true;
    return false;
}

// A field of /proc/self/mountinfo: space, tab, newline and backslash come
// as \ooo.
QString unescaped(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

// The mounts, longest point first, read again whenever the kernel says the
// table changed (a share mounted a moment ago counts at once).
std::vector<Mount> mounts()
{
    static std::mutex mutex;
    static std::vector<Mount> table;
    std::lock_guard<std::mutex> lock(mutex);
#ifdef Q_OS_LINUX
    // The open table tells of every change through poll(); that poll also
    // marks the change as seen, so the table is read again right after it.
    static int fd = -1;
    static bool read_once = false;
    if (fd < 0)
        fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return table;
    struct pollfd watch {};
    watch.fd = fd;
    watch.events = POLLPRI;
    const bool changed = ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLERR | POLLPRI));
    if (read_once && !changed)
        return table;
    read_once = true;
    QByteArray text;
    char chunk[65536];
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return table;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, int(n));
    }
    table.clear();
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // The optional fields end at "-", which the type follows.
        const int dash = int(fields.indexOf(QByteArray("-"), 6));
        table.push_back(Mount{fields.at(0), unescaped(fields.at(4)),
                              dash > 0 && dash + 1 < fields.size() ? fields.at(dash + 1) : QByteArray()});
    }
    std::stable_sort(table.begin(), table.end(),
                     [](const Mount &a, const Mount &b) { return a.point.size() > b.point.size(); });
#endif
    return table;
}

bool under(const QString &path, const QString &point)
{
    if (path == point)
        return true;
    if (!path.startsWith(point))
        return false;
    return point.endsWith(QLatin1Char('/')) || path.at(point.size()) == QLatin1Char('/');
}

Mount mount_of(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    for (const Mount &mount : mounts()) {
        if (under(absolute, mount.point))
            return mount;
    }
    return Mount();
}

} // namespace

QString mount_point_of(const QString &path) { return mount_of(path).point; }

QString mount_point_of_descriptor(int fd)
{
#ifdef Q_OS_LINUX
    if (fd < 0)
        return QString();
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return QString();
    QByteArray id;
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith("mnt_id:")) {
            id = line.mid(7).trimmed();
            break;
        }
    }
    if (id.isEmpty())
        return QString();
    for (const Mount &mount : mounts()) {
        if (mount.id == id)
            return mount.point;
    }
    return QString();
#else
    Q_UNUSED(fd);
    return QString();
#endif
}

QString path_leads_to(const QString &path, const QString &file_system)
{
#ifdef Q_OS_UNIX
    // The parts still to follow, and those followed (no link among them).
    QStringList rest = QDir::current().absoluteFilePath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList followed;
    const auto text = [](const QStringList &parts) { return QLatin1Char('/') + parts.join(QLatin1Char('/')); };
    // As the system follows links: at most 40 of them.
    for (int links = 0; !rest.isEmpty();) {
        const QString part = rest.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!followed.isEmpty())
                followed.removeLast();
            continue;
        }
        const QString next = text(followed + QStringList{part});
        const Mount mount = mount_of(next);
        // The folders above the file system's own mount are passed through
        // to reach it; anywhere else is another file system's to ask.
        if (!under(file_system, next) && mount.point != file_system)
            return text(followed + QStringList{part} + rest);
        // On a share each lookup may wait (seconds on a slow one): the work
        // asks it as it is, rather than asking it twice. The links that
        // lead a path away onto a share are local ones.
        if (lookups_may_wait(mount.type))
            return QString();
        const QByteArray name = QFile::encodeName(next);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0)
            return QString();  // the work itself says what is wrong
        if (!S_ISLNK(st.st_mode)) {
            followed.append(part);
            continue;
        }
        if (++links > 40)
            return QString();
        QByteArray target(int(std::max<qint64>(st.st_size, 255)) + 1, '\0');
        const ssize_t size = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (size <= 0 || size >= target.size())
            return QString();
        target.truncate(int(size));
        if (target.startsWith('/'))
            followed.clear();
        rest = QFile::decodeName(target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + rest;
    }
    return QString();
#else
    Q_UNUSED(path);
    Q_UNUSED(file_system);
    return QString();
#endif
}

} // namespace mount_table
