#pragma once
// Folders the program must never delete on the user's behalf, whatever a
// dialog box says: a file-system root, the user's home folder or any folder
// that holds it, and the standard user folders (desktop, documents, downloads,
// music, pictures, videos) or any folder that holds one of them.
#include <QString>

// True when `folder` is such a folder. A relative path (and the empty text)
// is resolved against the current folder first, so the folder of "movie.mkv"
// is judged as the current folder it really is. Symbolic links are followed
// where the folder exists. Case-insensitive on Windows.
bool is_protected_folder(const QString &folder);
