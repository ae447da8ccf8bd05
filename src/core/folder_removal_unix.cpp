// The folder is opened once; every entry below is reached from the open
// folder that holds it (openat, unlinkat), never by its path, so an entry
// renamed or swapped for a link while the removal runs can make that entry
// fail but can never lead the removal out of the folder.
#include "core/folder_removal_walk.h"

#include "core/entry_removal.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What the walk needs to know of one entry, the entry itself and not what a
// link names.
struct Entry {
    mode_t mode = 0;
    quint64 device = 0;
    quint64 inode = 0;
    uid_t owner = 0;
    quint64 mount = 0;         // the mount it lies on, where the system says
    bool mount_known = false;
    bool mount_root = false;   // the top of a mount
    bool locked = false;       // immutable or append-only: no one may remove it
};

// `name` in the folder open as `dirfd`; an empty name is that folder itself.
bool look(int dirfd, const char *name, Entry &out)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
#ifdef STATX_MNT_ID
    struct statx stx;
    if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &stx) == 0) {
        out.mode = stx.stx_mode;
        out.device = quint64(makedev(stx.stx_dev_major, stx.stx_dev_minor));
        out.inode = stx.stx_ino;
        out.owner = stx.stx_uid;
        out.mount_known = (stx.stx_mask & STATX_MNT_ID) != 0;
        out.mount = stx.stx_mnt_id;
        out.mount_root = (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                         && (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        out.locked = (stx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
        return true;
    }
    if (errno != ENOSYS)
        return false;
#endif
    struct stat st;
    if (::fstatat(dirfd, name, &st, flags) != 0)
        return false;
    out.mode = st.st_mode;
    out.device = quint64(st.st_dev);
    out.inode = quint64(st.st_ino);
    out.owner = st.st_uid;
    return true;
}

// What the entry is, for a removal that goes only while its name still
// leads to it.
JudgedEntry judged(const Entry &entry) { return {mode_t(entry.mode & S_IFMT), entry.device, entry.inode}; }

// Opens the folder `name` in `dirfd` without following a link, without
// blocking and, where the system permits, without touching its access time.
int open_folder(int dirfd, const char *name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
#ifdef O_NOATIME
    const int fd = ::openat(dirfd, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return ::openat(dirfd, name, flags);
}

// The names in the folder open as `dirfd`, read from a second descriptor so
// that `dirfd` stays usable; false (errno set) when it cannot be read.
bool names_in(int dirfd, std::vector<QByteArray> &out)
{
    const int copy = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return false;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent *item = ::readdir(dir)) {
        if (::strcmp(item->d_name, ".") != 0 && ::strcmp(item->d_name, "..") != 0)
            out.emplace_back(item->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

QString system_text(int error)
{
    const QString text = QString::fromLocal8Bit(::strerror(error)).trimmed();
    return text.isEmpty() ? QString::number(error) : text;
}

// Descriptors the walk holds for the folders it is inside of, beyond the top:
// a deeper tree lets go of the folders above this many and opens each again,
// through ".." and checked by identity, on the way back up. The walk stays
// far below any descriptor limit, however deep the tree.
constexpr size_t kHeldLevels = 48;

// One folder the walk is inside of, from the top down.
struct Level {
    int fd = -1;                    // -1 while let go
    Entry self;
    QByteArray name;                // its name in the folder above; empty for the top
    int path_length = 0;            // the length of the walk's path down to it
    std::vector<QByteArray> names;  // its entries, read as it was entered
    size_t next = 0;                // the next of them to visit
};

// Walks the tree below the open top folder depth first, on an explicit stack
// of levels rather than by recursion, so a tree thousands of folders deep
// costs no more per folder than a shallow one. The path of the folder it is
// in is kept as it goes; an entry's path is made only for a message or a
// test's seam.
class DescriptorWalk {
public:
    DescriptorWalk(const TreeRemoval &job, int top_fd, const Entry &top) : job_(job), top_fd_(top_fd), top_(top) {}
    ~DescriptorWalk() { release(); }
    DescriptorWalk(const DescriptorWalk &) = delete;
    DescriptorWalk &operator=(const DescriptorWalk &) = delete;

    // Looks at the whole tree before anything goes: stops at the first entry
    // on another file system, a protected folder, or an entry this user
    // cannot remove.
    bool examine(FolderRemovalResult &result) { return walk(Mode::Examine, result); }

    // Removes everything below the top, deepest first. Each entry is looked
    // at again as it goes: the tree may have changed since it was examined.
    bool remove_below(FolderRemovalResult &result) { return walk(Mode::Remove, result); }

    // Entries still below the top, for the message of a removal that stopped
    // half-way. Links are not followed and no other file system is entered:
    // a mount point counts as the one entry it is.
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
        release();
        count_ = 0;
        path_ = job_.real;
        Level top;
        top.fd = top_fd_;
        top.self = top_;
        top.path_length = int(path_.size());
        if (!read_level(mode, top, result))
            return mode == Mode::Count;
        levels_.push_back(std::move(top));
        bool ok = true;
        while (ok) {
            Level &here = levels_.back();
            if (here.next == here.names.size()) {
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
            const QByteArray name = here.names[here.next++];
            ok = visit(mode, name, result);
        }
        release();
        return ok;
    }

    // One entry of the deepest folder: judged, removed, or entered.
    bool visit(Mode mode, const QByteArray &name, FolderRemovalResult &result)
    {
        const int dirfd = levels_.back().fd;
        Entry entry;
        if (!look(dirfd, name.constData(), entry)) {
            if (mode == Mode::Count || (mode == Mode::Remove && errno == ENOENT))
                return true;  // gone already
            return fail(path_of(name), errno, result);
        }
        if (mode == Mode::Count)
            ++count_;
        if (!on_this_file_system(entry, name, result))
            return mode == Mode::Count;
        if (mode == Mode::Examine && !may_remove(levels_.back().self, entry))
            return fail(path_of(name), EPERM, result);
        if (!S_ISDIR(entry.mode))
            return mode != Mode::Remove || unlink_entry(dirfd, name, entry, result);
        return descend(mode, name, entry, result);
    }

    // Enters the folder `name` of the deepest folder.
    bool descend(Mode mode, const QByteArray &name, const Entry &entry, FolderRemovalResult &result)
    {
        const int fd = enter(levels_.back().fd, name, entry, result);
        if (fd < 0)
            return mode == Mode::Count;
        Level level;
        level.fd = fd;
        level.self = entry;
        level.name = name;
        const int above = int(path_.size());
        path_ += QLatin1Char('/') + QFile::decodeName(name);
        level.path_length = int(path_.size());
        if (!read_level(mode, level, result)) {
            ::close(fd);
            path_.truncate(above);
            return mode == Mode::Count;
        }
        levels_.push_back(std::move(level));
        if (levels_.size() > kHeldLevels + 1) {
            Level &far = levels_[levels_.size() - 1 - kHeldLevels];
            if (far.fd >= 0) {
                ::close(far.fd);
                far.fd = -1;
            }
        }
        return true;
    }

    // Leaves the deepest folder, done with, for the one above; a removal
    // removes it from there.
    bool climb(Mode mode, FolderRemovalResult &result)
    {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        Level &up = levels_.back();
        bool ok = true;
        if (up.fd < 0) {
            up.fd = open_folder(done.fd, "..");
            Entry opened;
            if (up.fd >= 0 && (!look(up.fd, "", opened) || opened.device != up.self.device
                               || opened.inode != up.self.inode)) {
                ::close(up.fd);
                up.fd = -1;
            }
            if (up.fd < 0) {
                // The folder was moved out of the one above while the walk
                // was below it: the walk cannot go on from there.
                ok = false;
                if (mode != Mode::Count)
                    replaced(path_, result);
            }
        }
        ::close(done.fd);
        if (ok && mode == Mode::Remove)
            ok = remove_emptied(up.fd, done, result);
        path_.truncate(up.path_length);
        return ok;
    }

    // Removes the folder just emptied from the one above, only while its
    // name still leads to it: the removal was judged on this very folder.
    bool remove_emptied(int dirfd, const Level &done, FolderRemovalResult &result)
    {
        // `path_` still names `done`, in the folder above.
        return taken(remove_if_same(dirfd, done.name.constData(), judged(done.self)), path_,
                     QFileInfo(path_).path(), result);
    }

    // What became of an entry that was to go (`where` names it, and a
    // private name it was moved to lies in `folder`): counted when it went,
    // else the reason the removal stops there.
    bool taken(const CheckedRemoval &removal, const QString &where, const QString &folder,
               FolderRemovalResult &result)
    {
        const QString kept = removal.aside.isEmpty() ? where
                                                     : folder + QLatin1Char('/') + QFile::decodeName(removal.aside);
        switch (removal.kind) {
        case CheckedRemoval::Removed:
            ++result.removed;
            if (job_.seams.removed)
                job_.seams.removed(where);
            return true;
        case CheckedRemoval::Gone:
        case CheckedRemoval::Other:
            return replaced(where, result);
        case CheckedRemoval::KeptAside:
            return replaced(kept, result);
        case CheckedRemoval::Failed:
            break;
        }
        return fail(kept, removal.error, result);
    }

    // Reads the names in a folder just entered; an examination also needs
    // to be able to remove them.
    bool read_level(Mode mode, Level &level, FolderRemovalResult &result)
    {
        if (!names_in(level.fd, level.names))
            return fail(path_, errno, result);
        // Entries go only from a folder one may write to and search.
        if (mode == Mode::Examine && !level.names.empty() && ::faccessat(level.fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
            return fail(path_, errno, result);
        return true;
    }

    // The path of `name` in the deepest folder, for a message or a seam.
    QString path_of(const QByteArray &name) const { return path_ + QLatin1Char('/') + QFile::decodeName(name); }

    bool on_this_file_system(const Entry &entry, const QByteArray &name, FolderRemovalResult &result) const
    {
        const quint64 device = job_.seams.device_of ? job_.seams.device_of(path_of(name), entry.device) : entry.device;
        if (device == top_.device && !entry.mount_root
            && !(entry.mount_known && top_.mount_known && entry.mount != top_.mount))
            return true;
        result.outcome = FolderRemovalOutcome::OtherFileSystem;
        result.entry = path_of(name);
        return false;
    }

    // Opens the folder `name` that `entry` described; fails, without
    // following anything, when something else has taken its name since.
    int enter(int dirfd, const QByteArray &name, const Entry &entry, FolderRemovalResult &result)
    {
        const int fd = open_folder(dirfd, name.constData());
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)
                replaced(path_of(name), result);
            else
                fail(path_of(name), errno, result);
            return -1;
        }
        Entry opened;
        if (!look(fd, "", opened)) {
            fail(path_of(name), errno, result);
        } else if (opened.device != entry.device || opened.inode != entry.inode) {
            replaced(path_of(name), result);
        } else if (job_.protected_folders.refuses(opened.device, opened.inode)) {
            result.outcome = FolderRemovalOutcome::Protected;
            result.entry = path_of(name);
        } else if (on_this_file_system(opened, name, result)) {
            return fd;
        }
        ::close(fd);
        return -1;
    }

    // Removes the entry `name` (no folder) that `entry` described from the
    // deepest folder, only while its name still leads to it: another entry
    // given its name meanwhile (a folder, or a file from elsewhere) stays.
    bool unlink_entry(int dirfd, const QByteArray &name, const Entry &entry, FolderRemovalResult &result)
    {
        return taken(remove_if_same(dirfd, name.constData(), judged(entry)), path_of(name), path_, result);
    }

    // Lets go of every descriptor the walk opened (the top is the caller's).
    void release()
    {
        for (size_t i = 1; i < levels_.size(); ++i) {
            if (levels_[i].fd >= 0)
                ::close(levels_[i].fd);
        }
        levels_.clear();
    }

    // Whether this user may remove `entry` from the folder `holder`, beyond
    // the folder's own permissions: in a folder with the sticky bit (as
    // /tmp) only the owner of the entry or of the folder may.
    static bool may_remove(const Entry &holder, const Entry &entry)
    {
        if (entry.locked)
            return false;
        const uid_t me = ::geteuid();
        return !(holder.mode & S_ISVTX) || me == 0 || me == holder.owner || me == entry.owner;
    }

    static bool fail(const QString &path, int error, FolderRemovalResult &result)
    {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = path;
        result.error = system_text(error);
        return false;
    }

    static bool replaced(const QString &path, FolderRemovalResult &result)
    {
        result.outcome = FolderRemovalOutcome::Changed;
        result.entry = path;
        return false;
    }

    const TreeRemoval &job_;
    const int top_fd_;
    const Entry top_;
    std::vector<Level> levels_;
    QString path_;  // the deepest folder the walk is in
    int count_ = 0;
};

// Removes the opened folder itself from the folder that really holds it
// (reached by "..", held by reference only: it need not be readable), only
// while its name there still leads to it.
bool remove_top(const TreeRemoval &job, int top, const Entry &self, FolderRemovalResult &result)
{
    const QByteArray name = QFile::encodeName(QFileInfo(job.real).fileName());
    const int parent = ::openat(top, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = job.real;
        result.error = system_text(errno);
        return false;
    }
    const CheckedRemoval removal = remove_if_same(parent, name.constData(), judged(self));
    ::close(parent);
    if (removal.kind == CheckedRemoval::Removed)
        return true;
    // Moved away while it was emptied, it stays where it went; what took its
    // name goes back there.
    result.outcome = removal.kind == CheckedRemoval::Failed ? FolderRemovalOutcome::Failed
                                                            : FolderRemovalOutcome::Changed;
    result.entry = removal.aside.isEmpty()
                       ? job.real
                       : QFileInfo(job.real).path() + QLatin1Char('/') + QFile::decodeName(removal.aside);
    if (removal.kind == CheckedRemoval::Failed)
        result.error = system_text(removal.error);
    return false;
}

// Whether this user may remove the folder itself from the folder holding it.
bool may_remove_top(const TreeRemoval &job, int top, const Entry &self, FolderRemovalResult &result)
{
    const int parent = ::openat(top, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    Entry holder;
    int error = 0;
    if (parent < 0 || !look(parent, "", holder))
        error = errno;
    else if (::faccessat(parent, ".", W_OK | X_OK, AT_EACCESS) != 0)
        error = errno;
    else if ((holder.mode & S_ISVTX) && ::geteuid() != 0 && ::geteuid() != holder.owner && ::geteuid() != self.owner)
        error = EPERM;
    else if (self.locked)
        error = EPERM;
    if (parent >= 0)
        ::close(parent);
    if (error == 0)
        return true;
    result.outcome = FolderRemovalOutcome::Failed;
    result.entry = job.real;
    result.error = system_text(error);
    return false;
}

// The link the folder was reached through, as it stood when the removal
// began: the folder holding it, its name there, and the link itself.
struct HeldLink {
    int holder = -1;
    QByteArray name;
    JudgedEntry link;

    HeldLink() = default;
    HeldLink(const HeldLink &) = delete;
    HeldLink &operator=(const HeldLink &) = delete;
    ~HeldLink()
    {
        if (holder >= 0)
            ::close(holder);
    }
};

// Takes note of the link the user's path reaches the folder through; false,
// with the reason in `result`, when that name holds no link any more: the
// path no longer leads the way the user was shown.
bool hold_link(const TreeRemoval &job, HeldLink &held, FolderRemovalResult &result)
{
    held.name = QFile::encodeName(QFileInfo(job.written).fileName());
    held.holder = ::open(QFile::encodeName(QFileInfo(job.written).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (held.holder >= 0 && ::fstatat(held.holder, held.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            held.link = judged_entry(st);
            return true;
        }
        errno = ENOENT;
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        result.outcome = FolderRemovalOutcome::Changed;
    } else {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = job.written;
        result.error = system_text(errno);
    }
    return false;
}

// Removes the link the folder was reached through, now that its folder is
// gone, only while its name still holds that very link: whatever another
// program put under the name meanwhile stays, and the result says that the
// link did not go.
void remove_link(const TreeRemoval &job, const HeldLink &held, FolderRemovalResult &result)
{
    const CheckedRemoval removal = remove_if_same(held.holder, held.name.constData(), held.link);
    if (removal.kind == CheckedRemoval::Removed)
        return;
    result.outcome = FolderRemovalOutcome::LinkKept;
    result.entry = removal.aside.isEmpty()
                       ? job.written
                       : QFileInfo(job.written).path() + QLatin1Char('/') + QFile::decodeName(removal.aside);
    if (removal.kind == CheckedRemoval::Failed)
        result.error = system_text(removal.error);
}

// Checks the opened folder and everything below, then removes it all;
// false, with the reason in `result`, when it stopped.
bool remove_opened(const TreeRemoval &job, int top, FolderRemovalResult &result)
{
    Entry self;
    if (!look(top, "", self)) {
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = job.real;
        result.error = system_text(errno);
        return false;
    }
    if (!S_ISDIR(self.mode)
        || (job.offered.valid && (self.device != job.offered.device || self.inode != job.offered.inode))) {
        result.outcome = FolderRemovalOutcome::Changed;
        return false;
    }
    if (job.protected_folders.refuses(self.device, self.inode)) {
        result.outcome = FolderRemovalOutcome::Protected;
        result.entry = job.real;
        return false;
    }
    if (self.mount_root) {
        result.outcome = FolderRemovalOutcome::OtherFileSystem;
        result.entry = job.real;
        return false;
    }
    DescriptorWalk walk(job, top, self);
    if (!may_remove_top(job, top, self, result) || !walk.examine(result))
        return false;  // nothing removed
    if (job.seams.examined)
        job.seams.examined();
    if (walk.remove_below(result) && remove_top(job, top, self, result))
        return true;
    // A removal stopped because the program ends is not counted: nobody
    // would read the count.
    if (result.outcome != FolderRemovalOutcome::Stopped)
        result.left = walk.count_below();
    return false;
}

} // namespace

FolderRemovalResult remove_real_tree(const TreeRemoval &job)
{
    FolderRemovalResult result;
    HeldLink link;
    if (job.written_is_link && !hold_link(job, link, result))
        return result;  // nothing removed
    const int top = open_folder(AT_FDCWD, QFile::encodeName(job.real).constData());
    if (top < 0) {
        // Gone, or turned into a link, since it was resolved.
        const int error = errno;
        if (error == ENOENT || error == ELOOP || error == ENOTDIR) {
            result.outcome = error == ENOENT && !job.offered.valid ? FolderRemovalOutcome::Missing
                                                                    : FolderRemovalOutcome::Changed;
        } else {
            result.outcome = FolderRemovalOutcome::Failed;
            result.entry = job.real;
            result.error = system_text(error);
        }
    } else {
        if (remove_opened(job, top, result)) {
            result.outcome = FolderRemovalOutcome::Removed;
            if (job.written_is_link)
                remove_link(job, link, result);  // the link alone, its folder is gone
        }
        ::close(top);
    }
    return result;
}

namespace {

// Whether the entry `name` in `dirfd` is the played file (followed: a link
// to the played file still is the played file, and goes as the link it is).
bool leads_to(int dirfd, const char *name, const FileIdentity &played)
{
    struct stat st;
    return ::fstatat(dirfd, name, &st, 0) == 0 && quint64(st.st_dev) == played.device
           && quint64(st.st_ino) == played.inode;
}

} // namespace

FileRemovalOutcome remove_file_in_folder(const QString &path, const FolderIdentity &offered,
                                         const FileIdentity &played, QString *error, const FileRemovalSeams &seams,
                                         const std::function<bool()> &claim)
{
    const QFileInfo file(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    // The folder where it really is: a folder shown through a link holds the
    // file there, and the identity offered is the real folder's.
    const QString folder = QFileInfo(file.path()).canonicalFilePath();
    const QByteArray name = QFile::encodeName(file.fileName());
    const int dirfd = folder.isEmpty() ? -1 : open_folder(AT_FDCWD, QFile::encodeName(folder).constData());
    if (dirfd < 0) {
        const int code = folder.isEmpty() ? ENOENT : errno;
        if (offered.valid && (code == ENOENT || code == ELOOP || code == ENOTDIR))
            return FileRemovalOutcome::Changed;
        if (error)
            *error = system_text(code);
        return FileRemovalOutcome::Failed;
    }
    struct stat st;
    FileRemovalOutcome outcome = FileRemovalOutcome::Removed;
    int code = 0;
    QString kept_at;
    if (::fstat(dirfd, &st) != 0
        || (offered.valid && (quint64(st.st_dev) != offered.device || quint64(st.st_ino) != offered.inode))) {
        outcome = FileRemovalOutcome::Changed;
    } else if (!played.valid) {
        // Claimed after the last check that may wait on the share, right
        // before the call that takes the file from its name.
        if (claim && !claim())
            outcome = FileRemovalOutcome::Withdrawn;
        else if (::unlinkat(dirfd, name.constData(), 0) != 0)
            code = errno;
    } else if (!leads_to(dirfd, name.constData(), played)) {
        // Plainly another file now: left as it is, not even moved.
        outcome = FileRemovalOutcome::Replaced;
    } else if (claim && !claim()) {
        outcome = FileRemovalOutcome::Withdrawn;
    } else {
        const CheckedRemoval removal =
            remove_if_still(dirfd, name.constData(), false, seams.renames_may_replace,
                            [&](int fd, const char *aside) {
                                if (seams.moved_aside)
                                    seams.moved_aside(folder + QLatin1Char('/') + QFile::decodeName(aside));
                                return leads_to(fd, aside, played);
                            });
        if (removal.kind == CheckedRemoval::Gone || removal.kind == CheckedRemoval::Other)
            outcome = FileRemovalOutcome::Replaced;
        else if (removal.kind == CheckedRemoval::KeptAside)
            outcome = FileRemovalOutcome::KeptAside;
        else if (removal.kind == CheckedRemoval::Failed)
            code = removal.error;
        if (!removal.aside.isEmpty())
            kept_at = folder + QLatin1Char('/') + QFile::decodeName(removal.aside);
    }
    if (code != 0) {
        outcome = FileRemovalOutcome::Failed;
        // With where it was left, should it not have gone back under its name.
        if (error)
            *error = kept_at.isEmpty() ? system_text(code) : system_text(code) + QLatin1Char('\n') + kept_at;
    } else if (error && !kept_at.isEmpty()) {
        *error = kept_at;
    }
    ::close(dirfd);
    return outcome;
}

#endif
