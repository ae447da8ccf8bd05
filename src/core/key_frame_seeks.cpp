// Seeks made from the key frame before their place (see key_frame_seeks.h).
#include "core/key_frame_seeks.h"

#include "core/regular_file.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#ifdef Q_OS_LINUX
#include <gst/gst.h>
#endif

namespace key_frame_seeks {

namespace {
thread_local SeekFile *seeking_in = nullptr;
std::atomic<quint64> moved_seeks{0};
} // namespace

struct SeekFile::Opened {
    bool tried = false;
    OpenedMediaFile file;
};

SeekFile::SeekFile(const std::shared_ptr<const int> *source) : _source(source) {}

SeekFile::SeekFile(const QString &path) : _path(path), _opened(std::make_unique<Opened>()) {}

SeekFile::~SeekFile()
{
    _frames.reset();
    _fragments.reset();
    if (_opened)
        close_media_file(_opened->file);
}

std::optional<qint64> SeekFile::seek_start_before(Demuxer demuxer, qint64 target_ns)
{
    std::shared_ptr<const int> held;
    int fd = -1;
    if (_opened) {
        if (!_opened->tried) {
            _opened->tried = true;
            _opened->file = open_media_file(_path);
        }
        fd = _opened->file.fd;
    } else {
        held = *_source;
        fd = held ? *held : -1;
        // Another source: its file is read afresh. A descriptor still held
        // is the only one at its address.
        if (_read.lock() != held) {
            _frames.reset();
            _fragments.reset();
            _read = held;
        }
    }
    if (fd < 0)
        return std::nullopt;
    if (demuxer == Demuxer::Mp4) {
        if (!_fragments)
            _fragments = std::make_unique<Mp4Fragments>(fd);
        return _fragments->key_frame_at_or_before(target_ns);
    }
    if (!_frames)
        _frames = std::make_unique<MatroskaKeyFrames>(fd);
    const std::optional<MatroskaKeyFrame> key = _frames->key_frame_at_or_before(target_ns);
    // The demuxer starts at a cluster whose time is at or before the one
    // asked for: the key frame's cluster, or one before it.
    if (!key)
        return std::nullopt;
    return std::min(key->time_ns, key->cluster_time_ns);
}

void seek_in(SeekFile *file) { seeking_in = file; }

quint64 seeks_from_key_frames() { return moved_seeks.load(); }

} // namespace key_frame_seeks

