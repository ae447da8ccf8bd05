// The back end's seeks made accurate, the newest one first (see
// exact_seeks.h). The back end loads GStreamer; its own functions are found
// in that library, or else as the next definition after the program's.
#include "core/exact_seeks.h"

#include "core/key_frame_seeks.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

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

// GStreamer's own definition of `name`: the one in the library the back end
// loaded, or else the next one after the program's in the lookup order. Said
// once on the error output when there is none: the calls then fail.
void *gstreamer_function(const char *name, void *ours)
{
    void *found = nullptr;
    if (void *library = ::dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        found = ::dlsym(library, name);
        ::dlclose(library);
    }
    if (!found || found == ours)
        found = ::dlsym(RTLD_NEXT, name);
    if (!found || found == ours) {
        std::fprintf(stderr, "lumora: GStreamer's %s was not found: the media back end's calls to it fail\n", name);
        return nullptr;
    }
    return found;
}

// Looked up once, on the first call.
template <typename F> struct Real {
    std::once_flag once;
    F function = nullptr;
    F get(const char *name, F ours)
    {
        std::call_once(once, [&] { function = reinterpret_cast<F>(gstreamer_function(name, reinterpret_cast<void *>(ours))); });
        return function;
    }
};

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
    latest_flags.store(made);
    seeks.fetch_add(1);
    // A file without cues starts the seek at the key frame before its place.
    bool taken = false;
    if (key_frame_seeks::seek_from_key_frame(element, rate, int(format), made, int(start_type), start, int(stop_type),
                                             stop, taken))
        return taken;
    return seek(element, rate, format, GstSeekFlags(made), start_type, start, stop_type, stop);
}

extern "C" __attribute__((visibility("default"))) GstStateChangeReturn
gst_element_get_state(GstElement *element, GstState *state, GstState *pending, GstClockTime timeout)
{
    using GetState = GstStateChangeReturn (*)(GstElement *, GstState *, GstState *, GstClockTime);
    static Real<GetState> real;
    const GetState get_state = real.get("gst_element_get_state", &gst_element_get_state);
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

bool exact_seeks::in_effect()
{
    auto reaches = [](const char *name, void *ours) { return ::dlsym(RTLD_DEFAULT, name) == ours; };
    return reaches("gst_element_seek", reinterpret_cast<void *>(&gst_element_seek))
           && reaches("gst_element_get_state", reinterpret_cast<void *>(&gst_element_get_state));
}
#else
bool exact_seeks::in_effect()
{
    return false;
}
#endif
