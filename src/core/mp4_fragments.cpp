// Reading the fragments of a fragmented MP4 file (see mp4_fragments.h).
// Everything read is checked against the bounds of the box that holds it,
// and a look-up reads a bounded number of bytes, boxes and samples.
#include "core/mp4_fragments.h"

#include "core/mp4_boxes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// What the file's movie box says that reading its fragments needs, and the
// fragments of its picture track read so far.
struct Mp4FragmentIndex {
    struct Track {
        std::uint32_t id = 0;
        std::uint32_t timescale = 0;
        bool video = false;
        bool sound = false;
        // The movie's defaults for the samples of its fragments (trex).
        std::uint32_t default_duration = 0;
        std::uint32_t default_size = 0;
        std::uint32_t default_flags = 0;
    };
    // A fragment that holds pictures: where its moof starts, and the decode
    // times (ticks of the picture track) of its first picture and of the
    // end of its last.
    struct Fragment {
        std::int64_t moof_at = 0;
        std::int64_t first_dts = 0;
        std::int64_t end_dts = 0;
    };

    bool fragmented = false;  // the movie box says its samples lie in fragments (mvex)
    std::vector<Track> tracks;
    int video = -1;  // the first picture track, in `tracks`
    // Where the top-level box after those read so far starts, and the
    // picture track's decode time there.
    std::int64_t scan_at = 0;
    std::int64_t next_video_dts = 0;
    std::vector<Fragment> fragments;
};

Mp4Fragments::Mp4Fragments(int fd) : _fd(fd) {}

Mp4Fragments::~Mp4Fragments() = default;

