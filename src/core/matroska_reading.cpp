// Reading a Matroska file's structure (see matroska_reading.h).
#include "core/matroska_reading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace matroska {

namespace {

// How many bits lead up to the first set one, plus one: an EBML number's
// length in bytes (9 for a zero byte).
int vint_length(unsigned char first)
{
    // The mark walks down from the top bit. 0x1A is 0001 1010, so three marks miss before 0x10
    // hits and the length is 4. For a zero byte the mark shifts out to 0 after eight misses,
    // giving 9, which the callers refuse as too long.
    int length = 1;
    for (unsigned char mark = 0x80; mark && !(first & mark); mark >>= 1)
        ++length;
    return length;
}

} // namespace

bool Bytes::get(qint64 at, unsigned char *into, int n)
{
    // The test subtracts `n` from the size instead of adding it to `at`, so a huge `at` taken from
    // damaged data cannot overflow.
    if (at < 0 || n <= 0 || n > kWindow || at > _size - n)
        return false;
    // Served from memory only when the whole range is kept. A range that straddles an edge of the
    // kept bytes goes through the window instead.
    if (at >= _kept_from && at + n <= _kept_end) {
        std::memcpy(into, kept_at(at), std::size_t(n));
        return true;
    }
    // The window is refilled to start at `at`, so a walk forward over small headers shares one
    // read, while a step back before the window costs a new one. The bound on reading is checked
    // only here: bytes already in memory are still served once it is spent.
    if (at < _window_at || at + n > _window_at + _window_length) {
        if (spent())
            return false;
        _window_at = at;
        _window_length = read_at(at, _window, int(std::min<qint64>(kWindow, _size - at)));
        // The file may give fewer bytes than its size promised. The window then holds just what
        // arrived, and later calls are checked against that shorter length.
        if (at + n > _window_at + _window_length)
            return false;
    }
    std::memcpy(into, _window + (at - _window_at), std::size_t(n));
    return true;
}

int Bytes::get_some(qint64 at, unsigned char *into, int n)
{
    if (at < 0 || at >= _size || n <= 0)
        return 0;
    // Stops where the kept bytes stop, even if the file goes on, so a count below `n` does not
    // mean the end of the file. This path and the direct read below both leave the window
    // untouched.
    if (at >= _kept_from && at < _kept_end) {
        const int kept = int(std::min<qint64>(n, _kept_end - at));
        std::memcpy(into, kept_at(at), std::size_t(kept));
        return kept;
    }
    if (spent())
        return 0;
    return read_at(at, into, int(std::min<qint64>(n, _size - at)));
}

void Bytes::keep_before(qint64 end, qint64 most)
{
    // Room above 0 marks that a range was already set. Changing it would break the offsets of
    // bytes kept so far, so a later call is ignored.
    if (_kept_room > 0)
        return;
    end = std::clamp<qint64>(end, 0, _size);
    _kept_room = std::max<qint64>(0, std::min(most, end));
    // From and end are equal at first: an empty range that keep_back_to grows towards the file's
    // start.
    _kept_end = end;
    _kept_from = end;
}

bool Bytes::keep_back_to(qint64 at)
{
    if (_kept_room == 0)
        return false;
    if (at >= _kept_from)
        return true;
    // Refuses to reach back further than the room allows: with an end of 1000 and room for 100,
    // nothing before 900 can be kept.
    if (at < _kept_end - _kept_room || spent())
        return false;
    if (!_kept)
        _kept.reset(new unsigned char[std::size_t(_kept_room)]);
    const int n = int(_kept_from - at);
    // The buffer fills from its back. With an end of 1000 and room for 100, byte 990 sits at index
    // 90 and byte 900 at index 0. Growing backwards therefore moves nothing, and pointers from
    // kept_at stay valid.
    unsigned char *into = _kept.get() + (_kept_room - (_kept_end - at));
    if (read_at(at, into, n) != n)
        return false;  // the file has shrunk
    // Moved only after the full read, so a failed one leaves the kept range as it was and its
    // partial bytes are not served.
    _kept_from = at;
    return true;
}

const unsigned char *Bytes::kept_at(qint64 at) const
{
    if (at < _kept_from || at >= _kept_end)
        return nullptr;
    return _kept.get() + (_kept_room - (_kept_end - at));
}

