#include "core/regular_file.h"

#include "core/file_closer.h"
#include "core/shown_name.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The last open of a media path that failed on this thread: the report that
// follows it names the cause the open met, not what a second look finds.
struct OpenFailure {
    QString path;
    int error = 0;  // 0: opened, but no regular file
};
thread_local OpenFailure last_open_failure;

[[maybe_unused]] void note_open_failure(const QString &path, int error) { last_open_failure = {path, error}; }

Refusal refusal_of_error(int error)
{
#ifdef Q_OS_UNIX
    switch (error) {
    case EACCES:
    case EPERM:
        return Refusal::Unreadable;
    case ENOENT:
    case ENOTDIR:
        return Refusal::Missing;
    case ENAMETOOLONG:
        return Refusal::TooLong;
    default:
        break;
    }
#else
    Q_UNUSED(error);
#endif
    return Refusal::NotRegular;
}

// What the name leads to now, only for the words of a report.
Refusal refusal_of_path_now(const QString &path, int *error)
{
    int cause = 0;
    Refusal refusal = Refusal::NotRegular;
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty()) {
        cause = ENOENT;
    } else if (::stat(native.constData(), &st) != 0) {
        cause = errno;
        struct stat link {};
        // A link that leads nowhere is something, but no file.
        if (cause == ENOENT && ::lstat(native.constData(), &link) == 0)
            cause = 0;
    } else if (S_ISREG(st.st_mode) && ::access(native.constData(), R_OK) != 0) {
        cause = errno;
    }
    refusal = refusal_of_error(cause);
#else
    const PathKind kind = path_kind(path);
    refusal = kind == PathKind::Missing ? Refusal::Missing : Refusal::NotRegular;
    if (kind == PathKind::Regular && !QFileInfo(path).isReadable())
        refusal = Refusal::Unreadable;
#endif
    *error = cause;
    return refusal;
}

} // namespace

PathKind path_kind(const QString &path)
{
    if (path.isEmpty())
        return PathKind::Missing;
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        struct stat link {};
        // A link that leads nowhere is still something at this path.
        if (::lstat(native.constData(), &link) == 0)
            return PathKind::Other;
        return PathKind::Missing;
    }
    if (S_ISREG(st.st_mode))
        return PathKind::Regular;
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    return PathKind::Other;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return info.isSymLink() ? PathKind::Other : PathKind::Missing;
    if (info.isDir())
        return PathKind::Directory;
    return info.isFile() ? PathKind::Regular : PathKind::Other;
#endif
}

bool is_regular_file(const QString &path) { return path_kind(path) == PathKind::Regular; }

ReadStatus read_regular_file(const QString &path, qint64 max_bytes, QByteArray &out)
{
    return read_regular_file(path, max_bytes, out, nullptr);
}

ReadStatus read_regular_file(const QString &path, qint64 max_bytes, QByteArray &out, ReadSource *source)
{
    out.clear();
    const PathKind kind = path_kind(path);
    if (kind == PathKind::Missing)
        return ReadStatus::Missing;
    if (kind != PathKind::Regular)
        return ReadStatus::NotRegular;
#ifdef Q_OS_UNIX
    // Opened without blocking and checked again on the open descriptor: the
    // path may have been swapped for a FIFO since the test above.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Error;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadStatus::Error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadStatus::NotRegular;
    }
    if (qint64(st.st_size) > max_bytes) {
        ::close(fd);
        return ReadStatus::TooLarge;
    }
    out.resize(qsizetype(st.st_size));
    qint64 done = 0;
    for (;;) {
        if (done == out.size()) {
            if (done > max_bytes)
                break;
            // The file may have grown since fstat: read on, within the cap.
            out.resize(qsizetype(std::min<qint64>(max_bytes + 1, done + 64 * 1024)));
            if (done == out.size())
                break;
        }
        const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            out.clear();
            return ReadStatus::Error;
        }
        if (n == 0)
            break;
        done += n;
    }
    if (done > max_bytes) {
        ::close(fd);
        out.clear();
        return ReadStatus::TooLarge;
    }
    out.resize(qsizetype(done));
    if (source) {
        source->fd = fd;
        source->device = quint64(st.st_dev);
        source->inode = quint64(st.st_ino);
        source->size = qint64(st.st_size);
        source->mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    } else {
        ::close(fd);
    }
    return ReadStatus::Ok;
#else
    QFile file(path);
    if (file.size() > max_bytes)
        return ReadStatus::TooLarge;
    if (!file.open(QIODevice::ReadOnly))
        return ReadStatus::Error;
    out = file.read(max_bytes + 1);
    if (file.error() != QFileDevice::NoError) {
        out.clear();
        return ReadStatus::Error;
    }
    if (out.size() > max_bytes) {
        out.clear();
        return ReadStatus::TooLarge;
    }
    return ReadStatus::Ok;
#endif
}

