#pragma once
// Removing the folder of a watched file, on the user's request, without ever
// reaching past it: nothing on another file system mounted inside it (a USB
// stick, a network share, a bind mount) and nothing a link inside it points
// to is touched, and the folder removed is the one the user was shown.
#include "core/translations.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// Which folder a path leads to (links followed): its device and inode, taken
// when the deletion is offered and compared again when it is carried out.
struct FolderIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false;

    bool operator==(const FolderIdentity &other) const
    {
        return valid == other.valid && device == other.device && inode == other.inode;
    }
    bool operator!=(const FolderIdentity &other) const { return !(*this == other); }
};

// The identity of the folder `folder` leads to now; not valid when there is
// no folder there.
FolderIdentity folder_identity(const QString &folder);

enum class FolderRemovalOutcome {
    Removed,          // the folder and everything in it are gone
    Missing,          // there was no folder to remove
    Protected,        // a protected folder, or one that holds one (protected_folders.h)
    Changed,          // the folder, or an entry in it while it was removed, was replaced
    OtherFileSystem,  // an entry below lies on another device or is a mount point
    Failed,           // the file system refused an entry
};

struct FolderRemovalResult {
    FolderRemovalOutcome outcome = FolderRemovalOutcome::Removed;
    QString entry;    // the entry that made the removal stop, when it stopped
    QString error;    // the file system's own reason, for Failed
    int removed = 0;  // entries below the folder removed before it stopped
    int left = 0;     // entries below the folder still there when it stopped
};

// Points where tests look in on a removal, or stand in for what they cannot
// arrange for real.
struct FolderRemovalSeams {
    // The device an entry is taken to lie on, given its path and the device
    // the system reports (tests use it to stand in for a second device).
    std::function<quint64(const QString &path, quint64 device)> device_of;
    // Once the whole tree was examined, before the first entry goes.
    std::function<void()> examined;
    // After each entry below the folder is removed, with its path.
    std::function<void(const QString &path)> removed;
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
// entry) refuses the whole removal. Links inside are removed as links. When
// an entry fails during the removal itself, the removal stops and the result
// counts what went and what stayed.
FolderRemovalResult remove_folder_tree(const QString &folder, const FolderIdentity &offered = FolderIdentity(),
                                       const FolderRemovalSeams &seams = FolderRemovalSeams());

enum class FileRemovalOutcome {
    Removed,  // the file (a link as itself) is gone
    Changed,  // its folder is no longer the folder offered
    Failed,   // the file system refused
};

// Deletes the file `path` from the folder that holds it, which must still be
// `offered` when that is valid. The folder is opened once, checked, and the
// file removed from the open folder, so a folder swapped after the check
// cannot send the deletion to a file of the same name elsewhere. `error`
// gets the file system's reason for Failed.
FileRemovalOutcome remove_file_in_folder(const QString &path, const FolderIdentity &offered, QString *error);

// Why the folder was not removed (wholly), in the language of `t`, with what
// went and what stayed; empty when it was removed or was already gone.
QString folder_removal_problem(const FolderRemovalResult &result, const Translator &t);