#ifdef Q_OS_UNIX
namespace {

using mp4::be32;
using mp4::be64;
using mp4::Box;
using mp4::BoxReader;
using mp4::for_each_box;
using mp4::is;
using Track = Mp4FragmentIndex::Track;
using Fragment = Mp4FragmentIndex::Fragment;

// Counts no real file comes near: a damaged or hostile one cannot make a
// look-up long, nor its memory large. A real fragment holds a few boxes and
// a page of tables; a recording of days in fragments of a second is indexed
// within kMostFragments.
constexpr BoxReader::Bounds kLookUpBounds{Mp4Fragments::kMostBytesRead, 1 << 20};
constexpr std::int64_t kMostSamples = std::int64_t(1) << 24;
constexpr std::uint32_t kMostSamplesPerRun = 1 << 20;
constexpr std::size_t kMostFragments = std::size_t(1) << 18;
constexpr std::size_t kMostTracks = 64;
// Times (ticks) and offsets (bytes) past this are damage: no sum of them
// can then leave 64 bits.
constexpr std::int64_t kMostValue = std::int64_t(1) << 62;

// Sample flags: a sample that is no sync sample (ISO/IEC 14496-12).
constexpr std::uint32_t kNonSync = 0x10000;

struct Sample {
    int track = -1;  // in the index's tracks
    std::int64_t dts = 0;
    std::int64_t pts = 0;
    std::int64_t end = 0;       // dts + duration
    std::int64_t data_end = 0;  // where its bytes end in the file
    bool sync = false;
};

// A fragment of one track (traf) as its header (tfhd, tfdt) sets it up,
// and as its runs move it on.
struct TrackFragment {
    int track = -1;         // in the index's tracks; -1 for one the movie does not list
    std::int64_t base = 0;  // where the offsets of its runs count from
    std::int64_t data_at = 0;  // where the next run's data starts, when that run does not say
    std::int64_t dts = 0;      // the decode time of its next sample
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};

qint64 file_size(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
}

// A time in ns as ticks of `timescale`, rounded up as the back end's
// demuxer rounds a seek's place (a place at a sample's time is at it).
std::int64_t ticks_of(qint64 ns, std::uint32_t timescale)
{
    constexpr std::int64_t kSecond = 1000000000;
    const std::int64_t seconds = ns / kSecond;
    if (seconds >= kMostValue / timescale)
        return kMostValue;
    return seconds * timescale + (ns % kSecond * timescale + kSecond - 1) / kSecond;
}

// Ticks of `timescale` in `unit`s a second, rounded down as the back end's
// demuxer rounds its samples' times.
qint64 time_of(std::int64_t ticks, std::uint32_t timescale, std::int64_t unit)
{
    const std::int64_t whole = ticks / timescale;
    if (whole >= std::numeric_limits<qint64>::max() / unit)
        return std::numeric_limits<qint64>::max();
    return whole * unit + ticks % timescale * unit / timescale;
}

// A full box's field of `bytes` bytes at `*at` (past the box's version and
// flags), if the box holds it; moves `*at` past it.
bool field(BoxReader &reader, const Box &box, std::int64_t &at, unsigned char *into, int bytes)
{
    if (box.end - at < bytes || !reader.read(at, into, std::size_t(bytes)))
        return false;
    at += bytes;
    return true;
}

std::uint32_t timescale_of(BoxReader &reader, const Box &mdhd)
{
    unsigned char version = 0;
    std::int64_t at = mdhd.body;
    if (!field(reader, mdhd, at, &version, 1))
        return 0;
    // Version 1 has 64-bit creation and modification times before it.
    at = mdhd.body + (version == 1 ? 20 : 12);
    unsigned char value[4];
    return field(reader, mdhd, at, value, 4) ? be32(value) : 0;
}

Track read_track(BoxReader &reader, const Box &trak)
{
    Track track;
    for_each_box(reader, trak.body, trak.end, [&](const Box &box) {
        if (is(box, "tkhd")) {
            unsigned char version = 0;
            std::int64_t at = box.body;
            unsigned char id[4];
            if (field(reader, box, at, &version, 1)) {
                at = box.body + (version == 1 ? 20 : 12);
                if (field(reader, box, at, id, 4))
                    track.id = be32(id);
            }
        } else if (is(box, "mdia")) {
            for_each_box(reader, box.body, box.end, [&](const Box &inner) {
                if (is(inner, "mdhd")) {
                    track.timescale = timescale_of(reader, inner);
                } else if (is(inner, "hdlr")) {
                    unsigned char type[4];
                    std::int64_t at = inner.body + 8;
                    if (field(reader, inner, at, type, 4)) {
                        track.video = std::memcmp(type, "vide", 4) == 0;
                        track.sound = std::memcmp(type, "soun", 4) == 0;
                    }
                }
                return true;
            });
        }
        return true;
    });
    return track;
}

// The movie box: its tracks, and whether its samples lie in fragments.
// False when no movie box could be read.
bool read_movie(BoxReader &reader, std::int64_t size, Mp4FragmentIndex &index)
{
    Box moov;
    bool found = false;
    for_each_box(reader, 0, size, [&](const Box &box) {
        if (!is(box, "moov"))
            return true;
        moov = box;
        found = true;
        return false;
    });
    if (!found)
        return false;
    bool extends = false;
    std::vector<Track> defaults;  // as the trex boxes give them, by track id
    for_each_box(reader, moov.body, moov.end, [&](const Box &box) {
        if (is(box, "trak") && index.tracks.size() < kMostTracks) {
            index.tracks.push_back(read_track(reader, box));
        } else if (is(box, "mvex")) {
            extends = true;
            for_each_box(reader, box.body, box.end, [&](const Box &inner) {
                unsigned char trex[24];
                std::int64_t at = inner.body;
                if (is(inner, "trex") && defaults.size() < kMostTracks && field(reader, inner, at, trex, 24)) {
                    Track given;
                    given.id = be32(trex + 4);
                    given.default_duration = be32(trex + 12);
                    given.default_size = be32(trex + 16);
                    given.default_flags = be32(trex + 20);
                    defaults.push_back(given);
                }
                return true;
            });
        }
        return true;
    });
    // What a file leaves unsaid counts as 0.
    for (Track &track : index.tracks)
        for (const Track &given : defaults)
            if (given.id == track.id) {
                track.default_duration = given.default_duration;
                track.default_size = given.default_size;
                track.default_flags = given.default_flags;
            }
    for (std::size_t i = 0; i < index.tracks.size(); ++i)
        if (index.video < 0 && index.tracks[i].video && index.tracks[i].id != 0 && index.tracks[i].timescale != 0)
            index.video = int(i);
    index.fragmented = extends && !reader.spent();
    index.scan_at = moov.end;
    return true;
}

// Sets `fragment` up from a track fragment's header (tfhd). The data of a
// fragment of one track follows that of the one before it in the moof,
// unless the header says where it counts from.
bool read_header(BoxReader &reader, const Box &tfhd, const Mp4FragmentIndex &index, std::int64_t moof_at,
                 std::int64_t previous_end, const std::vector<std::int64_t> &next_dts, TrackFragment &fragment)
{
    unsigned char value[8];
    std::int64_t at = tfhd.body;
    if (!field(reader, tfhd, at, value, 8))
        return false;
    const std::uint32_t flags = be32(value) & 0xFFFFFF;
    const std::uint32_t id = be32(value + 4);
    fragment = TrackFragment();
    for (std::size_t i = 0; i < index.tracks.size(); ++i)
        if (index.tracks[i].id == id) {
            const Track &track = index.tracks[i];
            fragment.track = int(i);
            fragment.dts = next_dts[i];
            fragment.duration = track.default_duration;
            fragment.size = track.default_size;
            fragment.flags = track.default_flags;
            break;
        }
    if (flags & 0x000001) {  // base data offset
        if (!field(reader, tfhd, at, value, 8) || be64(value) > std::uint64_t(kMostValue))
            return false;
        fragment.base = std::int64_t(be64(value));
    } else {
        // Default base is moof (0x020000), and the first's is anyway.
        fragment.base = (flags & 0x020000) ? moof_at : previous_end;
    }
    if ((flags & 0x000002) && !field(reader, tfhd, at, value, 4))  // sample description index
        return false;
    if (flags & 0x000008) {
        if (!field(reader, tfhd, at, value, 4))
            return false;
        fragment.duration = be32(value);
    }
    if (flags & 0x000010) {
        if (!field(reader, tfhd, at, value, 4))
            return false;
        fragment.size = be32(value);
    }
    if (flags & 0x000020) {
        if (!field(reader, tfhd, at, value, 4))
            return false;
        fragment.flags = be32(value);
    }
    fragment.data_at = fragment.base;
    return true;
}

// The decode time of a track fragment's first sample (tfdt).
bool read_decode_time(BoxReader &reader, const Box &tfdt, TrackFragment &fragment)
{
    unsigned char value[8];
    std::int64_t at = tfdt.body;
    if (!field(reader, tfdt, at, value, 4))
        return false;
    const bool wide = value[0] == 1;
    if (!field(reader, tfdt, at, value, wide ? 8 : 4))
        return false;
    const std::uint64_t time = wide ? be64(value) : be32(value);
    if (time > std::uint64_t(kMostValue))
        return false;
    fragment.dts = std::int64_t(time);
    return true;
}

// Calls `each` with every sample of a run (trun) of `fragment`'s track,
// and moves `fragment` on past them. Which samples are sync samples is
// read as the back end's demuxer reads it: a run that gives its first
// sample's flags gives the others the defaults.
template <typename F>
bool walk_run(BoxReader &reader, const Box &trun, TrackFragment &fragment, std::int64_t &samples_left, F &&each)
{
    unsigned char value[4];
    std::int64_t at = trun.body;
    if (!field(reader, trun, at, value, 4))
        return false;
    const std::uint32_t flags = be32(value) & 0xFFFFFF;
    if (!field(reader, trun, at, value, 4))
        return false;
    const std::uint32_t count = be32(value);
    std::int64_t data = fragment.data_at;
    if (flags & 0x000001) {  // data offset, from the fragment's base
        if (!field(reader, trun, at, value, 4))
            return false;
        data = fragment.base + std::int32_t(be32(value));
    }
    std::uint32_t first_flags = 0;
    const bool first_given = flags & 0x000004;
    if (first_given) {
        if (!field(reader, trun, at, value, 4))
            return false;
        first_flags = be32(value);
    }
    const bool durations = flags & 0x000100;
    const bool sizes = flags & 0x000200;
    const bool sample_flags = flags & 0x000400;
    const bool offsets = flags & 0x000800;
    const int entry_size = 4 * (int(durations) + int(sizes) + int(sample_flags) + int(offsets));
    // Entries the run's box does not hold, or so many samples of default
    // sizes that no fragment holds them, are damage.
    if (entry_size > 0 ? std::int64_t(count) * entry_size > trun.end - at : count > kMostSamplesPerRun)
        return false;
    if (data < 0 || data > kMostValue || std::int64_t(count) > samples_left)
        return false;
    samples_left -= count;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char entry[16];
        if (entry_size > 0 && !reader.read(at, entry, std::size_t(entry_size)))
            return false;
        at += entry_size;
        const unsigned char *next = entry;
        const auto take = [&next] {
            const std::uint32_t got = be32(next);
            next += 4;
            return got;
        };
        const std::uint32_t duration = durations ? take() : fragment.duration;
        const std::uint32_t size = sizes ? take() : fragment.size;
        std::uint32_t sflags = first_given ? (i == 0 ? first_flags : fragment.flags) : fragment.flags;
        if (sample_flags) {
            const std::uint32_t given = take();
            if (!first_given)
                sflags = given;
        }
        const std::int32_t offset = offsets ? std::int32_t(take()) : 0;
        Sample sample;
        sample.track = fragment.track;
        sample.dts = fragment.dts;
        sample.pts = fragment.dts + offset;
        sample.end = fragment.dts + duration;
        sample.data_end = data + size;
        sample.sync = !(sflags & kNonSync);
        if (fragment.track >= 0)
            each(sample);
        fragment.dts = sample.end;
        data = sample.data_end;
        if (fragment.dts > kMostValue || data > kMostValue)
            return false;
    }
    fragment.data_at = data;
    return true;
}

