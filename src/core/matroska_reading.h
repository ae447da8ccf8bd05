#pragma once
// Reading a Matroska or WebM file's structure, as the readers of its key
// frames (core/matroska_key_frames.h) and of its length
// (core/matroska_length.h) share it. The file is read with pread only,
// through a small window, and everything read is checked against the bounds
// of what holds it; a reader reads a bounded number of bytes in all. Safe on
// any bytes. Not for other callers: the readers' own headers say what they
// answer.
#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace matroska {

using Id = std::uint32_t;
// Element IDs as the format writes them, length bits included.
constexpr Id kEbml = 0x1A45DFA3;
constexpr Id kDocType = 0x4282;
constexpr Id kSegment = 0x18538067;
constexpr Id kSeekHead = 0x114D9B74;
constexpr Id kSeek = 0x4DBB;
constexpr Id kSeekId = 0x53AB;
constexpr Id kSeekPosition = 0x53AC;
constexpr Id kInfo = 0x1549A966;
constexpr Id kTimestampScale = 0x2AD7B1;
constexpr Id kDuration = 0x4489;
constexpr Id kTracks = 0x1654AE6B;
constexpr Id kTrackEntry = 0xAE;
constexpr Id kTrackNumber = 0xD7;
constexpr Id kTrackType = 0x83;
constexpr Id kDefaultDuration = 0x23E383;
constexpr Id kCues = 0x1C53BB6B;
constexpr Id kTags = 0x1254C367;
constexpr Id kChapters = 0x1043A770;
constexpr Id kAttachments = 0x1941A469;
constexpr Id kCluster = 0x1F43B675;
constexpr Id kTimestamp = 0xE7;
constexpr Id kPosition = 0xA7;
constexpr Id kPrevSize = 0xAB;
constexpr Id kSimpleBlock = 0xA3;
constexpr Id kBlockGroup = 0xA0;
constexpr Id kBlock = 0xA1;
constexpr Id kBlockDuration = 0x9B;
constexpr Id kReferenceBlock = 0xFB;
constexpr Id kDiscardPadding = 0x75A2;
constexpr Id kCrc32 = 0xBF;
constexpr Id kVoid = 0xEC;

constexpr std::uint64_t kVideoTrackType = 1;
constexpr std::uint64_t kSoundTrackType = 2;

// Structure is read through a window of this size; a search for a
// cluster's start reads chunks of the other.
constexpr int kWindow = 4096;
constexpr int kSyncChunk = 64 * 1024;
// One search for a cluster's start gives up after this many bytes (a
// cluster written to a file that can be revisited holds up to 5 MB).
constexpr qint64 kMostSyncBytes = qint64(16) << 20;
// Counts no real file comes near: a damaged one cannot make a walk long.
constexpr int kMostHeaderElements = 4096;
constexpr int kMostChildrenLooked = 64;
constexpr qint64 kMostElements = 2000000;
constexpr std::size_t kMostTracks = 128;
// Timestamps past this many ticks are taken as damage.
constexpr std::uint64_t kMostTicks = std::uint64_t(1) << 53;

// The file, read with pread through a small window, counting what it
// reads against a bound. Bytes it was told to keep are read once and
// served from memory after.
class Bytes {
public:
    Bytes(int fd, qint64 size, qint64 most_read) : _fd(fd), _size(size), _most_read(most_read) {}

    qint64 size() const { return _size; }
    bool spent() const { return _read > _most_read || _elements > kMostElements; }
    // How many bytes were read so far.
    qint64 read() const { return _read; }
    // One more element looked at; false once the reader has done enough.
    bool count_element() { return ++_elements <= kMostElements; }

    // The `n` bytes (at most a window's) at `at`, false past the file's end.
    bool get(qint64 at, unsigned char *into, int n);
    // Up to `n` bytes at `at`, straight into `into`: how many were read.
    int get_some(qint64 at, unsigned char *into, int n);

    // From now on keeps the bytes read before `end`, up to `most` of them,
    // in memory; nothing is kept yet. Once only.
    void keep_before(qint64 end, qint64 most);
    // Has the kept bytes reach back to `at` (not before what may be kept),
    // reading only what is not kept yet: false when they cannot.
    bool keep_back_to(qint64 at);
    // The kept bytes from `at` on, up to where they end; null where none is.
    const unsigned char *kept_at(qint64 at) const;

private:
    int read_at(qint64 at, unsigned char *into, int n);

    int _fd;
    qint64 _size;
    qint64 _most_read;
    qint64 _read = 0;
    qint64 _elements = 0;
    unsigned char _window[kWindow];
    qint64 _window_at = 0;
    int _window_length = 0;
    // The kept bytes: [_kept_from, _kept_end), at the end of _kept's room.
    std::unique_ptr<unsigned char[]> _kept;
    qint64 _kept_room = 0;
    qint64 _kept_end = 0;
    qint64 _kept_from = 0;
};

struct Element {
    Id id = 0;
    qint64 at = 0;
    qint64 body = 0;
    qint64 size = 0;       // 0 when not given
    bool unknown = false;  // no size given: it lasts until an element that cannot be inside it
    qint64 end() const { return body + size; }
};

// The element whose header starts at `at`, inside something that ends at
// `limit`. Its body may run past `limit` (a file cut off): callers judge.
bool element_at(Bytes &bytes, qint64 at, qint64 limit, Element &element);
// An unsigned integer element's value (at most 8 bytes; none is 0).
bool unsigned_value(Bytes &bytes, const Element &element, std::uint64_t &value);
// A signed integer element's value (at most 8 bytes; none is 0).
bool signed_value(Bytes &bytes, const Element &element, qint64 &value);

