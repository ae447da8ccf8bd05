#pragma once
// Only regular files are read or replaced. A FIFO blocks the reader for good,
// a device can be endless or be destroyed by a rename over it: such paths are
// refused before anything opens them.
#include <QByteArray>
#include <QString>

enum class PathKind {
    Missing,      // nothing there (not even a link)
    Regular,      // a regular file, or a link that ends at one
    Directory,    // a folder, or a link that ends at one
    Other,        // FIFO, device, socket, a dangling or looping link
};

// What the path names, following links. Never opens the path.
PathKind path_kind(const QString &path);

// True when the path names a regular file (through links): the only kind of
// media path handed to the back end.
bool is_regular_file(const QString &path);

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Error };

// Reads a regular file whole, at most `max_bytes` of it. Never blocks on a
// FIFO or reads from a device: those give NotRegular.
ReadStatus read_regular_file(const QString &path, qint64 max_bytes, QByteArray &out);

// Says on stderr that a media path was refused because it names no regular
// file (a FIFO, a device, a socket).
void report_not_media(const QString &path);
