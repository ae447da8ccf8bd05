// The back end's seeks made accurate, the newest one first (see
// exact_seeks.h). The back end loads GStreamer; its own functions are found
// in that library, or else as the next definition after the program's.
#include "core/exact_seeks.h"

#include "core/key_frame_seeks.h"
#include "core/seek_stop.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <gst/gst.h>
#endif

namespace {

// GStreamer's seek flags (GstSeekFlags).
constexpr int kFlush = 1 << 0;
constexpr int kAccurate = 1 << 1;
constexpr int kKeyUnit = 1 << 2;
constexpr int kTrickMode = 1 << 4;
constexpr int kSnapBefore = 1 << 5;
constexpr int kSnapAfter = 1 << 6;
constexpr int kTrickModeKeyUnits = 1 << 7;
constexpr int kTrickModeForwardPredicted = 1 << 9;
// A seek that asks for a key frame, or for a trick mode, says itself where
// it wants to land: it is left as it is.
constexpr int kChoosesItsFrame =
    kKeyUnit | kTrickMode | kSnapBefore | kSnapAfter | kTrickModeKeyUnits | kTrickModeForwardPredicted;

std::atomic<quint64> seeks{0};
std::atomic<int> latest_flags{0};
std::atomic<quint64> passed_over{0};
thread_local bool newest_wins = false;

} // namespace

namespace exact_seeks {

int flags_for(int flags)
{
    if ((flags & kFlush) && !(flags & kChoosesItsFrame))
        flags |= kAccurate;
    return flags;
}

quint64 seeks_made() { return seeks.load(); }

int last_flags() { return latest_flags.load(); }

quint64 waits_passed_over() { return passed_over.load(); }

NewestSeekWins::NewestSeekWins() : _was(newest_wins) { newest_wins = true; }

NewestSeekWins::~NewestSeekWins() { newest_wins = _was; }

} // namespace exact_seeks

#ifdef Q_OS_LINUX
namespace {

// GStreamer's definition of `name`, not the program's own (`ours`).
void *find_gstreamer_function(const char *name, const void *ours)
{
    void *found = nullptr;
    if (void *library = ::dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        found = ::dlsym(library, name);
        ::dlclose(library);
    }
    if (!found || found == ours)
        found = ::dlsym(RTLD_NEXT, name);
    return found == ours ? nullptr : found;
}

// Looked up once, on the first call.
template <typename F> struct Real {
    std::once_flag once;
    F function = nullptr;
    F get(const char *name, F ours)
    {
        std::call_once(once, [&] {
            function = reinterpret_cast<F>(exact_seeks::gstreamer_function(name, reinterpret_cast<const void *>(ours)));
        });
        return function;
    }
};

using GetState = GstStateChangeReturn (*)(GstElement *, GstState *, GstState *, GstClockTime);
GetState real_get_state();

// The latest seek made on a pipeline, kept with it.
struct MadeSeek {
    double rate;
    GstFormat format;
    int flags;
    GstSeekType start_type;
    gint64 start;
    GstSeekType stop_type;
    gint64 stop;
    bool operator==(const MadeSeek &o) const
    {
        return rate == o.rate && format == o.format && flags == o.flags && start_type == o.start_type
               && start == o.start && stop_type == o.stop_type && stop == o.stop;
    }
};

GQuark made_seek_quark()
{
    static const GQuark quark = g_quark_from_static_string("lumora-made-seek");
    return quark;
}

// Whether `seek` asks again for the very seek the pipeline is still settling
// (its picture not come yet). The back end makes such a seek as it leaves
// its stopped state right after a seek of the window's; it would show
// nothing new, and the transport stream demuxer, asked again mid-way,
// starts from where it had got to: a picture decoded without its key frame.
// Such a seek is not made again; `seek` is noted as the latest otherwise.
bool repeats_settling_seek(GstElement *element, const MadeSeek &seek)
{
    const auto *latest = static_cast<const MadeSeek *>(g_object_get_qdata(G_OBJECT(element), made_seek_quark()));
    const bool same = latest && *latest == seek && (seek.flags & kFlush) && seek.format == GST_FORMAT_TIME
                      && seek.start_type == GST_SEEK_TYPE_SET;
    if (same) {
        GstState now = GST_STATE_VOID_PENDING;
        const GetState get_state = real_get_state();
        gint64 position = -1;
        const bool settling = get_state && get_state(element, &now, nullptr, 0) == GST_STATE_CHANGE_ASYNC
                              && now >= GST_STATE_PAUSED;
        // Still at the place that seek went to, or not telling yet.
        const bool there = !gst_element_query_position(element, GST_FORMAT_TIME, &position)
                           || std::llabs(position - seek.start) <= 40 * GST_MSECOND;
        if (settling && there)
            return true;
    }
    g_object_set_qdata_full(G_OBJECT(element), made_seek_quark(), new MadeSeek(seek),
                            [](gpointer data) { delete static_cast<MadeSeek *>(data); });
    return false;
}

} // namespace

