#pragma once
// What the media back end was handed: the window opens a media file itself
// and gives the back end a name of that open file, not the file's own name.
#include <QFile>
#include <QString>
#include <QUrl>

#include <sys/stat.h>

namespace lumora_test {

// Whether `source` (a player's source URL) reads the file now at `path`:
// the same device and inode.
inline bool source_is_file(const QUrl &source, const QString &path)
{
    if (!source.isLocalFile())
        return false;
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(source.toLocalFile()).constData(), &a) != 0
        || ::stat(QFile::encodeName(path).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace lumora_test
