// The player's sound placed by the pipeline's clock alone (see
// sound_clock.h).
#include "core/sound_clock.h"

#include "core/exact_seeks.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <gst/gst.h>

namespace {

// An audio sink (GstAudioBaseSink and its kinds: PulseAudio's, ALSA's,
// JACK's) is told by its property of how it follows a clock not its own.
void place_by_pipeline_clock(GstElement *element)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "slave-method"))
        gst_util_set_object_arg(G_OBJECT(element), "slave-method", "none");
}

void on_element_added(GstBin *, GstBin *, GstElement *element, gpointer)
{
    place_by_pipeline_clock(element);
}

GQuark watched_quark()
{
    static const GQuark quark = g_quark_from_static_string("lumora-sound-clock");
    return quark;
}

// Every audio sink the pipeline holds now, and every one added to it or to
// a bin in it later (the back end's audio output is a bin of its own, whose
// automatic sink makes its real sink as it starts).
void watch(GstPipeline *pipeline)
{
    GObject *object = G_OBJECT(pipeline);
    if (g_object_get_qdata(object, watched_quark()))
        return;
    g_object_set_qdata(object, watched_quark(), GINT_TO_POINTER(1));
    g_signal_connect(object, "deep-element-added", G_CALLBACK(on_element_added), nullptr);
    GstIterator *children = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue child = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(children, &child)) {
        case GST_ITERATOR_OK:
            place_by_pipeline_clock(GST_ELEMENT(g_value_get_object(&child)));
            g_value_reset(&child);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(children);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&child);
    gst_iterator_free(children);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void gst_pipeline_use_clock(GstPipeline *pipeline, GstClock *clock)
{
    using UseClock = void (*)(GstPipeline *, GstClock *);
    static const auto real = reinterpret_cast<UseClock>(
        exact_seeks::gstreamer_function("gst_pipeline_use_clock", reinterpret_cast<const void *>(&gst_pipeline_use_clock)));
    if (!real)
        return;
    real(pipeline, clock);
    // A pipeline left to pick its clock picks the sound output's, which its
    // sink then needs not follow.
    if (pipeline && clock)
        watch(pipeline);
}

bool sound_clock::in_effect()
{
    return ::dlsym(RTLD_DEFAULT, "gst_pipeline_use_clock") == reinterpret_cast<void *>(&gst_pipeline_use_clock);
}
#else
bool sound_clock::in_effect()
{
    return false;
}
#endif
