// Windows reaches every entry from the folder that holds it, held open: each
// entry is opened relative to that folder's handle (never by a path written
// out again, which would be resolved anew through any link or junction in
// it), checked to be the entry listed, and deleted through its own handle.
// Each folder on the way down is held open without sharing the right to
// delete, so that neither it nor anything above it can be renamed or
// replaced while the removal works inside it. Every entry is judged by its
// own attributes, not by what the C++ library reports: a reparse point (a
// junction, a symbolic link) is removed as itself and never entered, and a
// volume mounted on a folder inside refuses the removal, as a mount inside
// does on other systems.
#include "core/folder_removal_walk.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstddef>
#include <vector>

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

namespace {

#ifndef FILE_OPEN
#define FILE_OPEN 0x00000001
#endif
#ifndef FILE_DIRECTORY_FILE
#define FILE_DIRECTORY_FILE 0x00000001
#endif
#ifndef FILE_SYNCHRONOUS_IO_NONALERT
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#endif
#ifndef FILE_NON_DIRECTORY_FILE
#define FILE_NON_DIRECTORY_FILE 0x00000040
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif
#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef OBJ_CASE_INSENSITIVE
#define OBJ_CASE_INSENSITIVE 0x00000040
#endif

LPCWSTR wide(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

QString system_text(DWORD error)
{
    const QString text = qt_error_string(int(error)).trimmed();
    return text.isEmpty() ? QString::number(error) : text;
}

// The system's own open relative to a folder handle, which the ordinary
// interface lacks; looked up once in ntdll, which every process has loaded.
using NtCreateFileCall = LONG(NTAPI *)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                       ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtStatusToErrorCall = ULONG(NTAPI *)(LONG);

NtCreateFileCall nt_create_file()
{
    static const auto call = reinterpret_cast<NtCreateFileCall>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    return call;
}

DWORD error_of_status(LONG status)
{
    static const auto call = reinterpret_cast<NtStatusToErrorCall>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    return call ? DWORD(call(status)) : DWORD(ERROR_GEN_FAILURE);
}

// Opens `name` in the folder held as `folder`: the entry itself when it is
// a reparse point, unless `follow`. INVALID_HANDLE_VALUE, with the last
// error set, when it cannot.
HANDLE open_in(HANDLE folder, const QString &name, ACCESS_MASK access, ULONG options, bool follow = false)
{
    const NtCreateFileCall create = nt_create_file();
    if (!create) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(wide(name));
    text.Length = USHORT(name.size() * sizeof(WCHAR));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes = {};
    attributes.Length = sizeof(attributes);
    attributes.RootDirectory = folder;
    attributes.ObjectName = &text;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK io = {};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const ULONG how = options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT
                      | (follow ? 0 : FILE_OPEN_REPARSE_POINT);
    const LONG status = create(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, how, nullptr, 0);
    if (status < 0) {
        SetLastError(error_of_status(status));
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Deletes the entry open as `handle` once it is closed: the very entry
// opened, whatever bears its name by then.
bool delete_by_handle(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
}

struct Item {
    QString name;
    DWORD attributes = 0;
    DWORD reparse_tag = 0;  // for a reparse point
    quint64 index = 0;      // the file index, as the entry's own handle reports it
};

bool is_plain_folder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The entries of the folder held as `folder`, listed through its handle,
// with their own attributes; false (last error set) when it cannot be read.
bool items_in(HANDLE folder, std::vector<Item> &out)
{
    std::vector<char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), DWORD(buffer.size())))
            return GetLastError() == ERROR_NO_MORE_FILES;
        kind = FileIdBothDirectoryInfo;
        size_t offset = 0;
        for (;;) {
            const auto *info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer.data() + offset);
            const QString name = QString::fromWCharArray(info->FileName, int(info->FileNameLength / sizeof(WCHAR)));
            if (name != QLatin1String(".") && name != QLatin1String("..")) {
                Item item;
                item.name = name;
                item.attributes = info->FileAttributes;
                // For a reparse point the file system puts its tag where the
                // size of extended attributes would be.
                if (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    item.reparse_tag = info->EaSize;
                item.index = quint64(info->FileId.QuadPart);
                out.push_back(item);
            }
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
        }
    }
}

// The mount-point layout of a reparse point's data (the system declares it
// only for drivers).
struct MountPointData {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    WCHAR names[1];
};

