// GStreamer's registry through the library the back end loads (see
// gst_registry.h). Elsewhere than on Unix GStreamer is not the media back
// end: nothing to do there.
#include "core/gst_registry.h"

#include "core/quit_signals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

namespace gst_registry {

bool rank_out(const char *plugin, const char *const *features, int count)
{
#ifdef Q_OS_UNIX
    void *gst = ::dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!gst)
        return false;
    using InitCheck = int (*)(int *, char ***, void **);
    using LoadByName = void *(*)(const char *);
    using GetRegistry = void *(*)();
    using LookUp = void *(*)(void *, const char *);
    using SetRank = void (*)(void *, unsigned);
    using Unref = void (*)(void *);
    const auto init_check = reinterpret_cast<InitCheck>(::dlsym(gst, "gst_init_check"));
    const auto load_by_name = reinterpret_cast<LoadByName>(::dlsym(gst, "gst_plugin_load_by_name"));
    const auto get_registry = reinterpret_cast<GetRegistry>(::dlsym(gst, "gst_registry_get"));
    const auto look_up = reinterpret_cast<LookUp>(::dlsym(gst, "gst_registry_lookup_feature"));
    const auto set_rank = reinterpret_cast<SetRank>(::dlsym(gst, "gst_plugin_feature_set_rank"));
    const auto unref = reinterpret_cast<Unref>(::dlsym(gst, "gst_object_unref"));
    if (!init_check || !load_by_name || !get_registry || !look_up || !set_rank || !unref)
        return false;
    {
        // gst_init_check is safe to call from two threads: the later call
        // waits for the first and returns. The first may start GStreamer's
        // plugin scanner, which GLib starts without running our fork
        // handler: it gets the quit signals as the program found them.
        const quit_signals::SignalsAsFound as_found;
        if (!init_check(nullptr, nullptr, nullptr))
            return false;
    }
    if (plugin) {
        if (void *loaded = load_by_name(plugin))
            unref(loaded);
    }
    void *registry = get_registry();
    for (int i = 0; i < count; ++i) {
        if (void *feature = look_up(registry, features[i])) {
            set_rank(feature, 0);  // GST_RANK_NONE
            unref(feature);
        }
    }
    return true;
#else
    Q_UNUSED(plugin);
    Q_UNUSED(features);
    Q_UNUSED(count);
    return false;
#endif
}

} // namespace gst_registry
