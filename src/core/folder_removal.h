#pragma once
// Removing the folder of a watched file, on the user's request, without ever
// reaching past it: nothing on another file system mounted inside it (a USB
// stick, a network share, a bind mount) and nothing a link inside it points
// to is touched, and the folder removed is the one the user was shown.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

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

// The device an entry lies on, the entry itself and not what a link names;
// nullopt when the entry cannot be examined.
using EntryDevice = std::function<std::optional<quint64>(const QString &path)>;
std::optional<quint64> entry_device(const QString &path);

enum class FolderRemovalOutcome {
    Removed,          // the folder and everything in it are gone
    Missing,          // there was no folder to remove
    Protected,        // a drive root, the home folder, a standard user folder (is_protected_folder)
    Changed,          // the path no longer leads to the folder that was offered
    OtherFileSystem,  // an entry below lies on another device or is a mount point
    Failed,           // the file system refused an entry; what went before is gone
};

struct FolderRemovalResult {
    FolderRemovalOutcome outcome = FolderRemovalOutcome::Removed;
    QString entry;  // the entry that made the removal stop, when it stopped
    QString error;  // the file system's own reason, for Failed
};

// Removes `folder` with everything in it. Before anything is removed the
// folder is resolved to the real folder it leads to (a folder reached through
// a link is judged and removed where it really is, and the link goes with
// it), checked against `offered` when that is valid, checked against the
// protected folders, and walked without following links: any entry on another
// device than the folder, or any mount point below it, refuses the whole
// removal. Links inside are removed as links, never followed. The first entry
// that cannot be removed ends the removal. `device_of` replaces entry_device
// (tests use it to stand in for a second device).
FolderRemovalResult remove_folder_tree(const QString &folder, const FolderIdentity &offered = FolderIdentity(),
                                       const EntryDevice &device_of = EntryDevice());
