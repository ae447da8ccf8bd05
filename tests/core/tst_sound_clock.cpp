// The player's sound placed by its pipeline's clock alone: the program's own
// gst_pipeline_use_clock is the one a caller reaches, it pins the clock as
// GStreamer's does, and an audio sink in a pipeline pinned to a clock, there
// before or added later inside a bin, places its sound without following
// its server's clock; a pipeline that picks its own clock is left alone.
// The sound heard after seeks is tested with the whole window
// (tst_sound_after_seeks).
#include "common/test_env.h"
#include "core/sound_clock.h"

#include <QtTest>

#ifdef Q_OS_LINUX
#include <gst/gst.h>
#endif

class SoundClockTest : public QObject {
    Q_OBJECT

private slots:
#ifdef Q_OS_LINUX
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        QVERIFY(sound_clock::in_effect());
        // PulseAudio's sink is made without reaching a server: it opens its
        // connection only when started.
        GstElement *probe = gst_element_factory_make("pulsesink", nullptr);
        if (!probe)
            QSKIP("GStreamer's PulseAudio plugin is not installed (scripts/deps.sh installs it)");
        gst_object_unref(probe);
    }

    void pinned_pipeline_places_sound_by_its_clock_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("sink_first");
        QTest::newRow("pinned, sink added after") << true << false;
        QTest::newRow("pinned, sink there before") << true << true;
        QTest::newRow("left to pick its clock") << false << false;
    }
    void pinned_pipeline_places_sound_by_its_clock()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, sink_first);
        GstElement *pipeline = gst_pipeline_new(nullptr);
        // As the back end's audio output: a bin of its own holding the sink.
        GstElement *output = gst_bin_new(nullptr);
        GstElement *sink = gst_element_factory_make("pulsesink", nullptr);
        GstElement *other = gst_element_factory_make("fakesink", nullptr);
        QVERIFY(pipeline && output && sink && other);
        gst_bin_add(GST_BIN(output), sink);
        if (sink_first)
            gst_bin_add_many(GST_BIN(pipeline), output, other, nullptr);
        GstClock *system = gst_system_clock_obtain();
        if (pinned)
            gst_pipeline_use_clock(GST_PIPELINE(pipeline), system);
        if (!sink_first)
            gst_bin_add_many(GST_BIN(pipeline), output, other, nullptr);
        if (pinned) {
            // Pinned as GStreamer's own function pins it.
            GstClock *runs_on = gst_pipeline_get_pipeline_clock(GST_PIPELINE(pipeline));
            QCOMPARE(runs_on, system);
            gst_object_unref(runs_on);
        }
        gint method = -1;
        g_object_get(sink, "slave-method", &method, nullptr);
        GEnumClass *methods = G_ENUM_CLASS(g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(
            g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "slave-method"))));
        const GEnumValue *value = g_enum_get_value(methods, method);
        QVERIFY(value);
        QCOMPARE(QByteArray(value->value_nick), pinned ? QByteArray("none") : QByteArray("skew"));
        g_type_class_unref(methods);
        gst_object_unref(system);
        gst_object_unref(pipeline);
    }
#endif
};

LUMORA_TEST_GUILESS_MAIN(SoundClockTest)
#include "tst_sound_clock.moc"
