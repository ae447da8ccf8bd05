// Finding the key frames of a Matroska file without cues from its clusters
// (see matroska_key_frames.h). Everything read is checked against the
// bounds of what holds it, and a look-up reads a bounded number of bytes.
#include "core/matroska_key_frames.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

// What the file's header says that its seeks need.
struct MatroskaLayout {
    bool lacks_index = false;  // Matroska or WebM, with a picture, without cues
    std::uint64_t video_track = 0;
    qint64 tick_ns = 1000000;  // the unit of its timestamps
    qint64 first_cluster = -1;
    qint64 segment_end = -1;  // -1 when its size is not given (a live stream's)
};

MatroskaKeyFrames::MatroskaKeyFrames(int fd) : _fd(fd) {}

MatroskaKeyFrames::~MatroskaKeyFrames() = default;

#ifdef Q_OS_UNIX
namespace {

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
constexpr Id kTracks = 0x1654AE6B;
constexpr Id kTrackEntry = 0xAE;
constexpr Id kTrackNumber = 0xD7;
constexpr Id kTrackType = 0x83;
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
constexpr Id kReferenceBlock = 0xFB;
constexpr Id kCrc32 = 0xBF;
constexpr Id kVoid = 0xEC;

constexpr std::uint64_t kVideoTrackType = 1;

// Structure is read through a window of this size; a search for a
// cluster's start reads chunks of the other.
constexpr int kWindow = 4096;
constexpr int kSyncChunk = 64 * 1024;
// One search for a cluster's start gives up after this many bytes (a
// cluster written to a file that can be revisited holds up to 5 MB).
constexpr qint64 kMostSyncBytes = qint64(16) << 20;
// The bisection stops this close to its place; the clusters from there on
// are walked by their headers.
constexpr qint64 kWalkSpan = qint64(8) << 20;
// Counts no real file comes near: a damaged one cannot make a walk long.
constexpr int kMostHeaderElements = 4096;
constexpr int kMostChildrenLooked = 64;
constexpr qint64 kMostElements = 2000000;
constexpr std::size_t kMostClusters = 100000;
// Timestamps past this many ticks are taken as damage.
constexpr std::uint64_t kMostTicks = std::uint64_t(1) << 53;

// How many bits lead up to the first set one, plus one: an EBML number's
// length in bytes (9 for a zero byte).
int vint_length(unsigned char first)
{
    int length = 1;
    for (unsigned char mark = 0x80; mark && !(first & mark); mark >>= 1)
        ++length;
    return length;
}

// The file, read with pread through a small window, counting what it
// reads against the look-up's bound.
class Bytes {
public:
    Bytes(int fd, qint64 size) : _fd(fd), _size(size) {}

    qint64 size() const { return _size; }
    bool spent() const { return _read > MatroskaKeyFrames::kMostBytesRead || _elements > kMostElements; }
    // One more element looked at; false once the look-up has done enough.
    bool count_element() { return ++_elements <= kMostElements; }

    // The `n` bytes (at most a window's) at `at`, false past the file's end.
    bool get(qint64 at, unsigned char *into, int n)
    {
        if (at < 0 || n <= 0 || n > kWindow || at > _size - n)
            return false;
        if (at < _window_at || at + n > _window_at + _window_length) {
            if (spent())
                return false;
            _window_at = at;
            _window_length = read_at(at, _window, int(std::min<qint64>(kWindow, _size - at)));
            if (at + n > _window_at + _window_length)
                return false;
        }
        std::memcpy(into, _window + (at - _window_at), std::size_t(n));
        return true;
    }

    // Up to `n` bytes at `at`, straight into `into`: how many were read.
    int get_some(qint64 at, unsigned char *into, int n)
    {
        if (at < 0 || at >= _size || n <= 0 || spent())
            return 0;
        return read_at(at, into, int(std::min<qint64>(n, _size - at)));
    }

private:
    int read_at(qint64 at, unsigned char *into, int n)
    {
        int done = 0;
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
        _read += std::max(done, 1);
        return done;
    }