// Calls `each` with every sample that the fragment `moof` lists of a
// track the movie lists, in the file's order. `next_dts` holds each
// track's decode time after the fragment before, for a fragment that does
// not give its own, and is moved on. False when the fragment is damaged
// (the samples before the damage were given).
template <typename F>
bool walk_fragment(BoxReader &reader, const Box &moof, const Mp4FragmentIndex &index, std::vector<std::int64_t> &next_dts,
                   std::int64_t &samples_left, F &&each)
{
    std::int64_t previous_end = moof.at;
    bool whole = true;
    const bool walked = for_each_box(reader, moof.body, moof.end, [&](const Box &traf) {
        if (!is(traf, "traf"))
            return true;
        TrackFragment fragment;
        bool headed = false;
        const bool read = for_each_box(reader, traf.body, traf.end, [&](const Box &box) {
            if (is(box, "tfhd"))
                headed = read_header(reader, box, index, moof.at, previous_end, next_dts, fragment);
            else if (is(box, "tfdt") && headed)
                whole = read_decode_time(reader, box, fragment);
            else if (is(box, "trun"))
                whole = headed && walk_run(reader, box, fragment, samples_left, each);
            return whole;
        });
        whole = whole && read && headed;
        if (!whole)
            return false;
        previous_end = fragment.data_at;
        if (fragment.track >= 0)
            next_dts[std::size_t(fragment.track)] = fragment.dts;
        return true;
    });
    return walked && whole;
}