extern "C" __attribute__((visibility("default"))) gboolean gst_element_seek(GstElement *element, gdouble rate,
                                                                           GstFormat format, GstSeekFlags flags,
                                                                           GstSeekType start_type, gint64 start,
                                                                           GstSeekType stop_type, gint64 stop)
{
    using Seek = gboolean (*)(GstElement *, gdouble, GstFormat, GstSeekFlags, GstSeekType, gint64, GstSeekType,
                              gint64);
    static Real<Seek> real;
    const Seek seek = real.get("gst_element_seek", &gst_element_seek);
    if (!seek)
        return FALSE;
    const int made = exact_seeks::flags_for(int(flags));
    // The stop the back end puts on a forward seek is a guess at the length.
    const seek_stop::Stop end = seek_stop::for_seek(rate, {int(stop_type), qint64(stop)});
    if (element
        && repeats_settling_seek(element, MadeSeek{rate, format, made, start_type, start, GstSeekType(end.type), end.at}))
        return TRUE;
    latest_flags.store(made);
    seeks.fetch_add(1);
    // A file without cues starts the seek at the key frame before its place.
    bool taken = false;
    if (key_frame_seeks::seek_from_key_frame(element, rate, int(format), made, int(start_type), start, end.type, end.at,
                                             taken))
        return taken;
    return seek(element, rate, format, GstSeekFlags(made), start_type, start, GstSeekType(end.type), end.at);
}

namespace {
GetState real_get_state()
{
    static Real<GetState> real;
    return real.get("gst_element_get_state", &gst_element_get_state);
}
} // namespace

extern "C" __attribute__((visibility("default"))) GstStateChangeReturn
gst_element_get_state(GstElement *element, GstState *state, GstState *pending, GstClockTime timeout)
{
    const GetState get_state = real_get_state();
    if (!get_state)
        return GST_STATE_CHANGE_FAILURE;
    if (newest_wins && timeout != 0 && element && GST_IS_PIPELINE(element)) {
        // A pipeline that has prerolled once and now settles a state change
        // (an older seek's picture, a pause or a play) takes a flushing seek
        // at once: the seek replaces whatever it was settling.
        GstState now = GST_STATE_VOID_PENDING;
        GstState next = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn settling = get_state(element, &now, &next, 0);
        if (settling == GST_STATE_CHANGE_ASYNC && now >= GST_STATE_PAUSED) {
            passed_over.fetch_add(1);
            if (state)
                *state = now;
            if (pending)
                *pending = next;
            return settling;
        }
    }
    return get_state(element, state, pending, timeout);
}

void *exact_seeks::gstreamer_function(const char *name, const void *ours)
{
    void *found = find_gstreamer_function(name, ours);
    if (!found) {
        // Said once for each name the program looks up (a handful).
        static std::mutex said_mutex;
        static std::vector<std::string> said;
        const std::lock_guard<std::mutex> lock(said_mutex);
        if (std::find(said.begin(), said.end(), name) == said.end()) {
            said.emplace_back(name);
            std::fprintf(stderr, "lumora: GStreamer's %s was not found: the media back end's calls to it fail\n", name);
        }
    }
    return found;
}

bool exact_seeks::in_effect()
{
    auto reaches = [](const char *name, void *ours) { return ::dlsym(RTLD_DEFAULT, name) == ours; };
    return reaches("gst_element_seek", reinterpret_cast<void *>(&gst_element_seek))
           && reaches("gst_element_get_state", reinterpret_cast<void *>(&gst_element_get_state));
}
#else
void *exact_seeks::gstreamer_function(const char *, const void *)
{
    return nullptr;
}

bool exact_seeks::in_effect()
{
    return false;
}
#endif
