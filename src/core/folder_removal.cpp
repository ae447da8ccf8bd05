#include "core/folder_removal.h"

#include "core/protected_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <system_error>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path to_fs(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs(const fs::path &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// The system's message, in the system's language where it has one.
QString system_text(const std::error_code &error)
{
    const QString text = QString::fromLocal8Bit(error.message().c_str()).trimmed();
    return text.isEmpty() ? QString::number(error.value()) : text;
}

#ifdef Q_OS_WIN
// Volume serial number and file index of an entry; `follow` opens what a
// link or junction names, otherwise the entry itself.
bool windows_file_id(const QString &path, bool follow, BY_HANDLE_FILE_INFORMATION &info)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return ok;
}
#endif

// Every mount point the system lists, as absolute paths. Other devices are
// found by the device check as well; this list also finds a bind mount, which
// shows the device of the file system it was taken from.
QStringList mount_points()
{
    QStringList out;
#ifdef Q_OS_LINUX
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "id parent major:minor root mount-point options ...": spaces, tabs,
        // line feeds and backslashes in the mount point are written in octal.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray &raw = fields.at(4);
        QByteArray decoded;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                bool ok = false;
                const int code = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    decoded.append(char(code));
                    i += 3;
                    continue;
                }
            }
            decoded.append(raw.at(i));
        }
        out << QDir::cleanPath(QFile::decodeName(decoded));
    }
#endif
    return out;
}

class TreeWalk {
public:
    TreeWalk(const EntryDevice &device_of, quint64 device, QStringList mounts)
        : device_of_(device_of), device_(device), mounts_(std::move(mounts))
    {
    }

    // Looks at every entry below `dir` without following links and stops at
    // the first one on another file system.
    bool all_on_one_file_system(const fs::path &dir, FolderRemovalResult &result)
    {
        std::vector<fs::path> folders;
        if (!entries(dir, folders, result, true))
            return false;
        for (const fs::path &folder : folders) {
            if (!all_on_one_file_system(folder, result))
                return false;
        }
        return true;
    }

    // Removes everything below `dir`, deepest first; a folder is looked at
    // once more before it is entered, so a mount made since the check is not
    // entered either.
    bool remove_below(const fs::path &dir, FolderRemovalResult &result)
    {
        std::vector<fs::path> folders;
        std::vector<fs::path> others;
        if (!entries(dir, folders, result, false, &others))
            return false;
        for (const fs::path &folder : folders) {
            if (!on_this_file_system(folder, result) || !remove_below(folder, result) || !remove_one(folder, result))
                return false;
        }
        for (const fs::path &entry : others) {
            if (!remove_one(entry, result))
                return false;
        }
        return true;
    }

    bool on_this_file_system(const fs::path &entry, FolderRemovalResult &result)
    {
        const QString path = from_fs(entry);
        const std::optional<quint64> device = device_of_(path);
        if (!device) {
            // Say why the entry cannot be examined, as the system puts it.
            std::error_code error;
            (void)fs::symlink_status(entry, error);
            if (!error)
                error = std::make_error_code(std::errc::io_error);
            result.outcome = FolderRemovalOutcome::Failed;
            result.entry = path;
            result.error = system_text(error);
            return false;
        }
        if (*device != device_ || mounts_.contains(QDir::cleanPath(path))) {
            result.outcome = FolderRemovalOutcome::OtherFileSystem;
            result.entry = path;
            return false;
        }
        return true;
    }

private:
    // The entries of `dir`: real folders into `folders`, everything else
    // (files, links, junctions, devices) into `others`.
    bool entries(const fs::path &dir, std::vector<fs::path> &folders, FolderRemovalResult &result, bool check,
                 std::vector<fs::path> *others = nullptr)
    {
        std::error_code error;
        fs::directory_iterator it(dir, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::path entry = it->path();
            if (check && !on_this_file_system(entry, result))
                return false;
            std::error_code status_error;
            const fs::file_status status = fs::symlink_status(entry, status_error);
            if (status_error) {
                error = status_error;
                break;
            }
            if (status.type() == fs::file_type::directory)
                folders.push_back(entry);
            else if (others)
                others->push_back(entry);
        }
        if (error) {
            result.outcome = FolderRemovalOutcome::Failed;
            result.entry = from_fs(dir);
            result.error = system_text(error);
            return false;
        }
        return true;
    }

    bool remove_one(const fs::path &entry, FolderRemovalResult &result)
    {
        std::error_code error;
        fs::remove(entry, error);
        if (!error)
            return true;
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = from_fs(entry);
        result.error = system_text(error);
        return false;
    }

    const EntryDevice &device_of_;
    quint64 device_;
    QStringList mounts_;
};

} // namespace

FolderIdentity folder_identity(const QString &folder)
{
    FolderIdentity identity;
    const QString path = folder.isEmpty() ? QStringLiteral(".") : folder;
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info;
    if (!windows_file_id(path, true, info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
#endif
    identity.valid = true;
    return identity;
}

std::optional<quint64> entry_device(const QString &path)
{
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info;
    if (!windows_file_id(path, false, info))
        return std::nullopt;
    return quint64(info.dwVolumeSerialNumber);
#else
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return quint64(st.st_dev);
#endif
}

FolderRemovalResult remove_folder_tree(const QString &folder, const FolderIdentity &offered,
                                       const EntryDevice &device_of)
{
    FolderRemovalResult result;
    const QString written = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    const QFileInfo written_info(written);
    if (!written_info.isDir()) {
        result.outcome = FolderRemovalOutcome::Missing;
        return result;
    }
    // Everything below is judged and removed where the folder really is, so
    // that a folder reached through a link is not left behind its link.
    const QString real = written_info.canonicalFilePath();
    if (real.isEmpty()) {
        result.outcome = FolderRemovalOutcome::Missing;
        return result;
    }
    if (is_protected_folder(written) || is_protected_folder(real)) {
        result.outcome = FolderRemovalOutcome::Protected;
        result.entry = real;
        return result;
    }
    if (offered.valid && folder_identity(real) != offered) {
        result.outcome = FolderRemovalOutcome::Changed;
        result.entry = written;
        return result;
    }

    const EntryDevice probe = device_of ? device_of : EntryDevice(entry_device);
    const std::optional<quint64> device = probe(real);
    if (!device) {
        result.outcome = FolderRemovalOutcome::Missing;
        return result;
    }
    const QStringList mounts = mount_points();
    // A file system mounted anywhere below, even where the walk would not
    // look (under a folder it cannot read), or on the folder itself.
    const QString below = real.endsWith(QLatin1Char('/')) ? real : real + QLatin1Char('/');
    for (const QString &mount : mounts) {
        if (mount == real || mount.startsWith(below)) {
            result.outcome = FolderRemovalOutcome::OtherFileSystem;
            result.entry = mount;
            return result;
        }
    }

    TreeWalk walk(probe, *device, mounts);
    const fs::path top = to_fs(real);
    if (!walk.all_on_one_file_system(top, result))
        return result;
    if (!walk.remove_below(top, result))
        return result;
    std::error_code error;
    fs::remove(top, error);
    if (!error && written_info.isSymLink())
        fs::remove(to_fs(written), error);  // the link alone, its folder is gone
    if (error) {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = written;
        result.error = system_text(error);
        return result;
    }
    result.outcome = FolderRemovalOutcome::Removed;
    return result;
}