// Whether the reparse point open as `handle` mounts a volume (a junction
// names a folder, a mount point a volume: "\??\Volume{...}\").
bool mounts_a_volume(HANDLE handle)
{
    std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), DWORD(buffer.size()), &got,
                         nullptr))
        return false;
    const auto *data = reinterpret_cast<const MountPointData *>(buffer.data());
    if (got < offsetof(MountPointData, names) || data->tag != IO_REPARSE_TAG_MOUNT_POINT)
        return false;
    const size_t end = offsetof(MountPointData, names) + size_t(data->substitute_offset) + data->substitute_length;
    if (end > got)
        return false;
    const QString target = QString::fromWCharArray(data->names + data->substitute_offset / sizeof(WCHAR),
                                                   int(data->substitute_length / sizeof(WCHAR)));
    return target.startsWith(QLatin1String("\\??\\Volume{"), Qt::CaseInsensitive);
}

// An open entry's own identity and attributes.
struct Opened {
    HANDLE handle = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info = {};

    quint64 volume() const { return info.dwVolumeSerialNumber; }
    quint64 index() const { return (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow; }
};

// A folder held open: the folder itself, never what a reparse point names,
// and no one else may rename or delete it while it is held. Held with the
// right to delete it, so a folder this user may not remove is found before
// anything in it goes.
class HeldFolder {
public:
    HeldFolder() = default;
    explicit HeldFolder(const QString &path, ACCESS_MASK extra = 0)
    {
        take(CreateFileW(wide(QDir::toNativeSeparators(path)), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | extra,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    ~HeldFolder() { release(); }
    HeldFolder(HeldFolder &&other) noexcept : handle_(other.handle_), info_(other.info_)
    {
        other.handle_ = INVALID_HANDLE_VALUE;
    }
    HeldFolder &operator=(HeldFolder &&other) noexcept
    {
        if (this != &other) {
            release();
            handle_ = other.handle_;
            info_ = other.info_;
            other.handle_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // Takes over `handle`, opened elsewhere; false (last error set) when it
    // is not open or cannot be asked about.
    bool take(HANDLE handle)
    {
        release();
        handle_ = handle;
        if (handle_ != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(handle_, &info_)) {
            const DWORD error = GetLastError();
            release();
            SetLastError(error);
        }
        return open();
    }

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    // A real folder, not a reparse point that merely looks like one.
    bool plain_folder() const { return is_plain_folder(info_.dwFileAttributes); }
    bool read_only() const { return info_.dwFileAttributes & FILE_ATTRIBUTE_READONLY; }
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

// One folder the walk is inside of, from the top down.
struct Level {
    HeldFolder folder;
    QString name;          // its name in the folder above; empty for the top
    int path_length = 0;   // the length of the walk's path down to it
    std::vector<Item> items;
    size_t next = 0;
};

// Walks the tree below the held top folder depth first, on an explicit
// stack rather than by recursion: a tree thousands of folders deep needs
// neither a deep thread stack nor a path longer than the system takes.
class HandleWalk {
public:
    HandleWalk(const TreeRemoval &job, HeldFolder &top) : job_(job), top_(top) {}

    // The whole tree, before anything goes: another volume, a volume mount
    // point, a protected folder or a read-only entry refuses the removal.
    bool examine(FolderRemovalResult &result) { return walk(Mode::Examine, result); }

    // Removes everything below the top, deepest first, each entry judged
    // again as it goes.
    bool remove_below(FolderRemovalResult &result) { return walk(Mode::Remove, result); }

    // Entries still below the top; no reparse point is entered.
    int count_below()
    {
        FolderRemovalResult ignored;
        walk(Mode::Count, ignored);
        return count_;
    }

private:
    enum class Mode { Examine, Remove, Count };

    bool walk(Mode mode, FolderRemovalResult &result)
    {
        levels_.clear();
        count_ = 0;
        path_ = job_.real;
        std::vector<Item> top_items;
        if (!items_in(top_.handle(), top_items))
            return mode == Mode::Count || fail(path_, GetLastError(), result);
        levels_.emplace_back();
        levels_.back().path_length = int(path_.size());
        levels_.back().items = std::move(top_items);
        bool ok = true;
        while (ok) {
            Level &here = levels_.back();
            if (here.next == here.items.size()) {
                if (levels_.size() == 1)
                    break;
                ok = climb(mode, result);
                continue;
            }
            if (mode != Mode::Count && job_.seams.stopping && job_.seams.stopping()) {
                result.outcome = FolderRemovalOutcome::Stopped;
                result.entry = path_;
                ok = false;
                break;
            }
            const Item item = here.items[here.next++];
            ok = visit(mode, item, result);
        }
        levels_.clear();
        return ok;
    }

    HANDLE here() const { return levels_.size() == 1 ? top_.handle() : levels_.back().folder.handle(); }
    QString path_of(const QString &name) const { return path_ + QLatin1Char('/') + name; }

    bool visit(Mode mode, const Item &item, FolderRemovalResult &result)
    {
        if (mode == Mode::Count) {
            ++count_;
            if (!is_plain_folder(item.attributes))
                return true;
        } else if (mode == Mode::Examine && (item.attributes & FILE_ATTRIBUTE_READONLY)) {
            return fail(path_of(item.name), ERROR_ACCESS_DENIED, result);
        }
        const bool folder = item.attributes & FILE_ATTRIBUTE_DIRECTORY;
        // A link or junction is opened as itself; a plain folder is held.
        const ACCESS_MASK access = is_plain_folder(item.attributes) ? FILE_LIST_DIRECTORY | DELETE : DELETE;
        Opened entry;
        entry.handle = open_in(here(), item.name, mode == Mode::Count ? FILE_LIST_DIRECTORY : access,
                               folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
        if (entry.handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (mode == Mode::Count)
                return true;
            if (mode == Mode::Remove && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
                return true;  // gone already
            return fail(path_of(item.name), error, result);
        }
        if (!GetFileInformationByHandle(entry.handle, &entry.info)) {
            const DWORD error = GetLastError();
            CloseHandle(entry.handle);
            return mode == Mode::Count || fail(path_of(item.name), error, result);
        }
        if (!same_entry(mode, item, entry, result)) {
            CloseHandle(entry.handle);
            return mode == Mode::Count;
        }
        if (is_plain_folder(entry.info.dwFileAttributes))
            return descend(mode, item.name, entry, result);
        if (mode != Mode::Remove) {
            CloseHandle(entry.handle);
            return true;
        }
        // A file, or a reparse point removed as itself, never what it names.
        const bool ok = delete_by_handle(entry.handle);
        const DWORD error = GetLastError();
        CloseHandle(entry.handle);
        return ok ? removed(path_of(item.name), result) : fail(path_of(item.name), error, result);
    }

    // The entry opened is the one listed, on the top's volume, and neither a
    // volume mounted here nor a protected folder.
    bool same_entry(Mode mode, const Item &item, const Opened &entry, FolderRemovalResult &result)
    {
        const QString path = mode == Mode::Count ? QString() : path_of(item.name);
        // A file system that lists no file index (0) is judged by kind alone.
        if ((item.index != 0 && entry.index() != item.index)
            || is_plain_folder(entry.info.dwFileAttributes) != is_plain_folder(item.attributes)) {
            result.outcome = FolderRemovalOutcome::Changed;  // something else took its name since it was listed
            result.entry = path;
            return false;
        }
        const quint64 volume = job_.seams.device_of ? job_.seams.device_of(path_of(item.name), entry.volume())
                                                    : entry.volume();
        if (volume != top_.volume()
            || ((entry.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                && item.reparse_tag == IO_REPARSE_TAG_MOUNT_POINT && mounts_a_volume(entry.handle))) {
            result.outcome = FolderRemovalOutcome::OtherFileSystem;
            result.entry = path;
            return false;
        }
        if (is_plain_folder(entry.info.dwFileAttributes) && job_.protected_folders.refuses(entry.volume(), entry.index())) {
            result.outcome = FolderRemovalOutcome::Protected;
            result.entry = path;
            return false;
        }
        return true;
    }

    bool descend(Mode mode, const QString &name, const Opened &entry, FolderRemovalResult &result)
    {
        HeldFolder held;
        held.take(entry.handle);
        std::vector<Item> items;
        if (!items_in(held.handle(), items))
            return mode == Mode::Count || fail(path_of(name), GetLastError(), result);
        path_ += QLatin1Char('/') + name;
        levels_.emplace_back();
        Level &level = levels_.back();
        level.folder = std::move(held);
        level.name = name;
        level.path_length = int(path_.size());
        level.items = std::move(items);
        return true;
    }

    // Leaves the deepest folder, done with; a removal deletes it through the
    // handle it was held by, once it is empty.
    bool climb(Mode mode, FolderRemovalResult &result)
    {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        bool ok = true;
        if (mode == Mode::Remove) {
            ok = delete_by_handle(done.folder.handle());
            const DWORD error = GetLastError();
            done.folder.release();
            ok = ok ? removed(path_, result) : fail(path_, error, result);
        }
        path_.truncate(levels_.back().path_length);
        return ok;
    }

    bool removed(const QString &path, FolderRemovalResult &result)
    {
        ++result.removed;
        if (job_.seams.removed)
            job_.seams.removed(path);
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
    HeldFolder &top_;
    std::vector<Level> levels_;
    QString path_;
    int count_ = 0;
};

// Whether the opened top folder is the one offered, may be removed, and may
// be removed by this user; false, with the reason in `result`, when not.
bool top_may_go(const TreeRemoval &job, const HeldFolder &top, FolderRemovalResult &result)
{
    if (!top.open()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            result.outcome = job.offered.valid ? FolderRemovalOutcome::Changed : FolderRemovalOutcome::Missing;
        } else {
            result.outcome = FolderRemovalOutcome::Failed;
            result.entry = job.real;
            result.error = system_text(error);
        }
        return false;
    }
    if (!top.plain_folder()
        || (job.offered.valid && (top.volume() != job.offered.device || top.index() != job.offered.inode))) {
        result.outcome = FolderRemovalOutcome::Changed;
        return false;
    }
    if (job.protected_folders.refuses(top.volume(), top.index())) {
        result.outcome = FolderRemovalOutcome::Protected;
        result.entry = job.real;
        return false;
    }
    if (top.read_only()) {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = job.real;
        result.error = system_text(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

} // namespace

FolderRemovalResult remove_real_tree(const TreeRemoval &job)
{
    FolderRemovalResult result;
    // The link or junction the folder was reached through, held as itself
    // from the start: it alone goes at the end, whatever its name leads to then.
    HANDLE link = job.written_is_link
                      ? CreateFileW(wide(QDir::toNativeSeparators(job.written)), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                      : INVALID_HANDLE_VALUE;
    const auto close_link = qScopeGuard([&] {
        if (link != INVALID_HANDLE_VALUE)
            CloseHandle(link);
    });
    // Held with the right to delete it: a folder this user may not remove is
    // refused here, before anything in it goes.
    HeldFolder top(job.real, DELETE);
    if (!top_may_go(job, top, result))
        return result;
    HandleWalk walk(job, top);
    if (!walk.examine(result))
        return result;  // nothing removed
    if (job.seams.examined)
        job.seams.examined();
    if (!walk.remove_below(result)) {
        if (result.outcome != FolderRemovalOutcome::Stopped)
            result.left = walk.count_below();
        return result;
    }
    // Deleted through the handle held all along, once it closes.
    if (!delete_by_handle(top.handle())) {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = job.real;
        result.error = system_text(GetLastError());
        return result;
    }
    top.release();
    BY_HANDLE_FILE_INFORMATION info;
    if (link != INVALID_HANDLE_VALUE && GetFileInformationByHandle(link, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        delete_by_handle(link);
    result.outcome = FolderRemovalOutcome::Removed;
    return result;
}

FileRemovalOutcome remove_file_in_folder(const QString &path, const FolderIdentity &offered,
                                         const FileIdentity &played, QString *error, const FileRemovalSeams &,
                                         const std::function<bool()> &claim)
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
    const auto failed = [error](DWORD code) {
        if (error)
            *error = system_text(code);
        return FileRemovalOutcome::Failed;
    };
    if (!folder.open())
        return failed(GetLastError());
    // The file is opened from the held folder, as itself, and deleted
    // through that handle: the name is never resolved again.
    const QString name = QFileInfo(file).fileName();
    Opened entry;
    entry.handle = open_in(folder.handle(), name, DELETE, FILE_NON_DIRECTORY_FILE);
    if (entry.handle == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    const auto close_entry = qScopeGuard([&] { CloseHandle(entry.handle); });
    if (!GetFileInformationByHandle(entry.handle, &entry.info))
        return failed(GetLastError());
    if (played.valid) {
        // A link to the played file still is the played file (and goes as
        // the link it is); a file that has taken the name since is not.
        Opened target = entry;
        HANDLE followed = INVALID_HANDLE_VALUE;
        if (entry.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            followed = open_in(folder.handle(), name, 0, FILE_NON_DIRECTORY_FILE, true);
            if (followed == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(followed, &target.info)) {
                if (followed != INVALID_HANDLE_VALUE)
                    CloseHandle(followed);
                return FileRemovalOutcome::Replaced;
            }
            CloseHandle(followed);
        }
        if (target.volume() != played.device || target.index() != played.inode)
            return FileRemovalOutcome::Replaced;
    }
    // Claimed after the last check that may wait on the share, right before
    // the deletion.
    if (claim && !claim())
        return FileRemovalOutcome::Withdrawn;
    if (!delete_by_handle(entry.handle))
        return failed(GetLastError());
    return FileRemovalOutcome::Removed;
}

#endif
