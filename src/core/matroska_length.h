#pragma once
// How long a Matroska or WebM file is by what its data holds.
//
// The back end takes a Matroska file's length from its header; where the
// header gives none (a file written to a pipe: a browser's recorder, a live
// stream), from where its last cluster starts, so the last second or so of
// picture and sound plays past the length. A file cut short (a download or
// a copy that stopped, a recording whose device lost power) keeps the
// length its header gave the whole file, which never plays.
//
// The reader here finds where the file's data ends: where its last whole
// frame of picture or sound ends, from the blocks of its last clusters (a
// block's time and duration, or its track's frame length, or the step
// between its track's frames). It reads only the file's tail, at most
// kMostTailBytes, and only of a file whose header gives no length or that
// does not hold all of its segment: a whole file keeps its header's length.
// Safe on any bytes.
#include <QtGlobal>

struct MatroskaLength {
    // The length the header gives (ns, counted from the time 0 of the
    // file's timestamps); -1 for none.
    qint64 header_ns = -1;
    // Whether the file holds all of its segment, whose size is given: a file
    // cut short does not, nor one written where its size could not be.
    bool whole = false;
    // Where the last whole frame of picture or sound ends (ns, the file's
    // timestamps), and the last picture; -1 when the data was not read, or
    // holds none within the bounds.
    qint64 data_end_ns = -1;
    qint64 picture_end_ns = -1;
};

namespace matroska_length {
// The most of a file's tail read: its last clusters start within it (a
// cluster written to a file that can be revisited holds up to 5 MB, and
// the frame that fills it).
inline constexpr qint64 kMostTailBytes = qint64(8) << 20;
} // namespace matroska_length

// Reads the Matroska or WebM file `fd` with pread only, leaving its offset
// as it is. Blocks on the disk: never on the window's thread.
MatroskaLength read_matroska_length(int fd);