// Indexes the fragments from `index.scan_at` on, until one starts after
// `target` (ticks of the picture track), the file ends, or the bounds are
// reached. A box that cannot be read yet (a file still being written) is
// read again by the next look-up.
void extend(BoxReader &reader, std::int64_t size, Mp4FragmentIndex &index, std::int64_t target, std::int64_t &samples_left)
{
    std::vector<std::int64_t> next_dts(index.tracks.size(), 0);
    const std::size_t video = std::size_t(index.video);
    while (index.scan_at < size && index.fragments.size() < kMostFragments) {
        if (!index.fragments.empty() && index.fragments.back().first_dts > target)
            return;
        Box box;
        if (!reader.header_at(index.scan_at, size, box))
            return;
        if (is(box, "moof")) {
            if (box.end > size)
                return;
            next_dts[video] = index.next_video_dts;
            Fragment fragment;
            bool pictures = false;
            walk_fragment(reader, box, index, next_dts, samples_left, [&](const Sample &sample) {
                if (sample.track != index.video)
                    return;
                if (!pictures)
                    fragment.first_dts = sample.dts;
                pictures = true;
                fragment.end_dts = sample.end;
            });
            if (reader.spent())
                return;
            fragment.moof_at = box.at;
            index.next_video_dts = next_dts[video];
            // Fragments out of order are damage: the look-ups bisect the
            // fragments by their times.
            if (pictures && (index.fragments.empty() || fragment.first_dts >= index.fragments.back().first_dts))
                index.fragments.push_back(fragment);
        }
        index.scan_at = box.end;
    }
}

} // namespace

