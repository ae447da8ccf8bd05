#pragma once
// Only regular files are read or replaced. A FIFO blocks the reader for good,
// a device can be endless or be destroyed by a rename over it: such paths are
// refused before anything opens them.
#include <QByteArray>
#include <QString>
#include <QUrl>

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

// A media file held open for the back end. The name is opened once, without
// blocking and without following a link in its last part, and the open file
// is checked to be a regular file; the back end is then handed a name of
// that very open file, so what was checked is what is played, and a FIFO put
// in its place afterwards can neither block the back end's open nor be read.
// The file stays open until another is opened or the handle is closed.
class MediaFileHandle {
public:
    MediaFileHandle() = default;
    ~MediaFileHandle();
    MediaFileHandle(const MediaFileHandle &) = delete;
    MediaFileHandle &operator=(const MediaFileHandle &) = delete;

    // Lets go of the file held so far, then opens `path` (links in it are
    // resolved first). False, with nothing held, when it names no regular
    // file now.
    bool open(const QString &path);
    void close();
    bool is_open() const { return !_url.isEmpty(); }
    // A local-file URL that opens the held file (on Linux its
    // /proc/self/fd entry); empty when nothing is held.
    QUrl url() const { return _url; }

private:
    int _fd = -1;
    QUrl _url;
};
