#pragma once
// Removing the folder of a watched file, on the user's request, without ever
// reaching past it: nothing on another file system mounted inside it (a USB
// stick, a network share, a bind mount) and nothing a link inside it points
// to is touched, and the folder removed is the one the user was shown.
#include "core/translations.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// Which folder or file a path leads to (links followed): its device and
// inode, taken when the deletion is offered and compared again when it is
// carried out.
struct EntryIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false;

    bool operator==(const EntryIdentity &other) const
    {
        return valid == other.valid && device == other.device && inode == other.inode;
    }
    bool operator!=(const EntryIdentity &other) const { return !(*this == other); }
};
using FolderIdentity = EntryIdentity;
using FileIdentity = EntryIdentity;

// The identity of the folder `folder` leads to now; not valid when there is
// no folder there.
FolderIdentity folder_identity(const QString &folder);

// The identity of the regular file `path` leads to now; not valid when there
// is none. Given the name of an open file (/proc/self/fd/N), the open file's.
FileIdentity file_identity(const QString &path);

enum class FolderRemovalOutcome {
    Removed,          // the folder and everything in it are gone
    Missing,          // there was no folder to remove
    Protected,        // a protected folder, or one that holds one (protected_folders.h)
    Changed,          // the folder, or an entry in it while it was removed, was replaced
    OtherFileSystem,  // an entry below lies on another device or is a mount point
    Failed,           // the file system refused an entry
    Stopped,          // asked to stop (the program is ending) before it was done
    LinkKept,         // the folder and everything in it are gone, but the link it was
                      // reached through was replaced meanwhile and stays (`entry`)
};

struct FolderRemovalResult {
    FolderRemovalOutcome outcome = FolderRemovalOutcome::Removed;
    QString entry;    // the entry that made the removal stop, when it stopped
    QString error;    // the file system's own reason, for Failed
    int removed = 0;  // entries below the folder removed before it stopped
    int left = 0;     // entries below the folder still there when it stopped
};

// Points where the caller or a test looks in on a removal, or where a test
// stands in for what it cannot arrange for real.
struct FolderRemovalSeams {
    // The device an entry is taken to lie on, given its path and the device
    // the system reports (tests use it to stand in for a second device).
    std::function<quint64(const QString &path, quint64 device)> device_of;
    // Once the whole tree was examined, before the first entry goes.
    std::function<void()> examined;
    // After each entry below the folder is removed, with its path.
    std::function<void(const QString &path)> removed;
    // Asked before each entry: true stops the removal there (the program is
    // ending and will not wait for a long one).
    std::function<bool()> stopping;
};

// Removes `folder` with everything in it. The folder is resolved to the real
// folder it leads to (a folder reached through a link is removed where it
// really is, and the link goes with it) and opened once; from then on
// everything is reached from that open folder, entry by entry, never by path
// again, so an entry swapped for a link on the way can only fail, never lead
// elsewhere. The open folder must match `offered` when that is valid and must
// not be, nor hold at any depth, a protected folder. The whole tree is
// examined before anything goes: an entry on another device, a mount point or
// an entry that cannot be removed (permissions, a read-only or immutable
// entry) refuses the whole removal. Links inside are removed as links. A
// folder once emptied goes only while its name still leads to it: it is
// moved aside to a private name, checked there and removed from there. When
// an entry fails during the removal itself, the removal stops and the result
// counts what went and what stayed (never counting inside another file
// system). Its cost grows with the number of entries, however deep the tree;
// it can take long, so the window runs it on a thread of its own.
FolderRemovalResult remove_folder_tree(const QString &folder, const FolderIdentity &offered = FolderIdentity(),
                                       const FolderRemovalSeams &seams = FolderRemovalSeams());

enum class FileRemovalOutcome {
    Removed,    // the file (a link as itself) is gone
    Changed,    // its folder is no longer the folder offered
    Replaced,   // its name leads to another file than the one played: it stays
    KeptAside,  // as Replaced, but that file could not go back under its name
    Failed,     // the file system refused
    Withdrawn,  // no longer wanted when it was to go: nothing was touched
};

// Points where a test looks in on a file's deletion, or stands in for what
// it cannot arrange for real.
struct FileRemovalSeams {
    // Once the entry under the file's name was moved aside to be checked,
    // with the path it was moved to.
    std::function<void(const QString &aside)> moved_aside;
    // Stands in for a file system that cannot rename without replacing
    // (NFS, a FUSE file system without rename flags).
    bool renames_may_replace = false;
};

// Deletes the file `path` from the folder that holds it, which must still be
// `offered` when that is valid. The folder is opened once, checked, and the
// file removed from the open folder, so a folder swapped after the check
// cannot send the deletion to a file of the same name elsewhere. When
// `played` is valid, the name must still lead to that very file (a file
// downloaded again under the same name is another file, and stays): the
// entry under the name is moved aside in one step, checked where it went,
// and removed there, so what goes is what was checked, whatever happens to
// the name meanwhile. An entry that is not the played file goes back under
// its name; should the name have been taken again meanwhile, it is kept
// where it went (KeptAside), never replacing anything. `error` gets the file
// system's reason for Failed, and the path the entry was kept at for
// KeptAside.
//
// The checks before the removal may wait long on a share that stops
// answering, and whoever asked may have given up meanwhile. So `claim`,
// when given, is asked on this thread right before the first call that
// takes the file from its name, once every check is done: when it answers
// false, nothing is removed (Withdrawn).
FileRemovalOutcome remove_file_in_folder(const QString &path, const FolderIdentity &offered,
                                         const FileIdentity &played, QString *error,
                                         const FileRemovalSeams &seams = FileRemovalSeams(),
                                         const std::function<bool()> &claim = {});

// A path as a message shows it: native separators, unsafe characters shown
// as in every name (see shown_name.h), and a path too long to read shortened
// in the middle, keeping its start and its last names.
QString path_for_message(const QString &path);

// Why the folder was not removed (wholly), in the language of `t`, with what
// went and what stayed; empty when it was removed or was already gone. The
// folder is removed only once the file it held was deleted: the words say
// that the file went, whatever became of the rest.
QString folder_removal_problem(const FolderRemovalResult &result, const Translator &t);