std::optional<qint64> Mp4Fragments::key_frame_at_or_before(qint64 target_ns)
{
    const qint64 size = file_size(_fd);
    if (target_ns < 0 || size < 0)
        return std::nullopt;
    BoxReader reader(_fd, kLookUpBounds);
    if (!_index) {
        auto index = std::make_unique<Mp4FragmentIndex>();
        read_movie(reader, size, *index);
        if (reader.spent())
            return std::nullopt;  // read again next time
        _index = std::move(index);
    }
    Mp4FragmentIndex &index = *_index;
    if (!index.fragmented || index.video < 0)
        return std::nullopt;
    const std::uint32_t timescale = index.tracks[std::size_t(index.video)].timescale;
    const std::int64_t target = ticks_of(target_ns, timescale);
    std::int64_t samples_left = kMostSamples;
    extend(reader, size, index, target, samples_left);

    // The fragment the place lies in: the last that starts at or before it.
    const std::vector<Fragment> &fragments = index.fragments;
    const auto after = std::upper_bound(fragments.begin(), fragments.end(), target,
                                        [](std::int64_t time, const Fragment &fragment) { return time < fragment.first_dts; });
    if (after == fragments.begin())
        return std::nullopt;
    const std::size_t holding = std::size_t(after - fragments.begin()) - 1;
    const std::int64_t look_back = ticks_of(kMostLookBackNs, timescale);
    std::vector<std::int64_t> next_dts(index.tracks.size(), 0);
    for (std::size_t i = holding + 1; i-- > 0;) {
        const Fragment &fragment = fragments[i];
        Box moof;
        if (target - fragment.end_dts > look_back || !reader.box_at(fragment.moof_at, size, moof))
            return std::nullopt;
        next_dts[std::size_t(index.video)] = fragment.first_dts;
        std::optional<std::int64_t> key;
        walk_fragment(reader, moof, index, next_dts, samples_left, [&](const Sample &sample) {
            if (sample.track == index.video && sample.sync && sample.pts >= 0 && sample.pts <= target
                && (!key || sample.pts > *key))
                key = sample.pts;
        });
        if (key) {
            if (i == holding)
                return std::nullopt;  // the demuxer starts from it by itself
            return time_of(*key, timescale, 1000000000);
        }
        if (reader.spent())
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<qint64> mp4_cut_data_end_us(int fd)
{
    const qint64 size = file_size(fd);
    if (size < 0)
        return std::nullopt;
    BoxReader reader(fd, kLookUpBounds);
    Mp4FragmentIndex index;
    if (!read_movie(reader, size, index) || !index.fragmented)
        return std::nullopt;
    std::vector<std::int64_t> next_dts(index.tracks.size(), 0);
    // The decode time of each track's first sample whose data the file
    // lacks, -1 while none.
    std::vector<std::int64_t> first_missing(index.tracks.size(), -1);
    std::int64_t samples_left = kMostSamples;
    Box box;
    for (std::int64_t at = index.scan_at; at < size && reader.header_at(at, size, box); at = box.end) {
        // A moof cut off lists nothing the back end reads.
        if (!is(box, "moof") || box.end > size)
            continue;
        walk_fragment(reader, box, index, next_dts, samples_left, [&](const Sample &sample) {
            const std::size_t track = std::size_t(sample.track);
            if ((index.tracks[track].video || index.tracks[track].sound) && sample.data_end > size
                && first_missing[track] < 0)
                first_missing[track] = sample.dts;
        });
    }
    if (reader.spent())
        return std::nullopt;
    // The back end plays the streams together, each sample in its turn, and
    // ends at the first one it cannot read.
    std::optional<qint64> end;
    for (std::size_t i = 0; i < index.tracks.size(); ++i)
        if (first_missing[i] >= 0 && index.tracks[i].timescale != 0)
            end = std::min(end.value_or(std::numeric_limits<qint64>::max()),
                           time_of(first_missing[i], index.tracks[i].timescale, 1000000));
    return end;
}
#else
std::optional<qint64> Mp4Fragments::key_frame_at_or_before(qint64)
{
    return std::nullopt;
}

std::optional<qint64> mp4_cut_data_end_us(int)
{
    return std::nullopt;
}
#endif
