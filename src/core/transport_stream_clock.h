#pragma once
// The first reading of an MPEG transport stream's clock, read from the
// file's packets. The media back end's transport stream demuxer counts a
// file's time from that reading (the first program clock reference carried
// on the program's clock stream), while other players, and the file's own
// time, count from its first picture: the two differ by how far the muxer
// put the clock ahead of the pictures (0.7 s and more as ffmpeg writes).
// libavformat does not tell the clock's readings; this reads them itself.
#include <QtGlobal>

#include <optional>

// The program clock reference's cycle: a 33-bit count of 90 kHz, each step
// of which is 300 steps of 27 MHz.
inline constexpr qint64 kClockBaseCycle = qint64(1) << 33;

// The first clock reference carried on `pid` within the file's first
// kReadBytes, in 27 MHz steps (base * 300 + extension); nothing when there
// is none, or the data is not a transport stream of 188-, 192- or 204-byte
// packets. `fd` is read with pread only.
std::optional<qint64> first_clock_reading(int fd, int pid);

namespace transport_stream_clock {
// How much of the file is looked through for the first reading: a stream
// carries one every tenth of a second at most, a few kilobytes apart.
inline constexpr qint64 kReadBytes = 4 * 1024 * 1024;
// The same, from packets in memory (for the tests).
std::optional<qint64> first_reading_in(const unsigned char *data, qint64 size, int pid);
} // namespace transport_stream_clock
