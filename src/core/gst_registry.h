#pragma once
// This process's GStreamer registry, reached without linking GStreamer: the
// media back end loads it anyway, and a system without it simply has
// nothing to change here.

namespace gst_registry {

// Gives each named feature (an element or a device provider) the rank none,
// so no automatic choice of the back end's takes it: an automatic output
// tries only elements ranked above none, and a device monitor starts only
// such providers. Loading a plugin registers its features anew at their own
// ranks, so where `plugin` is named it is loaded first (a plugin is loaded
// once per process); a plugin that must never be loaded is not named, and
// its features, ranked out, are never asked for. False where GStreamer
// cannot be set up.
bool rank_out(const char *plugin, const char *const *features, int count);

template <int N> bool rank_out(const char *plugin, const char *const (&features)[N])
{
    return rank_out(plugin, features, N);
}

} // namespace gst_registry
