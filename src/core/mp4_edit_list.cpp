// Reading an MP4 or MOV file's boxes (ISO base media file format) just far
// enough to find the first video track's edit list.
#include "core/mp4_edit_list.h"

#ifdef Q_OS_UNIX
#include "core/mp4_boxes.h"

#include <cstdint>
#include <cstring>
#include <sys/stat.h>

namespace {

using mp4::Box;
using mp4::BoxReader;
using mp4::for_each_box;
using mp4::is;

// Bounds that no real file comes near: a damaged or hostile one cannot make
// the walk long. A real file's walk visits a few boxes a track and reads a
// page or two a track; one made of millions of empty boxes is given up.
constexpr BoxReader::Bounds kBounds{std::int64_t(32) << 20, 1 << 16};
constexpr std::uint32_t kMaxEditsRead = 256;

// The timescale of a movie or media header (mvhd, mdhd), 0 if unreadable.
std::uint32_t timescale_of(BoxReader &reader, const Box &box)
{
    // Version 1 has 64-bit creation and modification times before it.
    unsigned char head[24];
    if (box.end - box.body < 16 || !reader.read(box.body, head, 1))
        return 0;
    const std::int64_t at = head[0] == 1 ? 20 : 12;
    if (box.end - box.body < at + 4 || !reader.read(box.body, head, size_t(at + 4)))
        return 0;
    return mp4::be32(head + at);
}

struct Track {
    bool video = false;
    std::uint32_t timescale = 0;
    bool has_edits = false;
    // From the edit list: the empty edits before the first that shows
    // media (in the movie's timescale), and that edit's start in the track.
    std::uint64_t empty_before = 0;
    std::int64_t media_start = 0;
    bool media_edit_found = false;
    // Empty edits whose lengths add up past 64 bits: a hostile file's,
    // whose sum would wrap round to a plausible offset.
    bool empty_edits_overflow = false;
};

void read_edit_list(BoxReader &reader, const Box &elst, Track &track)
{
    unsigned char head[8];
    if (elst.end - elst.body < 8 || !reader.read(elst.body, head, 8))
        return;
    const bool wide = head[0] == 1;
    const std::uint32_t count = mp4::be32(head + 4);
    const std::int64_t entry_size = wide ? 20 : 12;
    track.has_edits = true;
    std::int64_t at = elst.body + 8;
    for (std::uint32_t i = 0; i < count && i < kMaxEditsRead && at + entry_size <= elst.end; ++i, at += entry_size) {
        unsigned char entry[20];
        if (!reader.read(at, entry, size_t(entry_size)))
            return;
        const std::uint64_t duration = wide ? mp4::be64(entry) : mp4::be32(entry);
        const std::int64_t media_time =
            wide ? std::int64_t(mp4::be64(entry + 8)) : std::int64_t(std::int32_t(mp4::be32(entry + 4)));
        if (media_time < 0) {  // an empty edit: nothing shown for its time
            if (__builtin_add_overflow(track.empty_before, duration, &track.empty_before)) {
                track.empty_edits_overflow = true;
                return;
            }
            continue;
        }
        track.media_start = media_time;
        track.media_edit_found = true;
        return;
    }
}

Track read_track(BoxReader &reader, const Box &trak)
{
    Track track;
    for_each_box(reader, trak.body, trak.end, [&](const Box &box) {
        if (is(box, "edts")) {
            for_each_box(reader, box.body, box.end, [&](const Box &inner) {
                if (is(inner, "elst"))
                    read_edit_list(reader, inner, track);
                return true;
            });
        } else if (is(box, "mdia")) {
            for_each_box(reader, box.body, box.end, [&](const Box &inner) {
                if (is(inner, "mdhd")) {
                    track.timescale = timescale_of(reader, inner);
                } else if (is(inner, "hdlr")) {
                    unsigned char head[12];
                    track.video = inner.end - inner.body >= 12 && reader.read(inner.body, head, 12)
                                  && std::memcmp(head + 8, "vide", 4) == 0;
                }
                return true;
            });
        }
        return true;
    });
    return track;
}

} // namespace

std::optional<qint64> mp4_video_edit_offset_us(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    BoxReader reader(fd, kBounds);
    Box moov;
    bool moov_found = false;
    if (!for_each_box(reader, 0, std::int64_t(st.st_size), [&](const Box &box) {
            if (!is(box, "moov"))
                return true;
            moov = box;
            moov_found = true;
            return false;
        })
        || !moov_found)
        return std::nullopt;

    std::uint32_t movie_timescale = 0;
    std::optional<Track> video;
    for_each_box(reader, moov.body, moov.end, [&](const Box &box) {
        if (is(box, "mvhd")) {
            movie_timescale = timescale_of(reader, box);
        } else if (is(box, "trak") && !video) {
            Track track = read_track(reader, box);
            if (track.video)
                video = track;
        }
        return true;
    });
    if (reader.spent() || !video || video->timescale == 0 || video->empty_edits_overflow)
        return std::nullopt;
    if (!video->has_edits || !video->media_edit_found)
        return qint64(0);
    if (movie_timescale == 0)
        return std::nullopt;
    // In µs. A damaged file may name any time: beyond a billion seconds
    // the count is held there, so that no product leaves 64 bits.
    const auto to_us = [](std::uint64_t value, std::uint32_t scale) {
        constexpr std::uint64_t kMostSeconds = 1000000000;
        if (value / scale >= kMostSeconds)
            return qint64(kMostSeconds * 1000000);
        return qint64(value / scale * 1000000 + (value % scale) * 1000000 / scale);
    };
    return to_us(std::uint64_t(video->media_start), video->timescale) - to_us(video->empty_before, movie_timescale);
}
#else
std::optional<qint64> mp4_video_edit_offset_us(int)
{
    return std::nullopt;
}
#endif