// Calls `each` with every child of `parent` (its size given), in order, up
// to a bound; stops at what cannot be read.
template <typename F> void for_each_child(Bytes &bytes, const Element &parent, F &&each)
{
    if (parent.unknown)
        return;
    const qint64 end = std::min(parent.end(), bytes.size());
    qint64 at = parent.body;
    Element child;
    for (int count = 0; at < end && count < kMostHeaderElements; ++count) {
        if (!element_at(bytes, at, end, child) || child.unknown || child.end() > end)
            return;
        each(child);
        at = child.end();
    }
}

// Elements that end a cluster of unknown size: they cannot lie inside one.
bool outside_clusters(Id id);

// A timestamp's ticks in ns; a time before 0 counts as 0, as the back end
// counts it. Too many for a count of ns: the most there is.
qint64 to_ns(qint64 ticks, qint64 tick_ns);

// The size of the regular file `fd`, -1 for anything else.
qint64 file_size(int fd);

} // namespace matroska

struct MatroskaTrack {
    std::uint64_t number = 0;
    std::uint64_t type = 0;
    qint64 default_duration_ns = 0;  // a frame's, 0 when not given
};

// What the file's header says that its readers need.
struct MatroskaLayout {
    bool matroska = false;     // Matroska or WebM, its segment found
    bool lacks_index = false;  // ... with a picture, without cues
    std::uint64_t video_track = 0;
    std::vector<MatroskaTrack> tracks;
    qint64 tick_ns = 1000000;  // the unit of its timestamps
    qint64 length_ns = -1;     // as its header gives it, from the time 0 of its timestamps; -1 for none
    qint64 first_cluster = -1;
    qint64 segment_end = -1;  // -1 when its size is not given (a live stream's)
};

namespace matroska {

std::unique_ptr<MatroskaLayout> read_layout(Bytes &bytes);

struct Cluster {
    qint64 at = 0;
    qint64 body = 0;
    qint64 end = -1;  // where the next element starts; -1 for a size not given, until walked
    qint64 time = 0;  // ticks
};

struct Block {
    std::uint64_t track = 0;
    qint64 time = 0;  // ticks
    bool key = false;
    int frames = 1;           // a laced block holds several
    qint64 duration = -1;     // ticks, as its block group gives it; -1 for none
    qint64 discard_ns = 0;    // the sound at its end that is not played
};

// Everything one reader knows: the file and where its clusters may lie.
struct Look {
    Bytes bytes;
    qint64 limit;  // the end of the segment, as far as the file holds it
    std::uint64_t video_track;
    std::vector<unsigned char> chunk = std::vector<unsigned char>(kSyncChunk);
    // How many bytes were searched for a cluster's start in vain, and how
    // many clusters the searches and walks from one cluster to the next found.
    qint64 fruitless = 0;
    qint64 found = 0;
};

// The cluster whose header starts at `at`: its ID, its size and its
// timestamp, which leads its children (after a checksum or padding at most).
std::optional<Cluster> cluster_at(Look &look, qint64 at);
// The cluster at `at`, when it also looks like one from what follows it
// (when its size is given): the file's end or an element that may follow a
// cluster. A cluster ID met in the middle of other bytes rarely is.
std::optional<Cluster> cluster_found_at(Look &look, qint64 at);

// The header of a block (a SimpleBlock's or a Block's body at `at`, ending
// at `end`): its track, time, frames and, for a SimpleBlock, its key frame
// flag.
bool block_head(Look &look, qint64 at, qint64 end, const Cluster &cluster, Block &block);
// A block group's block: a key frame when nothing is referenced.
bool group_block(Look &look, const Element &group, const Cluster &cluster, Block &block);

// Calls `each` with every block of `cluster` in the file's order, and
// returns where the element after the cluster starts: -1 when that cannot
// be told (a cluster of unknown size that does not read to its end).
template <typename F> qint64 walk_blocks(Look &look, const Cluster &cluster, F &&each)
{
    const bool sized = cluster.end >= 0;
    const qint64 end = sized ? cluster.end : look.limit;
    qint64 at = cluster.body;
    Element element;
    while (at < end) {
        if (!look.bytes.count_element())
            return -1;
        if (!element_at(look.bytes, at, end, element))
            return sized ? end : -1;
        if (!sized && outside_clusters(element.id))
            return at;
        if (element.unknown || element.end() > end)
            return sized ? end : -1;  // damaged, or cut off with the file
        Block block;
        if (element.id == kSimpleBlock && block_head(look, element.body, element.end(), cluster, block))
            each(block);
        else if (element.id == kBlockGroup && group_block(look, element, cluster, block))
            each(block);
        at = element.end();
    }
    return end;
}

// The first cluster that starts at or after `from` and before `before`.
std::optional<Cluster> next_cluster(Look &look, qint64 from, qint64 before);
// The last cluster that starts at or after `from` and before `before`,
// searched for backwards through bytes kept in memory (Bytes::keep_before).
std::optional<Cluster> cluster_before(Look &look, qint64 from, qint64 before);
// The cluster that starts where `at` is, or the next one: other elements
// between clusters (tags, cues, padding) are passed over, damage searched past.
std::optional<Cluster> cluster_from(Look &look, qint64 at, qint64 before);

} // namespace matroska
