#pragma once
// The fragments of a fragmented MP4 file, read from their own tables.
//
// A file written where its start could not be revisited (a screen or camera
// recorder, a stream saved as it came) holds no table of its samples up
// front: each fragment (moof) lists its own samples, with their times, sizes
// and which of them are key frames, and the data (mdat) after it holds them.
// Recorders that write a fragment every second cut them wherever the group
// of pictures stands, so most fragments begin in the middle of one.
//
// Key frames: the back end's demuxer starts a seek at the fragment that the
// file's index of fragments (mfra, which ffmpeg writes listing every
// fragment, key frame or not) names at or before the place, and decodes
// from its first picture as if it were a key frame: paused, the picture is a
// grey smear decoded from missing references; playing, nothing shows until
// the next key frame. key_frame_at_or_before finds the key frame the seek
// has to start from instead, from the fragments' sample flags.
//
// Length: a recording cut off by a crash or a full disk ends in a fragment
// whose table lists samples its data no longer holds, and the back end
// counts its length from that table. It plays the file's streams together,
// each sample in its turn, up to the first sample it cannot read: that is
// where the file's data ends, and its length (mp4_cut_data_end_us).
//
// Both read with pread, a bounded number of bytes and boxes a look-up, and
// are safe on any bytes: a look-up that would go past its bounds gives up.
#include <QtGlobal>

#include <memory>
#include <optional>

struct Mp4FragmentIndex;

class Mp4Fragments {
public:
    // Reads `fd` (not taken: the caller keeps it open while this is used)
    // with pread only. Blocks on the disk: never on the window's thread.
    explicit Mp4Fragments(int fd);
    ~Mp4Fragments();
    Mp4Fragments(const Mp4Fragments &) = delete;
    Mp4Fragments &operator=(const Mp4Fragments &) = delete;

    // The time (ns, the picture track's own presentation time) of the last
    // key frame of the file's first picture track at or before `target_ns`,
    // when it lies in a fragment before the one that holds the place: the
    // demuxer's own seek starts in that fragment, which then begins in the
    // middle of a group of pictures. Nothing when the fragment of the place
    // holds a key frame at or before it (the demuxer finds that one itself),
    // when the file is not fragmented, holds no such key frame within the
    // bounds, or cannot be read. What is read of the file is kept for the
    // next look-up: a file that grows is read on from where this stopped.
    std::optional<qint64> key_frame_at_or_before(qint64 target_ns);

    // The bounds of one look-up: the bytes it reads in all, and how far
    // before its place (ns) it looks for a key frame.
    static constexpr qint64 kMostBytesRead = qint64(64) << 20;
    static constexpr qint64 kMostLookBackNs = qint64(120) * 1000 * 1000 * 1000;

private:
    int _fd;
    std::unique_ptr<Mp4FragmentIndex> _index;  // once its movie box is read
};

// Where the data of the fragmented MP4 file `fd` ends (µs, on its tracks'
// own time), when its fragments list samples the file does not hold (a file
// cut off): the earliest decode time of a picture or sound sample whose
// data lies past the file's end, which is also the end of the whole samples
// before it. Nothing for a whole file, one that is not fragmented, or one
// that cannot be read within the bounds. Reads with pread only; blocks on
// the disk: never on the window's thread.
std::optional<qint64> mp4_cut_data_end_us(int fd);
