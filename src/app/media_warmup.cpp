#include "app/media_warmup.h"

#include "core/jack_guard.h"
#include "core/quit_signals.h"
#include "core/sound_server.h"

#include <QByteArray>
#include <QtGlobal>

#include <system_error>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif

namespace {

#if defined(Q_OS_LINUX)
// The plugins a start needs, in the order it needs them: the device
// monitor's providers (asked for when the back end starts), the audio sinks
// the automatic output tries, then the pipeline's own elements. A plugin that
// is not installed is skipped. The decoders' plugin is left to the pipeline:
// loading it takes long and holds the dynamic linker's lock all along, so any
// library the GUI thread loads meanwhile would wait for it. The pipeline asks
// for it once the window has set its media objects up, when the GUI thread
// has loaded what it needs.
const char *const kPlugins[] = {
    "pulseaudio", "alsa", "video4linux2", "vulkan", "decklink", "uvch264",
    "coreelements", "playback", "typefindfunctions", "app", "autodetect",
    "audioconvert", "audioresample", "volume", "videoconvertscale",
    "jack", "oss4", "openal", "ossaudio",
    "isomp4", "matroska", "videoparsersbad", "audioparsers",
};

void load_media_back_end()
{
    // Decided before any audio element is asked for; the window's own call
    // waits for this one. Where JACK is not to be tried, the plugins that
    // reach it (and libjack with them) are not loaded either.
    const bool jack_kept = jack_guard::keep_jack_only_where_ours();
    // So is the back end's device monitor kept off sound servers, which the
    // window's first media object would otherwise start.
    sound_server::keep_device_monitor_off();
    // Only the library Qt's back end loads anyway; nothing is linked to it,
    // so a system without GStreamer simply skips this.
    void *gst = dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!gst)
        return;
    using InitCheck = int (*)(int *, char ***, void **);
    using LoadByName = void *(*)(const char *);
    using Unref = void (*)(void *);
    const auto init_check = reinterpret_cast<InitCheck>(dlsym(gst, "gst_init_check"));
    const auto load_by_name = reinterpret_cast<LoadByName>(dlsym(gst, "gst_plugin_load_by_name"));
    const auto unref = reinterpret_cast<Unref>(dlsym(gst, "gst_object_unref"));
    if (!init_check || !load_by_name || !unref)
        return;
    {
        // gst_init_check is safe to call from two threads: the back end's
        // own call waits for this one and then returns at once. The first
        // may start GStreamer's plugin scanner: see core/gst_registry.cpp.
        const quit_signals::SignalsAsFound as_found;
        if (!init_check(nullptr, nullptr, nullptr))
            return;
    }
    for (const char *name : kPlugins) {
        if (!jack_kept && jack_guard::reaches_jack(name))
            continue;
        if (void *plugin = load_by_name(name))
            unref(plugin);
    }
}

bool uses_gstreamer()
{
    // Another back end chosen by the user gains nothing from this.
    const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
    return backend.isEmpty() || backend == "gstreamer";
}
#endif

} // namespace

MediaWarmup::MediaWarmup()
{
#if defined(Q_OS_LINUX)
    if (!uses_gstreamer())
        return;
    try {
        _thread = std::thread(load_media_back_end);
    } catch (const std::system_error &) {
        // No thread to be had: the back end loads itself, only later.
    }
#endif
}

MediaWarmup::~MediaWarmup()
{
    if (_thread.joinable())
        _thread.join();
}
