// Finding the key frames of a Matroska file without cues from its clusters
// (see matroska_key_frames.h). Everything read is checked against the
// bounds of what holds it (core/matroska_reading.h), and a look-up reads a
// bounded number of bytes.
#include "core/matroska_key_frames.h"

#include "core/matroska_reading.h"

#include <algorithm>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

MatroskaKeyFrames::MatroskaKeyFrames(int fd) : _fd(fd) {}

MatroskaKeyFrames::~MatroskaKeyFrames() = default;

#ifdef Q_OS_UNIX
namespace {

using namespace matroska;

// The bisection stops this close to its place; the clusters from there on
// are walked by their headers.
constexpr qint64 kWalkSpan = qint64(8) << 20;
constexpr std::size_t kMostClusters = 100000;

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

// The file's size and when it last changed (s): -1 for a size when it is
// no regular file.
std::pair<qint64, qint64> stamp_of(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {-1, 0};
    return {qint64(st.st_size), qint64(st.st_mtime)};
}

} // namespace

bool MatroskaKeyFrames::lacks_index()
{
    if (!_layout) {
        const qint64 size = file_size(_fd);
        if (size < 0)
            return false;  // asked again next time
        Bytes bytes(_fd, size, kMostBytesRead);
        _layout = read_layout(bytes);
    }
    return _layout->lacks_index;
}

std::optional<MatroskaKeyFrame> MatroskaKeyFrames::key_frame_at_or_before(qint64 target_ns)
{
    if (target_ns < 0 || !lacks_index())
        return std::nullopt;
    // A file still being written has grown since.
    const std::pair<qint64, qint64> stamp = stamp_of(_fd);
    const qint64 size = stamp.first;
    if (size < 0 || stamp == _searched_in_vain)
        return std::nullopt;
    const qint64 limit = _layout->segment_end >= 0 ? std::min(_layout->segment_end, size) : size;
    Look look{Bytes(_fd, size, kMostBytesRead), limit, _layout->video_track};
    const std::optional<MatroskaKeyFrame> key = find_key_frame(look, *_layout, target_ns / _layout->tick_ns);
    _bytes_read += look.bytes.read();
    // Most of the bounds spent on bytes that hold no cluster, and no cluster
    // found past the first: the file's clusters cannot be found (it is
    // damaged, or preallocated and left empty), every look-up would take
    // the same way and read as much again for nothing. One that found
    // clusters took its way for its place (the end of a recording in a
    // file preallocated far past it): another place may find its key frame.
    if (!key && look.bytes.spent() && look.fruitless >= kMostBytesRead / 2 && look.found == 0)
        _searched_in_vain = stamp;
    return key;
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