    int _fd;
    qint64 _size;
    qint64 _read = 0;
    qint64 _elements = 0;
    unsigned char _window[kWindow];
    qint64 _window_at = 0;
    int _window_length = 0;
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
bool element_at(Bytes &bytes, qint64 at, qint64 limit, Element &element)
{
    unsigned char head[12];
    const int available = int(std::min<qint64>(12, std::min(limit, bytes.size()) - at));
    if (available < 2 || !bytes.get(at, head, available))
        return false;
    const int id_length = vint_length(head[0]);
    if (id_length > 4 || id_length >= available)
        return false;
    Id id = 0;
    for (int i = 0; i < id_length; ++i)
        id = id << 8 | head[i];
    const int size_length = vint_length(head[id_length]);
    if (size_length > 8 || id_length + size_length > available)
        return false;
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

// An unsigned integer element's value (at most 8 bytes; none is 0).
bool unsigned_value(Bytes &bytes, const Element &element, std::uint64_t &value)
{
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
bool outside_clusters(Id id)
{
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

// The first video track's number, 0 when none.
std::uint64_t video_track_of(Bytes &bytes, const Element &tracks)
{
    std::uint64_t found = 0;
    for_each_child(bytes, tracks, [&](const Element &entry) {
        if (entry.id != kTrackEntry || found)
            return;
        std::uint64_t number = 0;
        std::uint64_t type = 0;
        for_each_child(bytes, entry, [&](const Element &field) {
            if (field.id == kTrackNumber)
                unsigned_value(bytes, field, number);
            else if (field.id == kTrackType)
                unsigned_value(bytes, field, type);
        });
        if (type == kVideoTrackType && number != 0)
            found = number;
    });
    return found;
}

// Where the seek head says the cues are (from the segment's start), if it does.
std::optional<qint64> cues_position(Bytes &bytes, const Element &seek_head)
{
    std::optional<qint64> found;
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
        char text[17] = {};
        if (!bytes.get(field.body, reinterpret_cast<unsigned char *>(text), int(field.size)))
            return;
        matroska = std::strcmp(text, "matroska") == 0 || std::strcmp(text, "webm") == 0;
    });
    return matroska;
}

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
    if (segment.id != kSegment)
        return layout;
    layout->segment_end = segment.unknown ? -1 : segment.end();
    const qint64 end = segment.unknown ? bytes.size() : std::min(segment.end(), bytes.size());

    bool cues = false;
    std::optional<qint64> cues_listed;
    std::uint64_t tick_ns = 1000000;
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
            cues_listed = cues_position(bytes, element);
        } else if (element.id == kInfo) {
            for_each_child(bytes, element, [&](const Element &field) {
                if (field.id == kTimestampScale)
                    unsigned_value(bytes, field, tick_ns);
            });
        } else if (element.id == kTracks && !layout->video_track) {
            layout->video_track = video_track_of(bytes, element);
        }
        if (element.unknown)
            break;  // only a cluster may be of unknown size here
        at = element.end();
    }
    // The back end reads the cues the seek head lists, where they are.
    Element listed;
    if (!cues && cues_listed && element_at(bytes, segment.body + *cues_listed, end, listed))
        cues = listed.id == kCues;
    layout->tick_ns = qint64(tick_ns);
    layout->lacks_index = layout->first_cluster >= 0 && layout->video_track != 0 && !cues && tick_ns >= 1
                          && tick_ns <= 1000000000;
    return layout;
}

// A timestamp's ticks in ns; a time before 0 counts as 0, as the back end
// counts it.
qint64 to_ns(qint64 ticks, qint64 tick_ns)
{
    if (ticks <= 0)
        return 0;
    if (ticks > std::numeric_limits<qint64>::max() / tick_ns)
        return std::numeric_limits<qint64>::max();
    return ticks * tick_ns;
}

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
};

// Everything one look-up knows: the file and where its clusters may lie.
struct Look {
    Bytes bytes;
    qint64 limit;  // the end of the segment, as far as the file holds it
    std::uint64_t video_track;
    std::vector<unsigned char> chunk = std::vector<unsigned char>(kSyncChunk);
};

