// The back end's seeks made accurate (see exact_seeks.h). GStreamer is not
// linked: the back end loads it, and its own function is looked up there.
#include "core/exact_seeks.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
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

} // namespace

namespace exact_seeks {

int flags_for(int flags)
{
    if ((flags & kFlush) && !(flags & kChoosesItsFrame))
        flags |= kAccurate;
    return flags;
}

} // namespace exact_seeks

#ifdef Q_OS_LINUX
namespace {

// gboolean gst_element_seek(GstElement *, gdouble, GstFormat, GstSeekFlags,
//                           GstSeekType, gint64, GstSeekType, gint64)
using SeekFunction = int (*)(void *, double, int, int, int, std::int64_t, int, std::int64_t);

SeekFunction gstreamer_seek()
{
    static std::atomic<SeekFunction> found{nullptr};
    SeekFunction seek = found.load();
    if (seek)
        return seek;
    // The caller is GStreamer's user, so the library is loaded: its own
    // function is looked up in it, never this one.
    void *library = ::dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    seek = reinterpret_cast<SeekFunction>(::dlsym(library, "gst_element_seek"));
    ::dlclose(library);
    found.store(seek);
    return seek;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int gst_element_seek(void *element, double rate, int format, int flags,
                                                                      int start_type, std::int64_t start, int stop_type,
                                                                      std::int64_t stop)
{
    const SeekFunction seek = gstreamer_seek();
    if (!seek)
        return 0;  // FALSE: the seek was not made
    return seek(element, rate, format, exact_seeks::flags_for(flags), start_type, start, stop_type, stop);
}

bool exact_seeks::in_effect()
{
    return reinterpret_cast<void *>(::dlsym(RTLD_DEFAULT, "gst_element_seek")) == reinterpret_cast<void *>(&gst_element_seek);
}
#else
bool exact_seeks::in_effect()
{
    return false;
}
#endif
