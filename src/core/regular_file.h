#pragma once
// Only regular files are read or replaced. A FIFO blocks the reader for good,
// a device can be endless or be destroyed by a rename over it: such paths are
// refused before anything opens them.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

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

// The file a read took its bytes from (Unix), as the system told of it on
// the very descriptor read, before the read.
struct ReadSource {
    int fd = -1;  // that descriptor, still open: the caller's to close
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 mtime_ns = -1;
};
// As above; when it gives Ok, `source` (if not null) gets the file read
// from. No descriptor is left open otherwise.
ReadStatus read_regular_file(const QString &path, qint64 max_bytes, QByteArray &out, ReadSource *source);

// Why a media path is not opened.
enum class Refusal {
    Missing,     // nothing there
    NotRegular,  // a FIFO, a device, a socket, a folder, a dangling link
    Unreadable,  // a file this user may not read
    TooLong,     // a name longer than the system takes (the whole path, or a part of it)
};

// Why `path` cannot be opened as media: the cause the last failed open of
// that very path met on this thread (MediaFileHandle::open), or else what
// the path names now. `error` gets the system's error number when known.
Refusal refusal_of(const QString &path, int *error = nullptr);

// Says on stderr why a media path was refused: it does not exist, it names
// no regular file, it cannot be read, or its name is too long.
void report_not_media(const QString &path);
void report_not_media(const QString &path, Refusal refusal, int error);

// A media path opened as MediaFileHandle::open does: the descriptor of a
// regular file (the caller's to close or adopt), or, with -1, why not and
// the system's error number when known. Safe on any thread. It can wait on
// the file's share (a network or FUSE share's open can wait on a read that
// never ends): never call it on the window's thread.
struct OpenedMediaFile {
    int fd = -1;          // -1 on systems without descriptors
    quint64 device = 0;   // the file system it is on, as the open read it
    QString name;         // the file's own name; empty when refused
    Refusal refusal = Refusal::NotRegular;
    int error = 0;
    bool opened() const { return !name.isEmpty(); }
};
OpenedMediaFile open_media_file(const QString &path);
// Lets go of an opened file's descriptor, if any: it is closed off this
// thread (core/file_closer.h), as a close can wait on the file's share.
void close_media_file(OpenedMediaFile &file);

// True when the system's decoding of a file name gives back the very bytes:
// a name that does not cannot be named again, and nothing could open it.
bool name_decodes(const QByteArray &native);

// Says on stderr that a name cannot be decoded, its other bytes shown as
// \xNN, and that it is not opened.
void report_undecodable_name(const QByteArray &native);

// A held media file as another owner gets it: a descriptor of its own
// (none on systems without them) and the URL that opens that very
// descriptor. The file stays open while any copy of `fd` lives, whatever
// the handle it came from does meanwhile, so a call carrying it to another
// thread can never open whatever took the handle's number since. Whichever
// thread lets go of the last copy, the close itself is made off it.
struct MediaSourceCopy {
    QUrl url;  // empty when nothing is held or the copy failed
    std::shared_ptr<const int> fd;  // closed when its last holder goes
    bool isEmpty() const { return url.isEmpty(); }
};

// A media file held open for the back end. The name is opened once, without
// blocking and without following a link in its last part, and the open file
// is checked to be a regular file; the back end is then handed a name of
// that very open file, so what was checked is what is played, and a FIFO put
// in its place afterwards can neither block the back end's open nor be read.
// The file stays open until another is opened or the handle is closed; the
// close is made off the caller's thread (core/file_closer.h): on a share
// that stops answering it waits for good.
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
    // Lets go of the file held so far and holds `file` (opened by
    // open_media_file, perhaps on another thread) instead. False, with
    // nothing held, when it is no open file.
    bool adopt(OpenedMediaFile file);
    void close();
    bool is_open() const { return !_url.isEmpty(); }
    // A local-file URL that opens the held file (on Linux its
    // /proc/self/fd entry); empty when nothing is held.
    QUrl url() const { return _url; }
    // The held file's descriptor (-1 when nothing is held or on a system
    // without descriptors).
    int descriptor() const { return _fd; }
    // A copy for another owner, such as the back end's thread (see
    // MediaSourceCopy); empty when nothing is held.
    MediaSourceCopy copy() const;

private:
    int _fd = -1;
    quint64 _device = 0;
    QUrl _url;
};
