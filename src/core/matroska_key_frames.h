#pragma once
// The key frames of a Matroska or WebM file that has no index of them, read
// from its clusters.
//
// A file written where its end could not be revisited has no cues: a
// recording cut off by a crash or a full disk, what a browser's recorder
// writes, anything written to a pipe. The media back end's demuxer then
// looks for the cluster whose time lies at or before a seek's place and
// starts there. It takes a cluster for one that starts with a key frame when
// its first block is a key frame of any track, and a sound block always is;
// so in such files, whose clusters are cut by time and size as well as at
// key frames, it mostly starts in the middle of a group of pictures. Every
// picture up to the next key frame is then decoded from missing references
// (H.264: a grey picture or a smear), or dropped (VP8, VP9: the picture shows
// the next key frame, seconds after the place).
//
// The reader here finds the last key frame of the picture at or before a
// place, as the demuxer would from an index: it bisects the file for the
// clusters around the place (by their ID and header), walks their blocks'
// headers only, and goes further back while no key frame turns up. It reads
// with pread, a bounded number of bytes a look-up, and never the whole file:
// a look-up that would go past its bounds gives up. Safe on any bytes. A
// file whose clusters cannot be found (damaged, or preallocated and left
// empty) is searched once, not at every seek, until it changes.
#include <QtGlobal>

#include <memory>
#include <optional>
#include <utility>

struct MatroskaLayout;

struct MatroskaKeyFrame {
    qint64 time_ns = 0;          // the key frame's own timestamp
    qint64 cluster_time_ns = 0;  // the timestamp of the cluster it lies in
};

class MatroskaKeyFrames {
public:
    // Reads `fd` (not taken: the caller keeps it open while this is used)
    // with pread only. Blocks on the disk: never on the window's thread.
    explicit MatroskaKeyFrames(int fd);
    ~MatroskaKeyFrames();
    MatroskaKeyFrames(const MatroskaKeyFrames &) = delete;
    MatroskaKeyFrames &operator=(const MatroskaKeyFrames &) = delete;

    // Whether the file is Matroska or WebM with a picture and without cues:
    // only then do its seeks need the look-ups here. Its header is read the
    // first time, and once only.
    bool lacks_index();

    // The last key frame of the file's first picture track whose timestamp
    // lies at or before `target_ns` (the file's own timestamps, in ns).
    // Nothing when the file lacks no index, holds none within the bounds,
    // or cannot be read.
    std::optional<MatroskaKeyFrame> key_frame_at_or_before(qint64 target_ns);

    // How many bytes the look-ups have read in all, for the tests.
    qint64 bytes_read() const { return _bytes_read; }

    // The bounds of one look-up: the bytes it reads in all, and how far
    // before its place (ns) it looks for a key frame.
    static constexpr qint64 kMostBytesRead = qint64(64) << 20;
    static constexpr qint64 kMostLookBackNs = qint64(120) * 1000 * 1000 * 1000;

private:
    int _fd;
    std::unique_ptr<MatroskaLayout> _layout;  // once read
    // The file's size and change time when a look-up spent its bounds
    // searching for clusters in vain and found none: look-ups give up at
    // once while the file stays as it was.
    std::pair<qint64, qint64> _searched_in_vain{-1, 0};
    qint64 _bytes_read = 0;
};