#ifdef Q_OS_LINUX
namespace {

// What the probes on a demuxer's source pads move: the segment of a seek
// made from a key frame starts that much later than the demuxer has it. The
// seek before the latest is kept too: its segment may still be on its way
// while the latest is being sent, until the latest's flush ends it.
struct Move {
    struct Seek {
        guint32 seqnum = GST_SEQNUM_INVALID;
        gint64 by = 0;
    };
    std::mutex mutex;
    Seek latest;
    Seek before;
    // The demuxer's first timestamp, once read (see first_timestamp).
    std::optional<gint64> first;
};
using SharedMove = std::shared_ptr<Move>;

constexpr char kMoveKey[] = "lumora-key-frame-move";
constexpr char kProbedKey[] = "lumora-key-frame-probed";

// A seek that says itself where it lands, or does more than go to a place.
constexpr int kNotAPlainSeek = GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_TRICKMODE
                               | GST_SEEK_FLAG_SNAP_BEFORE | GST_SEEK_FLAG_SNAP_AFTER
                               | GST_SEEK_FLAG_TRICKMODE_KEY_UNITS | GST_SEEK_FLAG_TRICKMODE_FORWARD_PREDICTED
                               | GST_SEEK_FLAG_INSTANT_RATE_CHANGE;

GstPadProbeReturn move_segment(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return GST_PAD_PROBE_OK;
    Move &move = **static_cast<SharedMove *>(data);
    const guint32 seqnum = gst_event_get_seqnum(event);
    gint64 by = 0;
    {
        std::lock_guard<std::mutex> lock(move.mutex);
        if (seqnum == move.latest.seqnum)
            by = move.latest.by;
        else if (seqnum == move.before.seqnum)
            by = move.before.by;
        else
            return GST_PAD_PROBE_OK;
    }
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (!segment || segment->format != GST_FORMAT_TIME || segment->rate <= 0 || !GST_CLOCK_TIME_IS_VALID(segment->start))
        return GST_PAD_PROBE_OK;
    GstSegment moved;
    gst_segment_copy_into(segment, &moved);
    if (GST_CLOCK_TIME_IS_VALID(moved.stop))
        by = std::min<gint64>(by, gint64(moved.stop) - gint64(moved.start));
    if (by <= 0)
        return GST_PAD_PROBE_OK;
    moved.start += guint64(by);
    moved.time += guint64(by);
    moved.position = moved.start;
    GstEvent *replacement = gst_event_new_segment(&moved);
    gst_event_set_seqnum(replacement, seqnum);
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = replacement;
    return GST_PAD_PROBE_OK;
}

// A demuxer inside `element` (a reference) whose seeks may start in the
// middle of a group of pictures, and which one it is; none if there is none.
GstElement *demuxer_in(GstElement *element, key_frame_seeks::SeekFile::Demuxer &kind)
{
    if (!GST_IS_BIN(element))
        return nullptr;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    GstElement *found = nullptr;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK: {
            auto *inner = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory *factory = gst_element_get_factory(inner);
            const gchar *name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
            if (!found && g_strcmp0(name, "matroskademux") == 0) {
                found = GST_ELEMENT(gst_object_ref(inner));
                kind = key_frame_seeks::SeekFile::Demuxer::Matroska;
            } else if (!found && g_strcmp0(name, "qtdemux") == 0) {
                found = GST_ELEMENT(gst_object_ref(inner));
                kind = key_frame_seeks::SeekFile::Demuxer::Mp4;
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            if (found)
                gst_object_unref(found);
            found = nullptr;
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// Calls `each` with every source pad of `element`.
template <typename F> void for_each_source_pad(GstElement *element, F &&each)
{
    GstIterator *pads = gst_element_iterate_src_pads(element);
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(pads, &item)) {
        case GST_ITERATOR_OK:
            each(GST_PAD(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(pads);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
}

// The demuxer reads the file itself (pulls), rather than being fed it.
bool pulls(GstElement *demuxer)
{
    GstPad *sink = gst_element_get_static_pad(demuxer, "sink");
    if (!sink)
        return false;
    const bool pulling = GST_PAD_MODE(sink) == GST_PAD_MODE_PULL;
    gst_object_unref(sink);
    return pulling;
}

// The file's timestamp of the demuxer's position 0: its segments start that
// far ahead of their time. Read from the segment it sent last, and kept:
// a seek's flush takes that segment away until the seek's own comes.
std::optional<gint64> first_timestamp(GstElement *demuxer, Move &move)
{
    {
        std::lock_guard<std::mutex> lock(move.mutex);
        if (move.first)
            return move.first;
    }
    std::optional<gint64> found;
    for_each_source_pad(demuxer, [&](GstPad *pad) {
        if (found)
            return;
        if (GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment && segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(segment->start)
                && GST_CLOCK_TIME_IS_VALID(segment->time) && segment->start >= segment->time)
                found = gint64(segment->start - segment->time);
            gst_event_unref(event);
        }
    });
    std::lock_guard<std::mutex> lock(move.mutex);
    move.first = found;
    return found;
}

// The demuxer's move, kept with it.
SharedMove move_of(GstElement *demuxer)
{
    auto *kept = static_cast<SharedMove *>(g_object_get_data(G_OBJECT(demuxer), kMoveKey));
    if (!kept) {
        kept = new SharedMove(std::make_shared<Move>());
        g_object_set_data_full(G_OBJECT(demuxer), kMoveKey, kept,
                               [](gpointer data) { delete static_cast<SharedMove *>(data); });
    }
    return *kept;
}

// A probe on each of the demuxer's source pads that makes its move.
void probe_source_pads(GstElement *demuxer, const SharedMove &move)
{
    for_each_source_pad(demuxer, [&](GstPad *pad) {
        if (g_object_get_data(G_OBJECT(pad), kProbedKey))
            return;
        g_object_set_data(G_OBJECT(pad), kProbedKey, GINT_TO_POINTER(1));
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, move_segment, new SharedMove(move),
                          [](gpointer data) { delete static_cast<SharedMove *>(data); });
    });
}

} // namespace

bool key_frame_seeks::seek_from_key_frame(GstElement *element, double rate, int format, int flags, int start_type,
                                          qint64 start, int stop_type, qint64 stop, bool &taken)
{
    SeekFile *file = seeking_in;
    if (!file || !element || format != GST_FORMAT_TIME)
        return false;
    SeekFile::Demuxer kind = SeekFile::Demuxer::Matroska;
    GstElement *demuxer = demuxer_in(element, kind);
    if (!demuxer)
        return false;
    struct Unref {
        GstElement *element;
        ~Unref() { gst_object_unref(element); }
    } const unref{demuxer};
    if (!pulls(demuxer))
        return false;
    const SharedMove move = move_of(demuxer);
    // Read at every seek, those left as they are too, while the segment the
    // demuxer sent last is still on its pads: the seek's flush takes it
    // away, and a seek asked before the next one comes would find none.
    const std::optional<gint64> first = first_timestamp(demuxer, *move);
    if (!first || rate <= 0 || start_type != GST_SEEK_TYPE_SET || start <= 0 || !(flags & GST_SEEK_FLAG_FLUSH)
        || !(flags & GST_SEEK_FLAG_ACCURATE) || (flags & kNotAPlainSeek))
        return false;
    const std::optional<qint64> read_from = file->seek_start_before(kind, start + *first);
    if (!read_from)
        return false;
    const gint64 from = std::max<gint64>(0, *read_from - *first);
    if (from >= start)
        return false;
    probe_source_pads(demuxer, move);
    GstEvent *seek = gst_event_new_seek(rate, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET, from,
                                        GstSeekType(stop_type), stop);
    const guint32 seqnum = gst_event_get_seqnum(seek);
    {
        // Set before the seek goes: its segment may come before it returns.
        std::lock_guard<std::mutex> lock(move->mutex);
        move->before = move->latest;
        move->latest = Move::Seek{seqnum, start - from};
    }
    moved_seeks.fetch_add(1);
    taken = gst_element_send_event(element, seek);
    return true;
}
#else
bool key_frame_seeks::seek_from_key_frame(_GstElement *, double, int, int, int, qint64, int, qint64, bool &)
{
    return false;
}
#endif
