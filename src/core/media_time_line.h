#pragma once
// A file's own time line, and how the media back end's counts map to it.
//
// The time the user sees, a saved place, a seek's target and the frame
// judged at a place are all the file's own time. The back end counts most
// files the same way, but not all:
// - An MPEG transport stream's time is counted by the back end from the
//   first reading of its clock, which the muxer puts ahead of the pictures
//   (0.7 s and more as ffmpeg writes them); the file's own time, as other
//   players count it, starts at its first picture. The back end's positions
//   run that far ahead of the file's places (`shift_us`).
// - The back end's first guess at a length can be short: a fragmented
//   MP4's is where its last fragment starts, a transport stream's is
//   counted from its clock. The container's own length (`length_us`) is
//   read with the file; the longer of the two is the file's.
// - A fragmented MP4 cut off (a recording ended by a crash or a full disk)
//   lists in its last fragment's table samples its data no longer holds:
//   the container and the back end count its length from that table. Its
//   data ends earlier (`data_end_us`), and so does its length.
// - A Matroska file's positions count from its first timestamp, but the
//   back end's length counts from the time 0 of its timestamps (its
//   header's length, or where its last cluster starts): a file whose
//   timestamps start 10 s in reads 10 s longer than it plays
//   (`length_excess_us`). Where its header gives no length, the frames of
//   its last cluster play past where that cluster starts (its data's end is
//   `length_us`); a file cut short keeps the length its header gave the
//   whole file (its data's end is `data_end_us`). Both are read from the
//   file's tail (core/matroska_length.h).
// - A seek at or past the end goes to the last picture (`last_picture_ms`).
//   Most demuxers send the frame a seek's place lies in; the back end's
//   ASF (Windows Media) demuxer sends nothing that starts before the place,
//   and ends the file without a picture when sent past the start of its
//   last: that start is read from an ASF file (`last_picture_us`).
// The player's position and length are handed through here wherever they
// cross between the back end and the window (ui/player/threaded_player.h).
#include <QtGlobal>

#include <optional>

struct AVFormatContext;
struct AVStream;

struct MediaTimeLine {
    // The back end's position minus the file's place (µs); 0 where they agree.
    qint64 shift_us = 0;
    // The file's length as its container tells it (µs); 0 when it does not.
    qint64 length_us = 0;
    // How far the back end's length runs past the file's (µs): the time of
    // a Matroska file's first timestamp; 0 where they agree.
    qint64 length_excess_us = 0;
    // Where the file's data ends (µs), for a file whose tables or header
    // give a length past it: its length, whatever the back end or the
    // container count from those; 0 for a whole file.
    qint64 data_end_us = 0;
    // Where the file's last picture ends (µs), where its sound runs on past
    // it; 0 when not known.
    qint64 picture_end_us = 0;
    // Where the file's last picture starts (µs, the file's place), where
    // the back end needs it told; none otherwise.
    std::optional<qint64> last_picture_us;

    // The file's place (ms) at the back end's position `back_end_ms`.
    qint64 place_ms(qint64 back_end_ms) const;
    // The back end's position (ms) of the file's place `place_ms`.
    qint64 back_end_ms(qint64 place_ms) const;
    // The file's length (ms) where the back end says `back_end_ms`: 0 while
    // the back end knows none (it is still loading the file).
    qint64 length_ms(qint64 back_end_ms) const;
    // The place (ms) a seek at or past the end of the file, `length_ms`
    // long, goes to: the back end sent to the very end of a file shows no
    // picture there, nor past where its pictures end. It shows the last.
    // A Windows Media file's last picture starts where `last_picture_us` says.
    qint64 last_picture_ms(qint64 length_ms) const;

    bool operator==(const MediaTimeLine &other) const
    {
        return shift_us == other.shift_us && length_us == other.length_us
               && length_excess_us == other.length_excess_us && data_end_us == other.data_end_us
               && picture_end_us == other.picture_end_us
               && last_picture_us == other.last_picture_us;
    }
    bool operator!=(const MediaTimeLine &other) const { return !(*this == other); }
};

namespace media_time_line {
// The largest shift a transport stream is taken to have: its clock may run
// at most a second ahead of a picture's decoding, and a picture is shown a
// little after. A file claiming more keeps the back end's count.
inline constexpr qint64 kMostShiftUs = 1500000;
// The most reading a file's time line reads through libavformat (its
// streams looked into, a seek and the packets of its end), and the most
// entries libavformat's index of it grows by meanwhile (an ASF file's index
// is read whole for a seek): the container's check stops its reads there.
inline constexpr qint64 kMostReadBytes = qint64(64) << 20;
inline constexpr qint64 kMostIndexEntries = qint64(1) << 20;
} // namespace media_time_line

// Whether libavformat read `context` as the format `name` (a part of its
// name: "mov,mp4", "matroska", "mpegts").
bool format_is(const AVFormatContext *context, const char *name);
// The picture the back end plays: the first video stream that is not a
// still (an MP4's or Matroska file's cover art is a video stream too);
// none for a file without one.
const AVStream *main_video_stream(const AVFormatContext *context);

// Reads the time line of the file `fd` that libavformat opened as
// `context`. A transport stream's first timestamps show only in its packets:
// they are looked into, unless `looked_into` says they were already, and
// `looked_into` says so afterwards; so is a Matroska file's first
// timestamp. A Matroska file's tail is read for where its data ends. What
// needs the whole rest of the data is not told when a read through
// `context` fails (its bounds reached).
// Blocks on the disk: never call it on the window's thread.
MediaTimeLine read_media_time_line(AVFormatContext *context, int fd, bool &looked_into);
