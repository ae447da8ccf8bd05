#include "core/entry_removal.h"

#ifdef Q_OS_UNIX

#include <QRandomGenerator>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name in a folder that only this removal knows: a dot name with a random
// part, made anew each time, short enough for any file system.
QByteArray private_name()
{
    return ".lumora-deleting-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// Renames `from` to `to` within `dirfd`, never replacing an entry at `to`;
// fails with EINVAL, ENOSYS or EOPNOTSUPP where that cannot be promised.
int rename_without_replacing(int dirfd, const char *from, const char *to)
{
#ifdef RENAME_NOREPLACE
    return ::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE);
#else
    Q_UNUSED(dirfd);
    Q_UNUSED(from);
    Q_UNUSED(to);
    errno = EINVAL;
    return -1;
#endif
}

bool cannot_refuse_replacing(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Renames `from` to `to` within `dirfd` with a plain rename, once `to` was
// seen free the moment before; -1 with errno EEXIST when something stands
// there.
int rename_onto_free_name(int dirfd, const char *from, const char *to)
{
    struct stat st;
    if (::fstatat(dirfd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return ::renameat(dirfd, from, dirfd, to);
}

// Moves the entry at `name` in `dirfd` aside to a fresh private name in the
// same folder, in one step; empty, with errno set, when nothing moved. A
// file system that cannot rename without replacing (NFS, a FUSE file system
// without rename flags) gets a plain rename onto a private name seen free
// the moment before: nothing else knows that name, so nothing can stand
// there to be replaced, and refusing instead would leave files on those
// file systems impossible to delete.
QByteArray move_aside(int dirfd, const char *name, bool may_replace)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray aside = private_name();
        if (!may_replace) {
            if (rename_without_replacing(dirfd, name, aside.constData()) == 0)
                return aside;
            if (errno == EEXIST)
                continue;
            if (!cannot_refuse_replacing(errno))
                return QByteArray();
        }
        may_replace = true;
        if (rename_onto_free_name(dirfd, name, aside.constData()) == 0)
            return aside;
        if (errno != EEXIST)
            return QByteArray();
    }
    errno = EEXIST;
    return QByteArray();
}

// Puts the entry moved aside back under `name`, never replacing what may
// have taken the name since; false, and it stays aside, when it cannot.
bool put_back(int dirfd, const QByteArray &aside, const char *name, bool may_replace)
{
    if (!may_replace) {
        if (rename_without_replacing(dirfd, aside.constData(), name) == 0)
            return true;
        if (!cannot_refuse_replacing(errno))
            return false;
    }
    // A second name never replaces either.
    if (::linkat(dirfd, aside.constData(), dirfd, name, 0) == 0) {
        ::unlinkat(dirfd, aside.constData(), 0);
        return true;
    }
    // A folder cannot have one: it goes back by a plain rename once its name
    // is seen free. A folder renamed onto a name fails on anything there but
    // an empty folder, so at worst an empty folder made in that moment gives
    // way, and the user's folder is never left hidden under a private name
    // (on NFS a folder holding a file still open elsewhere cannot be removed).
    struct stat st;
    if (::fstatat(dirfd, aside.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return rename_onto_free_name(dirfd, aside.constData(), name) == 0;
}

} // namespace

JudgedEntry judged_entry(const struct stat &st)
{
    return {mode_t(st.st_mode & S_IFMT), quint64(st.st_dev), quint64(st.st_ino)};
}

CheckedRemoval remove_if_still(int dirfd, const char *name, bool folder, bool may_replace,
                               const std::function<bool(int, const char *)> &is_it)
{
    CheckedRemoval out;
    const QByteArray aside = move_aside(dirfd, name, may_replace);
    if (aside.isEmpty()) {
        out.error = errno;
        out.kind = out.error == ENOENT ? CheckedRemoval::Gone : CheckedRemoval::Failed;
        return out;
    }
    if (entry_removal_seams().aside)
        entry_removal_seams().aside(dirfd, name, aside.constData());
    if (is_it(dirfd, aside.constData())) {
        if (::unlinkat(dirfd, aside.constData(), folder ? AT_REMOVEDIR : 0) == 0)
            return out;
        out.error = errno;
        out.kind = CheckedRemoval::Failed;
    } else {
        out.kind = CheckedRemoval::Other;
    }
    if (!put_back(dirfd, aside, name, may_replace)) {
        out.aside = aside;
        if (out.kind == CheckedRemoval::Other)
            out.kind = CheckedRemoval::KeptAside;
    }
    return out;
}

CheckedRemoval remove_if_same(int dirfd, const char *name, const JudgedEntry &judged, bool may_replace)
{
    if (entry_removal_seams().judged)
        entry_removal_seams().judged(dirfd, name);
    return remove_if_still(dirfd, name, judged.type == S_IFDIR, may_replace, [&judged](int fd, const char *aside) {
        struct stat now;
        if (::fstatat(fd, aside, &now, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        const JudgedEntry found = judged_entry(now);
        return found.type == judged.type && found.device == judged.device && found.inode == judged.inode;
    });
}

CheckedRemoval remove_path_if_same(const QByteArray &path, const JudgedEntry &judged)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = slash < 0 ? path : path.mid(slash + 1);
    const int dirfd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        CheckedRemoval out;
        out.error = errno;
        out.kind = out.error == ENOENT ? CheckedRemoval::Gone : CheckedRemoval::Failed;
        return out;
    }
    const CheckedRemoval out = remove_if_same(dirfd, name.constData(), judged);
    ::close(dirfd);
    return out;
}

EntryRemovalSeams &entry_removal_seams()
{
    static EntryRemovalSeams seams;
    return seams;
}

#endif
