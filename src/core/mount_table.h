#pragma once
// Which file system a path or an open file is on, from the kernel's own
// table of mounts: reading it asks no file system anything, so it never
// waits on a share that stopped answering.
//
// Work that may wait on a share is shared out by file system, so that a
// share that stops answering holds only its own places. A path's text
// names a file system only up to its first link: `~/Videos -> /mnt/nas`
// leads onto the share though its text is under the home folder. So a
// job that holds a place follows the path's links itself, on its own
// thread, and moves to the file system they lead to (path_leads_to).
#include <QString>

namespace mount_table {

// The mount point whose tree holds `path` (made absolute and clean, read
// as text only, links not followed); "/" where no other does, "" where the
// table cannot be read.
QString mount_point_of(const QString &path);

// The mount point of the open file `fd` (from /proc/self/fdinfo: the open
// file is not asked); "" where unknown.
QString mount_point_of_descriptor(int fd);

// Where `path` leads as long as its links stay on `file_system`: follows
// them one part at a time, asking only `file_system` and the folders above
// its mount. Returns the path as followed so far once it leaves
// `file_system` (the mount of its next part differs); an empty string when
// it does not leave it (it stays, ends, or a part cannot be read). Parts on
// a network or FUSE share are not asked (each lookup there may wait): the
// path is taken to stay there. Can wait on `file_system`: for a thread that
// holds one of its places, never the window's.
QString path_leads_to(const QString &path, const QString &file_system);

} // namespace mount_table