// The cluster whose header starts at `at`: its ID, its size and its
// timestamp, which leads its children (after a checksum or padding at most).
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
    cluster.end = element.unknown ? -1 : std::min(element.end(), look.limit);
    const qint64 end = element.unknown ? look.limit : cluster.end;
    qint64 child_at = element.body;
    Element child;
    for (int i = 0; i < 4; ++i) {
        if (!element_at(look.bytes, child_at, end, child) || child.unknown)
            return std::nullopt;
        if (child.id == kTimestamp) {
            std::uint64_t time = 0;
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

// The header of a block (a SimpleBlock's or a Block's body at `at`, ending
// at `end`): its track, time and, for a SimpleBlock, its key frame flag.
bool block_head(Look &look, qint64 at, qint64 end, const Cluster &cluster, Block &block)
{
    unsigned char head[11];
    const int available = int(std::min<qint64>(11, end - at));
    if (available < 4 || !look.bytes.get(at, head, available))
        return false;
    const int length = vint_length(head[0]);
    if (length > 8 || length + 3 > available)
        return false;
    std::uint64_t track = head[0] & (0xFF >> length);
    for (int i = 1; i < length; ++i)
        track = track << 8 | head[i];
    const auto relative = std::int16_t(std::uint16_t(head[length]) << 8 | head[length + 1]);
    block.track = track;
    block.time = cluster.time + relative;
    block.key = (head[length + 2] & 0x80) != 0;
    return true;
}

// A block group's block: a key frame when nothing is referenced.
bool group_block(Look &look, const Element &group, const Cluster &cluster, Block &block)
{
    bool found = false;
    bool references = false;
    qint64 at = group.body;
    Element child;
    for (int i = 0; at < group.end() && i < kMostChildrenLooked; ++i) {
        if (!element_at(look.bytes, at, group.end(), child) || child.unknown || child.end() > group.end())
            return false;
        if (child.id == kBlock)
            found = block_head(look, child.body, child.end(), cluster, block);
        else if (child.id == kReferenceBlock)
            references = true;
        at = child.end();
    }
    block.key = found && !references;
    return found;
}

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

// The first cluster that starts at or after `from` and before `before`,
// found by its ID and a header that reads as a cluster's, followed (when
// its size is given) by the file's end or an element that may follow one.
std::optional<Cluster> next_cluster(Look &look, qint64 from, qint64 before)
{
    static constexpr unsigned char kId[4] = {0x1F, 0x43, 0xB6, 0x75};
    before = std::min(before, look.limit);
    qint64 at = from;
    for (qint64 scanned = 0; at < before && scanned < kMostSyncBytes;) {
        const int wanted = int(std::min<qint64>(kSyncChunk, before + 3 - at));
        const int got = look.bytes.get_some(at, look.chunk.data(), wanted);
        if (got < 4)
            return std::nullopt;
        const unsigned char *chunk = look.chunk.data();
        for (int i = 0; i + 4 <= got && at + i < before; ++i) {
            if (chunk[i] != kId[0] || std::memcmp(chunk + i, kId, 4) != 0)
                continue;
            const std::optional<Cluster> cluster = cluster_at(look, at + i);
            if (!cluster)
                continue;
            Element after;
            if (cluster->end < 0 || cluster->end >= look.limit
                || (element_at(look.bytes, cluster->end, look.limit, after)
                    && (outside_clusters(after.id) || after.id == kVoid || after.id == kCrc32)))
                return cluster;
        }
        scanned += got;
        at += got - 3;
    }
    return std::nullopt;
}

// A cluster whose time is at or before `target` among those that start
// from `low` on and before `before`, found by bisection: the last such
// cluster lies less than kWalkSpan after it.
Cluster bisect(Look &look, Cluster low, qint64 target, qint64 before)
{
    qint64 upper = before;
    for (int i = 0; i < 64 && upper - low.at > kWalkSpan && !look.bytes.spent(); ++i) {
        const qint64 middle = low.at + (upper - low.at) / 2;
        const std::optional<Cluster> found = next_cluster(look, middle, upper);
        if (found && found->time <= target)
            low = *found;
        else
            upper = middle;
    }
    return low;
}

// The cluster that starts where `at` is, or the next one: other elements
// between clusters (tags, cues, padding) are passed over, damage searched past.
std::optional<Cluster> cluster_from(Look &look, qint64 at, qint64 before)
{
    Element element;
    for (int i = 0; i < kMostChildrenLooked && at < before; ++i) {
        if (!element_at(look.bytes, at, look.limit, element))
            break;
        if (element.id == kCluster) {
            if (std::optional<Cluster> cluster = cluster_at(look, at))
                return cluster;
            break;  // no cluster after all: the next one is searched for
        }
        if (element.unknown)
            break;
        at = element.end();
    }
    return at < before ? next_cluster(look, at, before) : std::nullopt;
}

// The clusters from `from` on, in order, that start before `before` and
// whose time is at or before `target`. Clusters of unknown size are walked
// to find where they end.
std::vector<Cluster> clusters_from(Look &look, Cluster from, qint64 target, qint64 before)
{
    std::vector<Cluster> found;
    std::optional<Cluster> cluster = from;
    while (cluster && cluster->at < before && cluster->time <= target && found.size() < kMostClusters
           && !look.bytes.spent()) {
        if (cluster->end < 0)
            cluster->end = walk_blocks(look, *cluster, [](const Block &) {});
        found.push_back(*cluster);
        if (cluster->end < 0 || cluster->end <= cluster->at)
            break;
        cluster = cluster_from(look, cluster->end, before);
    }
    return found;
}

// The last key frame of the picture in `cluster` at or before `target`.
std::optional<Block> last_key_frame(Look &look, const Cluster &cluster, qint64 target)
{
    std::optional<Block> last;
    walk_blocks(look, cluster, [&](const Block &block) {
        if (block.track == look.video_track && block.key && block.time <= target)
            last = block;
    });
    return last;
}

// The last key frame at or before `target`: the clusters just before it
// first, then further back, twice as far each time, within the bounds.
std::optional<MatroskaKeyFrame> find_key_frame(Look &look, const MatroskaLayout &layout, qint64 target)
{
    const std::optional<Cluster> first = cluster_at(look, layout.first_cluster);
    if (!first)
        return std::nullopt;
    const qint64 second = std::max<qint64>(1, 1000000000 / layout.tick_ns);
    const qint64 most_back = MatroskaKeyFrames::kMostLookBackNs / layout.tick_ns;
    qint64 before = look.limit;  // the clusters from here on are looked through
    qint64 back_to = target;
    for (qint64 step = second; !look.bytes.spent(); step = std::min(step * 2, most_back)) {
        const Cluster low = bisect(look, *first, back_to, before);
        const std::vector<Cluster> clusters = clusters_from(look, low, target, before);
        for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
            if (const std::optional<Block> key = last_key_frame(look, *it, target))
                return MatroskaKeyFrame{to_ns(key->time, layout.tick_ns), to_ns(it->time, layout.tick_ns)};
        }
        if (clusters.empty() || clusters.front().at <= first->at || target - clusters.front().time > most_back)
            return std::nullopt;
        before = clusters.front().at;
        back_to = std::max(first->time, clusters.front().time - step);
    }
    return std::nullopt;
}

qint64 file_size(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
}

} // namespace

bool MatroskaKeyFrames::lacks_index()
{
    if (!_layout) {
        const qint64 size = file_size(_fd);
        if (size < 0)
            return false;  // asked again next time
        Bytes bytes(_fd, size);
        _layout = read_layout(bytes);
    }
    return _layout->lacks_index;
}

std::optional<MatroskaKeyFrame> MatroskaKeyFrames::key_frame_at_or_before(qint64 target_ns)
{
    if (target_ns < 0 || !lacks_index())
        return std::nullopt;
    // A file still being written has grown since.
    const qint64 size = file_size(_fd);
    if (size < 0)
        return std::nullopt;
    const qint64 limit = _layout->segment_end >= 0 ? std::min(_layout->segment_end, size) : size;
    Look look{Bytes(_fd, size), limit, _layout->video_track};
    return find_key_frame(look, *_layout, target_ns / _layout->tick_ns);
}
#else
bool MatroskaKeyFrames::lacks_index()
{
    return false;
}

std::optional<MatroskaKeyFrame> MatroskaKeyFrames::key_frame_at_or_before(qint64)
{
    return std::nullopt;
}
#endif