Refusal refusal_of(const QString &path, int *error)
{
    int cause = 0;
    Refusal refusal = Refusal::NotRegular;
    if (!path.isEmpty() && last_open_failure.path == path) {
        cause = last_open_failure.error;
        refusal = refusal_of_error(cause);
        last_open_failure = {};
    } else {
        refusal = refusal_of_path_now(path, &cause);
    }
    if (error)
        *error = cause;
    return refusal;
}

void report_not_media(const QString &path)
{
    // A name may hold what a terminal acts on (ESC, BEL) or a line break.
    int error = 0;
    const Refusal refusal = refusal_of(path, &error);
    report_not_media(path, refusal, error);
}

void report_not_media(const QString &path, Refusal refusal, int error)
{
    const QByteArray name = printed_text(QDir::toNativeSeparators(path));
    switch (refusal) {
    case Refusal::Missing:
        std::fprintf(stderr, "lumora: %s does not exist; it is not opened\n", name.constData());
        break;
    case Refusal::Unreadable:
        std::fprintf(stderr, "lumora: %s cannot be read (%s); it is not opened\n", name.constData(),
                     error ? std::strerror(error) : "access denied");
        break;
    case Refusal::NotRegular:
        std::fprintf(stderr, "lumora: %s is not a regular file; it is not opened\n", name.constData());
        break;
    case Refusal::TooLong:
        std::fprintf(stderr, "lumora: %s has too long a name; it is not opened\n", name.constData());
        break;
    }
}

bool name_decodes(const QByteArray &native) { return QFile::encodeName(QFile::decodeName(native)) == native; }

void report_undecodable_name(const QByteArray &native)
{
    QByteArray shown;
    for (const char c : native) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            shown += c;
        else
            shown += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    std::fprintf(stderr, "lumora: the name %s cannot be decoded; it is not opened\n", shown.constData());
}

MediaFileHandle::~MediaFileHandle() { close(); }

void MediaFileHandle::close()
{
    file_closer::close_later(_fd, _device);
    _fd = -1;
    _device = 0;
    _url = QUrl();
}

OpenedMediaFile open_media_file(const QString &path)
{
    OpenedMediaFile file;
    if (path.isEmpty()) {
        file.refusal = Refusal::Missing;
        file.error = ENOENT;
        return file;
    }
#ifdef Q_OS_UNIX
    // A link to a file is a file the user chose: it is resolved here, and
    // the resolved name is opened without following a link put there since.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) {
        // Nothing there, or a link that leads nowhere: a look tells which.
        file.refusal = refusal_of_path_now(path, &file.error);
        return file;
    }
    const int fd = ::open(QFile::encodeName(resolved).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link put in place of the resolved name (O_NOFOLLOW) is no file.
        file.error = errno == ELOOP ? 0 : errno;
        file.refusal = refusal_of_error(file.error);
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // On the thread that opened it, which may wait on the share anyway.
        ::close(fd);
        return file;
    }
    file.fd = fd;
    file.device = quint64(st.st_dev);
    file.name = resolved;
#else
    // No FIFO can take a file's name here; the back end opens the name.
    if (!is_regular_file(path))
        file.refusal = refusal_of_path_now(path, &file.error);
    else
        file.name = QFileInfo(path).absoluteFilePath();
#endif
    return file;
}

void close_media_file(OpenedMediaFile &file)
{
    file_closer::close_later(file.fd, file.device);
    file.fd = -1;
    file.device = 0;
    file.name.clear();
}

bool MediaFileHandle::open(const QString &path)
{
    close();
    last_open_failure = {};
    const OpenedMediaFile file = open_media_file(path);
    if (!file.opened()) {
        // The report that follows names the cause this open met.
        note_open_failure(path, file.error);
        return false;
    }
    return adopt(file);
}

static QUrl url_of_descriptor(int fd)
{
#ifdef Q_OS_LINUX
    return QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(fd));
#else
    return QUrl::fromLocalFile(QStringLiteral("/dev/fd/%1").arg(fd));
#endif
}

bool MediaFileHandle::adopt(OpenedMediaFile file)
{
    close();
    if (!file.opened())
        return false;
    _fd = file.fd;
    _device = file.device;
    _url = _fd < 0 ? QUrl::fromLocalFile(file.name) : url_of_descriptor(_fd);
    return true;
}

MediaSourceCopy MediaFileHandle::copy() const
{
    MediaSourceCopy copy;
    if (!is_open())
        return copy;
    if (_fd < 0) {
        copy.url = _url;
        return copy;
    }
#ifdef Q_OS_UNIX
    // Duplicating a descriptor never touches the file itself.
    const int fd = ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return copy;
    copy.fd = std::shared_ptr<const int>(new int(fd), [device = _device](const int *held) {
        file_closer::close_later(*held, device);
        delete held;
    });
    copy.url = url_of_descriptor(fd);
#endif
    return copy;
}
