#pragma once
// The platform half of remove_folder_tree: what both halves share, taken
// before the folder is opened, and the walk each platform does its own way.
#include "core/folder_removal.h"
#include "core/protected_folders.h"

struct TreeRemoval {
    QString written;                     // the folder as the user was shown it, absolute and clean
    QString real;                        // where it really is, links resolved
    bool written_is_link = false;        // the folder was reached through a link, which goes too
    FolderIdentity offered;              // checked against the opened folder when valid
    ProtectedFolders protected_folders;  // compared with every folder entered
    const FolderRemovalSeams &seams;
};

FolderRemovalResult remove_real_tree(const TreeRemoval &job);

#ifdef Q_OS_WIN
#include <windows.h>
// Volume serial number and file index of an entry; `follow` opens what a
// link or junction names, otherwise the entry itself.
bool windows_file_id(const QString &path, bool follow, BY_HANDLE_FILE_INFORMATION &info);
#endif
