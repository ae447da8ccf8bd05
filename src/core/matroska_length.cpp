// Where a Matroska file's data ends, read from its tail (see
// matroska_length.h and, for the reading, matroska_reading.h).
#include "core/matroska_length.h"

#include "core/matroska_reading.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

using namespace matroska;

constexpr std::size_t kMostTailClusters = 256;
constexpr qint64 kMostNs = std::numeric_limits<qint64>::max();

qint64 plus(qint64 a, qint64 b) { return a > kMostNs - b ? kMostNs : a + b; }

qint64 times(qint64 a, qint64 b) { return b != 0 && a > kMostNs / b ? kMostNs : a * b; }

// Where one track's last frames end, from its blocks at the file's end.
struct TrackEnd {
    MatroskaTrack track;
    qint64 before_ns = -1;  // the block before, in the file's order
    int before_frames = 1;
    qint64 step_ns = 0;        // a frame's: the smallest step between blocks seen
    qint64 timed_end_ns = -1;  // the latest end of a block whose group gives its duration
    // The latest block without one.
    qint64 latest_ns = -1;
    int latest_frames = 1;
    qint64 latest_discard_ns = 0;

    void take(const Block &block, qint64 tick_ns)
    {
        const qint64 at = to_ns(block.time, tick_ns);
        // Frames of a track follow each other a frame apart, or (reordered
        // pictures) a few: the smallest step forward is a frame's.
        if (before_ns >= 0 && at > before_ns) {
            const qint64 step = (at - before_ns) / before_frames;
            if (step > 0 && (step_ns == 0 || step < step_ns))
                step_ns = step;
        }
        before_ns = at;
        before_frames = block.frames;
        if (block.duration >= 0) {
            const qint64 end = plus(at, to_ns(block.duration, tick_ns));
            timed_end_ns = std::max(timed_end_ns, std::max(at, end - block.discard_ns));
        } else if (at >= latest_ns) {
            latest_ns = at;
            latest_frames = block.frames;
            latest_discard_ns = block.discard_ns;
        }
    }

    // -1 when no block was seen.
    qint64 end_ns() const
    {
        const qint64 frame_ns = track.default_duration_ns > 0 ? track.default_duration_ns : step_ns;
        qint64 end = timed_end_ns;
        if (latest_ns >= 0) {
            const qint64 latest_end = plus(latest_ns, times(frame_ns, latest_frames));
            end = std::max(end, std::max(latest_ns, latest_end - latest_discard_ns));
        }
        return end;
    }
};

// The clusters at the end of the file, the last first: back from the last
// one until every track has shown a block and how long its frames are (its
// own word, or a step between two of its blocks), as far back as the tail
// read reaches. A track's last frames lie in the last clusters it has
// blocks in.
std::vector<Cluster> last_clusters(Look &look, const MatroskaLayout &layout)
{
    std::vector<Cluster> found;
    std::vector<int> blocks(layout.tracks.size(), 0);
    const auto all_told = [&] {
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i] < (layout.tracks[i].default_duration_ns > 0 ? 1 : 2))
                return false;
        return true;
    };
    const qint64 from = std::max(layout.first_cluster, look.limit - matroska_length::kMostTailBytes);
    std::optional<Cluster> cluster = cluster_before(look, from, look.limit);
    while (cluster && found.size() < kMostTailClusters) {
        Cluster walked = *cluster;
        if (!found.empty() && (walked.end < 0 || walked.end > found.back().at))
            walked.end = found.back().at;
        walk_blocks(look, walked, [&](const Block &block) {
            for (std::size_t i = 0; i < blocks.size(); ++i)
                if (layout.tracks[i].number == block.track)
                    blocks[i] = std::min(blocks[i] + 1, 2);
        });
        found.push_back(walked);
        if (all_told())
            break;
        cluster = cluster_before(look, from, cluster->at);
    }
    return found;
}

// Where the last frames of picture and of picture or sound end.
void read_data_end(Look &look, const MatroskaLayout &layout, MatroskaLength &read)
{
    const std::vector<Cluster> clusters = last_clusters(look, layout);
    if (clusters.empty())
        return;
    std::vector<TrackEnd> ends;
    for (const MatroskaTrack &track : layout.tracks)
        ends.push_back(TrackEnd{track});
    for (auto cluster = clusters.rbegin(); cluster != clusters.rend(); ++cluster) {
        walk_blocks(look, *cluster, [&](const Block &block) {
            for (TrackEnd &end : ends)
                if (end.track.number == block.track)
                    end.take(block, layout.tick_ns);
        });
    }
    if (look.bytes.spent())
        return;  // not all of it was read
    for (const TrackEnd &end : ends) {
        const qint64 at = end.end_ns();
        read.data_end_ns = std::max(read.data_end_ns, at);
        if (end.track.type == kVideoTrackType)
            read.picture_end_ns = std::max(read.picture_end_ns, at);
    }
}

} // namespace

MatroskaLength read_matroska_length(int fd)
{
    MatroskaLength read;
    const qint64 size = file_size(fd);
    if (size < 0)
        return read;
    Bytes header_bytes(fd, size, matroska_length::kMostTailBytes);
    const std::unique_ptr<MatroskaLayout> layout = read_layout(header_bytes);
    if (!layout->matroska || layout->first_cluster < 0 || layout->tracks.empty())
        return read;
    read.header_ns = layout->length_ns;
    read.whole = layout->segment_end >= 0 && layout->segment_end <= size;
    if (read.whole && read.header_ns >= 0)
        return read;
    const qint64 limit = layout->segment_end >= 0 ? std::min(layout->segment_end, size) : size;
    // The tail is read once and kept: the clusters searched for there are
    // walked from memory.
    Look look{Bytes(fd, size, matroska_length::kMostTailBytes + 4 * kWindow), limit, layout->video_track};
    look.bytes.keep_before(limit, matroska_length::kMostTailBytes);
    read_data_end(look, *layout, read);
    return read;
}