int Bytes::read_at(qint64 at, unsigned char *into, int n)
{
    int done = 0;
#ifdef Q_OS_UNIX
    // pread may return fewer bytes than asked for, or be interrupted by a signal, so it is
    // repeated until the range is full. A result of 0 (the end of the file) or another error ends
    // the loop with what was read.
    while (done < n) {
        const ssize_t got = ::pread(_fd, into + done, std::size_t(n - done), off_t(at + done));
        if (got > 0) {
            done += int(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
#else
    Q_UNUSED(at);
    Q_UNUSED(into);
#endif
    // A read that gets nothing still counts as one byte, so a file that keeps failing uses up the
    // bound in the end instead of being retried without limit.
    _read += std::max(done, 1);
    return done;
}

bool element_at(Bytes &bytes, qint64 at, qint64 limit, Element &element)
{
    // Twelve bytes hold the longest header accepted: an ID of up to 4 bytes and a size of up to 8.
    // Near the limit fewer are asked for, and a header that does not fit in them is refused. On
    // any failure `element` keeps its former contents.
    unsigned char head[12];
    const int available = int(std::min<qint64>(12, std::min(limit, bytes.size()) - at));
    if (available < 2 || !bytes.get(at, head, available))
        return false;
    const int id_length = vint_length(head[0]);
    if (id_length > 4 || id_length >= available)
        return false;
    // The ID keeps its length bits, to match the constants in the header. The size below drops
    // them.
    Id id = 0;
    for (int i = 0; i < id_length; ++i)
        id = id << 8 | head[i];
    const int size_length = vint_length(head[id_length]);
    if (size_length > 8 || id_length + size_length > available)
        return false;
    // Masks off the length mark. The bytes 0x40 0x05 have length 2 and mask 0x3F, which gives a
    // size of 5. A size whose value bits are all ones, such as the single byte 0xFF, means that no
    // size is given. For an 8-byte size the mask is 0, and the seven bytes that follow decide.
    const unsigned char value_bits = static_cast<unsigned char>(0xFF >> size_length);
    std::uint64_t size = head[id_length] & value_bits;
    bool all_ones = (head[id_length] & value_bits) == value_bits;
    for (int i = 1; i < size_length; ++i) {
        size = size << 8 | head[id_length + i];
        all_ones = all_ones && head[id_length + i] == 0xFF;
    }
    if (!all_ones && size > std::uint64_t(std::numeric_limits<qint64>::max() / 4))
        return false;
    element.id = id;
    element.at = at;
    element.body = at + id_length + size_length;
    element.unknown = all_ones;
    element.size = all_ones ? 0 : qint64(size);
    return element.body <= limit;
}

bool unsigned_value(Bytes &bytes, const Element &element, std::uint64_t &value)
{
    // `value` is written only once the body has been read, so on failure a caller's default
    // survives. read_layout relies on this for the tick length.
    if (element.unknown || element.size > 8)
        return false;
    unsigned char body[8];
    if (element.size > 0 && !bytes.get(element.body, body, int(element.size)))
        return false;
    value = 0;
    for (qint64 i = 0; i < element.size; ++i)
        value = value << 8 | body[i];
    return true;
}

// One byte 0xFF is read as 255; its top bit is set, so the upper 56 bits are filled with ones and
// the result is -1. A full 8-byte value needs no filling, and is kept out of it because shifting
// by 64 bits is undefined.
bool signed_value(Bytes &bytes, const Element &element, qint64 &value)
{
    std::uint64_t bits = 0;
    if (!unsigned_value(bytes, element, bits))
        return false;
    // The sign is the body's first bit: spread it over the bits not given.
    if (element.size > 0 && element.size < 8 && (bits >> (8 * element.size - 1)) & 1)
        bits |= ~std::uint64_t(0) << (8 * element.size);
    value = qint64(bits);
    return true;
}

bool outside_clusters(Id id)
{
    // Padding and checksums are not listed, since they may also lie inside a cluster.
    // cluster_found_at accepts those two separately.
    switch (id) {
    case kCluster:
    case kCues:
    case kTags:
    case kChapters:
    case kAttachments:
    case kSeekHead:
    case kInfo:
    case kTracks:
    case kSegment:
    case kEbml:
        return true;
    default:
        return false;
    }
}

qint64 to_ns(qint64 ticks, qint64 tick_ns)
{
    if (ticks <= 0)
        return 0;
    // Divides instead of multiplying, so the test itself cannot overflow. `tick_ns` must be at
    // least 1, which read_layout ensures for the value it stores.
    if (ticks > std::numeric_limits<qint64>::max() / tick_ns)
        return std::numeric_limits<qint64>::max();
    return ticks * tick_ns;
}

qint64 file_size(int fd)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
#else
    Q_UNUSED(fd);
    return -1;
#endif
}

namespace {

// The picture and sound tracks, and the first picture track's number (0
// when none).
void read_tracks(Bytes &bytes, const Element &tracks, MatroskaLayout &layout)
{
    // The bound counts the tracks kept, not the entries met: subtitles and other kinds do not use
    // it up.
    for_each_child(bytes, tracks, [&](const Element &entry) {
        if (entry.id != kTrackEntry || layout.tracks.size() >= kMostTracks)
            return;
        MatroskaTrack track;
        std::uint64_t default_duration = 0;
        for_each_child(bytes, entry, [&](const Element &field) {
            if (field.id == kTrackNumber)
                unsigned_value(bytes, field, track.number);
            else if (field.id == kTrackType)
                unsigned_value(bytes, field, track.type);
            else if (field.id == kDefaultDuration)
                unsigned_value(bytes, field, default_duration);
        });
        // Judged after all fields are read, because they may come in any order. Track number 0
        // stands for a number that was missing or unreadable.
        if (track.number == 0 || (track.type != kVideoTrackType && track.type != kSoundTrackType))
            return;
        // A frame of a minute or more is no frame a track is played in.
        if (default_duration < std::uint64_t(60) * 1000 * 1000 * 1000)
            track.default_duration_ns = qint64(default_duration);
        if (track.type == kVideoTrackType && !layout.video_track)
            layout.video_track = track.number;
        layout.tracks.push_back(track);
    });
}

// The length the header gives, in ticks (a float), or -1.
double length_ticks(Bytes &bytes, const Element &field)
{
    // Floats are stored as 4 or 8 big-endian bytes. They are gathered into an integer and copied
    // bit for bit: 44 7A 00 00 gives 1000 ticks. Infinities, NaN, zero, negative and huge values
    // all become -1.
    if (field.size != 4 && field.size != 8)
        return -1;
    unsigned char body[8];
    if (!bytes.get(field.body, body, int(field.size)))
        return -1;
    std::uint64_t bits = 0;
    for (qint64 i = 0; i < field.size; ++i)
        bits = bits << 8 | body[i];
    double ticks = 0;
    if (field.size == 4) {
        const auto narrow = std::uint32_t(bits);
        float value = 0;
        std::memcpy(&value, &narrow, sizeof value);
        ticks = double(value);
    } else {
        std::memcpy(&ticks, &bits, sizeof ticks);
    }
    return std::isfinite(ticks) && ticks > 0 && ticks <= double(kMostTicks) ? ticks : -1;
}

// Where the seek head says the cues are (from the segment's start), if it does.
std::optional<qint64> cues_position(Bytes &bytes, const Element &seek_head)
{
    std::optional<qint64> found;
    // Each entry pairs an ID with a position. Both are collected before the entry is judged, so
    // their order does not matter, and the first usable entry for the cues wins.
    for_each_child(bytes, seek_head, [&](const Element &seek) {
        if (seek.id != kSeek || found)
            return;
        bool of_cues = false;
        std::uint64_t position = 0;
        bool positioned = false;
        for_each_child(bytes, seek, [&](const Element &field) {
            if (field.id == kSeekId && field.size == 4) {
                unsigned char id[4];
                of_cues = bytes.get(field.body, id, 4)
                          && (Id(id[0]) << 24 | Id(id[1]) << 16 | Id(id[2]) << 8 | Id(id[3])) == kCues;
            } else if (field.id == kSeekPosition) {
                positioned = unsigned_value(bytes, field, position);
            }
        });
        // A position past the file's size is dropped, which also keeps the cast and the later sum
        // with the segment's start in range.
        if (of_cues && positioned && position < std::uint64_t(bytes.size()))
            found = qint64(position);
    });
    return found;
}

bool doc_type_is_matroska(Bytes &bytes, const Element &header)
{
    bool matroska = false;
    for_each_child(bytes, header, [&](const Element &field) {
        if (field.id != kDocType || field.size < 1 || field.size > 16)
            return;
        // One byte longer than the longest name accepted and filled with zeros, so the text is
        // terminated whatever the file holds, and a name padded with zero bytes still compares
        // equal.
        char text[17] = {};
        if (!bytes.get(field.body, reinterpret_cast<unsigned char *>(text), int(field.size)))
            return;
        matroska = std::strcmp(text, "matroska") == 0 || std::strcmp(text, "webm") == 0;
    });
    return matroska;
}

} // namespace

// The result is not null even for another kind of file: `matroska` stays false then. The walk goes
// through the top-level elements up to the first cluster, so cues written after the clusters are
// found only through the seek head.
std::unique_ptr<MatroskaLayout> read_layout(Bytes &bytes)
{
    auto layout = std::make_unique<MatroskaLayout>();
    Element header;
    if (!element_at(bytes, 0, bytes.size(), header) || header.id != kEbml || header.unknown
        || !doc_type_is_matroska(bytes, header))
        return layout;
    Element segment;
    qint64 at = header.end();
    for (int i = 0; i < kMostChildrenLooked; ++i) {
        if (!element_at(bytes, at, bytes.size(), segment) || segment.id != kVoid || segment.unknown)
            break;
        at = segment.end();  // padding before the segment
    }
    // If the next element could not be read, `segment` still holds the padding before it, or
    // nothing, and this test turns that away too.
    if (segment.id != kSegment)
        return layout;
    layout->matroska = true;
    // Kept as the file states it, even past the end of a file cut short, so that comparing it with
    // the file's size can show what is lacking. `end` below is held to the bytes there are.
    layout->segment_end = segment.unknown ? -1 : segment.end();
    const qint64 end = segment.unknown ? bytes.size() : std::min(segment.end(), bytes.size());

    bool cues = false;
    bool tracks_read = false;
    std::optional<qint64> cues_listed;
    std::uint64_t tick_ns = 1000000;
    double length = -1;
    Element element;
    at = segment.body;
    for (int count = 0; at < end && count < kMostHeaderElements; ++count) {
        if (!element_at(bytes, at, end, element))
            break;
        if (element.id == kCluster) {
            layout->first_cluster = at;
            break;
        }
        if (element.id == kCues) {
            cues = true;
        } else if (element.id == kSeekHead && !cues_listed) {
            // A later seek head is looked at only while the earlier ones have listed no cues.
            cues_listed = cues_position(bytes, element);
        } else if (element.id == kInfo) {
            for_each_child(bytes, element, [&](const Element &field) {
                if (field.id == kTimestampScale)
                    unsigned_value(bytes, field, tick_ns);
                else if (field.id == kDuration)
                    length = length_ticks(bytes, field);
            });
        } else if (element.id == kTracks && !tracks_read) {
            tracks_read = true;
            read_tracks(bytes, element, *layout);
        }
        if (element.unknown)
            break;  // only a cluster may be of unknown size here
        at = element.end();
    }
    // The back end reads the cues the seek head lists, where they are.
    Element listed;
    // The listed position is not taken at its word: a cues element must really start there, before
    // the end of what the file holds. In a file cut short before its cues, this leaves `cues`
    // false.
    if (!cues && cues_listed && element_at(bytes, segment.body + *cues_listed, end, listed))
        cues = listed.id == kCues;
    // Ticks from 1 ns to 1 s are accepted. Outside that, the format's default of 1,000,000 ns is
    // stored, but neither a length nor a lacking index is reported, since both would rest on a
    // guessed unit.
    const bool tick_read = tick_ns >= 1 && tick_ns <= 1000000000;
    layout->tick_ns = tick_read ? qint64(tick_ns) : 1000000;
    // 1000 ticks of 1,000,000 ns give 1 s. The product is formed as a double and capped at half
    // the largest qint64, because the largest itself rounds up as a double and would no longer fit
    // the cast.
    if (tick_read && length > 0)
        layout->length_ns = qint64(std::min(length * double(tick_ns), double(std::numeric_limits<qint64>::max() / 2)));
    layout->lacks_index = layout->first_cluster >= 0 && layout->video_track != 0 && !cues && tick_read;
    return layout;
}

std::optional<Cluster> cluster_at(Look &look, qint64 at)
{
    Element element;
    // A cluster cut off with the file says it is longer than what is left,
    // but not by more than a cluster's size: a longer one is no cluster.
    if (!element_at(look.bytes, at, look.limit, element) || element.id != kCluster
        || (!element.unknown && element.end() > look.limit + kMostSyncBytes))
        return std::nullopt;
    Cluster cluster;
    cluster.at = at;
    cluster.body = element.body;
    // A cluster cut off with the file ends at the limit: one that claims to end at 5,000,000 where
    // the limit is 3,000,000 gets 3,000,000. Walks over its blocks then stay within the bytes
    // there are.
    cluster.end = element.unknown ? -1 : std::min(element.end(), look.limit);
    const qint64 end = element.unknown ? look.limit : cluster.end;
    qint64 child_at = element.body;
    Element child;
    // The timestamp must be among the first four children, with only the kinds allowed below
    // before it. This is what turns away most chance matches of the ID, and blocks cannot be timed
    // without it.
    for (int i = 0; i < 4; ++i) {
        if (!element_at(look.bytes, child_at, end, child) || child.unknown)
            return std::nullopt;
        if (child.id == kTimestamp) {
            std::uint64_t time = 0;
            // An empty timestamp is refused here, though unsigned_value would read it as 0. The
            // upper bound leaves room to add a block's relative time without overflow.
            if (child.size < 1 || !unsigned_value(look.bytes, child, time) || time > kMostTicks)
                return std::nullopt;
            cluster.time = qint64(time);
            return cluster;
        }
        if (child.id != kCrc32 && child.id != kVoid && child.id != kPosition && child.id != kPrevSize)
            return std::nullopt;
        child_at = child.end();
    }
    return std::nullopt;
}

std::optional<Cluster> cluster_found_at(Look &look, qint64 at)
{
    std::optional<Cluster> cluster = cluster_at(look, at);
    if (!cluster)
        return std::nullopt;
    // The file may end before what follows can be read (cut off in the
    // next cluster's header): an element's ID and size take 12 bytes at most.
    Element after;
    // A cluster of unknown size has no known end to look behind, so its header and timestamp must
    // do. One cut off by the limit ends exactly there and is accepted by the second test.
    if (cluster->end < 0 || cluster->end + 12 > look.limit
        || (element_at(look.bytes, cluster->end, look.limit, after)
            && (outside_clusters(after.id) || after.id == kVoid || after.id == kCrc32)))
        return cluster;
    return std::nullopt;
}

bool block_head(Look &look, qint64 at, qint64 end, const Cluster &cluster, Block &block)
{
    // Twelve bytes cover a track number of up to 8, two of relative time, one of flags and one for
    // the lace count. The shortest head is 4 bytes.
    unsigned char head[12];
    const int available = int(std::min<qint64>(12, end - at));
    if (available < 4 || !look.bytes.get(at, head, available))
        return false;
    const int length = vint_length(head[0]);
    if (length > 8 || length + 3 > available)
        return false;
    std::uint64_t track = head[0] & (0xFF >> length);
    for (int i = 1; i < length; ++i)
        track = track << 8 | head[i];
    // The time is signed and relative to the cluster's: FF F6 is -10, so a block in a cluster at
    // 1000 is at 990. In a cluster near 0 the sum can be negative, which to_ns turns into 0.
    const auto relative = std::int16_t(std::uint16_t(head[length]) << 8 | head[length + 1]);
    const unsigned char flags = head[length + 2];
    block.track = track;
    block.time = cluster.time + relative;
    // Means something for a SimpleBlock only; group_block replaces it according to the references
    // it finds.
    block.key = (flags & 0x80) != 0;
    // Laced: the frames that follow are counted in the next byte, less one.
    block.frames = (flags & 0x06) && length + 4 <= available ? head[length + 3] + 1 : 1;
    return true;
}

bool group_block(Look &look, const Element &group, const Cluster &cluster, Block &block)
{
    // The children may come in any order, so what they say is gathered here and put into `block`
    // after the walk. Setting it earlier would let block_head overwrite the key flag.
    bool found = false;
    bool references = false;
    std::uint64_t duration = 0;
    bool timed = false;
    qint64 discard_ns = 0;
    qint64 at = group.body;
    Element child;
    for (int i = 0; at < group.end() && i < kMostChildrenLooked; ++i) {
        // A child that is damaged or runs past the group voids the whole group, even if its block
        // was already read.
        if (!element_at(look.bytes, at, group.end(), child) || child.unknown || child.end() > group.end())
            return false;
        if (child.id == kBlock)
            found = block_head(look, child.body, child.end(), cluster, block);
        else if (child.id == kReferenceBlock)
            references = true;
        else if (child.id == kBlockDuration)
            timed = unsigned_value(look.bytes, child, duration) && duration <= kMostTicks;
        else if (child.id == kDiscardPadding && !signed_value(look.bytes, child, discard_ns))
            discard_ns = 0;
        at = child.end();
    }
    block.key = found && !references;
    block.duration = timed ? qint64(duration) : -1;
    // Only sound at the end is left out: padding before it is no shorter sound.
    block.discard_ns = std::max<qint64>(0, discard_ns);
    return found;
}

std::optional<Cluster> next_cluster(Look &look, qint64 from, qint64 before)
{
    static constexpr unsigned char kId[4] = {0x1F, 0x43, 0xB6, 0x75};
    before = std::min(before, look.limit);
    qint64 at = from;
    qint64 scanned = 0;
    while (at < before && scanned < kMostSyncBytes) {
        // Three bytes past `before` are read as well, so an ID that starts on the last byte
        // allowed can be compared whole. With `before` at 100, a search from 0 asks for 103 bytes
        // and tests starts 0 to 99.
        const int wanted = int(std::min<qint64>(kSyncChunk, before + 3 - at));
        const int got = look.bytes.get_some(at, look.chunk.data(), wanted);
        if (got < 4)
            break;
        const unsigned char *chunk = look.chunk.data();
        for (int i = 0; i + 4 <= got && at + i < before; ++i) {
            if (chunk[i] != kId[0] || std::memcmp(chunk + i, kId, 4) != 0)
                continue;
            // The check reads through the window or the kept bytes, not into `look.chunk`, so the
            // scan can go on in the same chunk after a false match.
            if (const std::optional<Cluster> cluster = cluster_found_at(look, at + i)) {
                ++look.found;
                return cluster;
            }
        }
        scanned += got;
        // Chunks overlap by three bytes, so an ID split between two is still found. At least 4
        // bytes were read, so the search moves on by one or more each round.
        at += got - 3;
    }
    // Reached only when nothing was found; the bytes scanned before a hit are not counted as
    // fruitless.
    look.fruitless += scanned;
    return std::nullopt;
}

// Needs Bytes::keep_before called first, with an end no earlier than where this search starts,
// because the bytes are compared straight in kept memory. Unlike next_cluster, it leaves the
// counts in `look` alone.
std::optional<Cluster> cluster_before(Look &look, qint64 from, qint64 before)
{
    static constexpr unsigned char kId[4] = {0x1F, 0x43, 0xB6, 0x75};
    from = std::max<qint64>(0, from);
    qint64 chunk_end = std::min(before, look.limit);
    while (chunk_end > from) {
        // Steps back a chunk at a time and keeps only what it needs: from 100,000 down to 0 it
        // searches 34,464 to 100,000 first, then 0 to 34,464. If the room or the bound on reading
        // runs out, the search ends without a result.
        const qint64 chunk_from = std::max(from, chunk_end - kSyncChunk);
        if (!look.bytes.keep_back_to(chunk_from))
            return std::nullopt;
        const unsigned char *kept = look.bytes.kept_at(chunk_from);
        if (!kept)
            return std::nullopt;
        // The IDs that start in this chunk, the last first; one may end in
        // the chunk after it, which is kept already.
        for (qint64 at = chunk_end - 1; at >= chunk_from; --at) {
            const unsigned char *here = kept + (at - chunk_from);
            // The fourth byte must be kept before all four are compared; otherwise an ID at the
            // very end of the kept bytes would be read past the buffer.
            if (*here != kId[0] || !look.bytes.kept_at(at + 3) || std::memcmp(here, kId, 4) != 0)
                continue;
            if (const std::optional<Cluster> cluster = cluster_found_at(look, at))
                return cluster;
        }
        chunk_end = chunk_from;
    }
    return std::nullopt;
}

std::optional<Cluster> cluster_from(Look &look, qint64 at, qint64 before)
{
    Element element;
    for (int i = 0; i < kMostChildrenLooked && at < before; ++i) {
        if (!element_at(look.bytes, at, look.limit, element))
            break;
        if (element.id == kCluster) {
            // A position reached by walking from element to element is trusted more than a
            // searched one, so cluster_at is enough here, without the check of what follows.
            if (std::optional<Cluster> cluster = cluster_at(look, at)) {
                ++look.found;
                return cluster;
            }
            break;  // no cluster after all: the next one is searched for
        }
        if (element.unknown)
            break;
        at = element.end();
    }
    // Passing over an element may carry `at` beyond `before`, and then there is nothing to find.
    // Otherwise the search starts at the element that stopped the walk. next_cluster adds to
    // `look.found` itself, so a cluster is counted once either way.
    return at < before ? next_cluster(look, at, before) : std::nullopt;
}

} // namespace matroska
