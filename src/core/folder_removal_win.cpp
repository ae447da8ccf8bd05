// Windows has no removal relative to an open folder in its ordinary
// interface. Instead each folder on the way down is held open without
// sharing the right to delete, so that neither it nor anything above it can
// be renamed or replaced while the removal works inside it; and every entry
// is judged by its own attributes, not by what the C++ library reports: a
// reparse point (a junction, a mount point, a symbolic link) is removed as
// itself and never entered.
#include "core/folder_removal_walk.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QDir>
#include <QFileInfo>

#include <vector>

#include <windows.h>

namespace {

LPCWSTR wide(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

QString system_text(DWORD error)
{
    const QString text = qt_error_string(int(error)).trimmed();
    return text.isEmpty() ? QString::number(error) : text;
}

struct Item {
    QString name;
    DWORD attributes = 0;
};

// The entries of a folder with their own attributes; false (last error set)
// when it cannot be read.
bool items_in(const QString &folder, std::vector<Item> &out)
{
    WIN32_FIND_DATAW data;
    const QString pattern = QDir::toNativeSeparators(folder + QStringLiteral("/*"));
    HANDLE find = FindFirstFileExW(wide(pattern), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            out.push_back({name, data.dwFileAttributes});
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    SetLastError(error);
    return error == ERROR_NO_MORE_FILES;
}

// A folder held open: the folder itself, never what a reparse point names,
// and no one else may rename or delete it while it is held.
class HeldFolder {
public:
    explicit HeldFolder(const QString &path)
    {
        handle_ = CreateFileW(wide(QDir::toNativeSeparators(path)), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(handle_, &info_)) {
            const DWORD error = GetLastError();
            release();
            SetLastError(error);
        }
    }
    ~HeldFolder() { release(); }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // A real folder, not a reparse point that merely looks like one.
    bool plain_folder() const
    {
        return (info_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
               && !(info_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    quint64 volume() const { return info_.dwVolumeSerialNumber; }
    quint64 index() const { return (quint64(info_.nFileIndexHigh) << 32) | info_.nFileIndexLow; }
    void release()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info_ = {};
};

class HandleWalk {
public:
    HandleWalk(const TreeRemoval &job, quint64 volume) : job_(job), volume_(volume) {}

    // The whole tree, before anything goes: another volume, a protected
    // folder or a read-only entry refuses the removal.
    bool examine(const QString &path, FolderRemovalResult &result)
    {
        std::vector<Item> items;
        if (!items_in(path, items))
            return fail(path, GetLastError(), result);
        for (const Item &item : items) {
            const QString child = path + QLatin1Char('/') + item.name;
            if (item.attributes & FILE_ATTRIBUTE_READONLY)
                return fail(child, ERROR_ACCESS_DENIED, result);
            if (!(item.attributes & FILE_ATTRIBUTE_DIRECTORY) || (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            HeldFolder folder(child);
            if (!enter(folder, child, result) || !examine(child, result))
                return false;
        }
        return true;
    }

    // Removes everything below `path`, deepest first, each entry judged
    // again as it goes.
    bool remove_below(const QString &path, FolderRemovalResult &result)
    {
        std::vector<Item> items;
        if (!items_in(path, items))
            return fail(path, GetLastError(), result);
        for (const Item &item : items) {
            const QString child = path + QLatin1Char('/') + item.name;
            const bool folder = item.attributes & FILE_ATTRIBUTE_DIRECTORY;
            if (folder && !(item.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                HeldFolder held(child);
                if (!enter(held, child, result) || !remove_below(child, result))
                    return false;
                held.release();
            }
            // A junction or a folder link goes with RemoveDirectoryW, which
            // removes the reparse point and never what it names.
            const BOOL ok = folder ? RemoveDirectoryW(wide(QDir::toNativeSeparators(child)))
                                   : DeleteFileW(wide(QDir::toNativeSeparators(child)));
            if (!ok)
                return fail(child, GetLastError(), result);
            ++result.removed;
            if (job_.seams.removed)
                job_.seams.removed(child);
        }
        return true;
    }

    static int count_below(const QString &path)
    {
        std::vector<Item> items;
        if (!items_in(path, items))
            return 0;
        int count = int(items.size());
        for (const Item &item : items) {
            if ((item.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(item.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                count += count_below(path + QLatin1Char('/') + item.name);
        }
        return count;
    }

private:
    bool enter(const HeldFolder &folder, const QString &path, FolderRemovalResult &result)
    {
        if (!folder.open())
            return fail(path, GetLastError(), result);
        if (!folder.plain_folder()) {
            result.outcome = FolderRemovalOutcome::Changed;  // replaced by a link since it was listed
            result.entry = path;
            return false;
        }
        const quint64 volume = job_.seams.device_of ? job_.seams.device_of(path, folder.volume()) : folder.volume();
        if (volume != volume_) {
            result.outcome = FolderRemovalOutcome::OtherFileSystem;
            result.entry = path;
            return false;
        }
        if (job_.protected_folders.refuses(folder.volume(), folder.index())) {
            result.outcome = FolderRemovalOutcome::Protected;
            result.entry = path;
            return false;
        }
        return true;
    }

    static bool fail(const QString &path, DWORD error, FolderRemovalResult &result)
    {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = path;
        result.error = system_text(error);
        return false;
    }

    const TreeRemoval &job_;
    quint64 volume_;
};

} // namespace

FolderRemovalResult remove_real_tree(const TreeRemoval &job)
{
    FolderRemovalResult result;
    HeldFolder top(job.real);
    if (!top.open() || !top.plain_folder()
        || (job.offered.valid && (top.volume() != job.offered.device || top.index() != job.offered.inode))) {
        result.outcome = FolderRemovalOutcome::Changed;
        return result;
    }
    if (job.protected_folders.refuses(top.volume(), top.index())) {
        result.outcome = FolderRemovalOutcome::Protected;
        result.entry = job.real;
        return result;
    }
    HandleWalk walk(job, top.volume());
    if (!walk.examine(job.real, result))
        return result;  // nothing removed
    if (job.seams.examined)
        job.seams.examined();
    if (!walk.remove_below(job.real, result)) {
        result.left = HandleWalk::count_below(job.real);
        return result;
    }
    top.release();
    if (!RemoveDirectoryW(wide(QDir::toNativeSeparators(job.real)))) {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = job.real;
        result.error = system_text(GetLastError());
        return result;
    }
    // The junction or link the folder was reached through, itself alone.
    if (job.written_is_link)
        RemoveDirectoryW(wide(QDir::toNativeSeparators(job.written)));
    result.outcome = FolderRemovalOutcome::Removed;
    return result;
}

FileRemovalOutcome remove_file_in_folder(const QString &path, const FolderIdentity &offered, QString *error)
{
    const QString file = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // The folder is held open without delete sharing while the file goes, so
    // it cannot be renamed or replaced between the check and the deletion.
    // The folder where it really is: the identity offered is the real folder's.
    HeldFolder folder(QFileInfo(QFileInfo(file).path()).canonicalFilePath());
    if (offered.valid
        && (!folder.open() || !folder.plain_folder() || folder.volume() != offered.device
            || folder.index() != offered.inode))
        return FileRemovalOutcome::Changed;
    if (!DeleteFileW(wide(QDir::toNativeSeparators(file)))) {
        if (error)
            *error = system_text(GetLastError());
        return FileRemovalOutcome::Failed;
    }
    return FileRemovalOutcome::Removed;
}

#endif
