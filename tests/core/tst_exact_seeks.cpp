// The back end's seeks made accurate: a flushing seek gets the accurate flag,
// one that says itself where to land is left alone, and the program's own
// definitions are the ones the back end's calls reach. GStreamer's own
// functions are found, and a newer seek does not wait for an older one's
// picture within the scope that asks for it.
#include "common/test_env.h"
#include "core/exact_seeks.h"

#include <QMediaPlayer>
#include <QUrl>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#include <gst/gst.h>
#endif

class ExactSeeksTest : public QObject {
    Q_OBJECT

private slots:
    void flags_data()
    {
        // GStreamer's seek flags.
        enum { Flush = 1, Accurate = 2, KeyUnit = 4, Segment = 8, TrickMode = 16, SnapBefore = 32, SnapAfter = 64,
               TrickModeKeyUnits = 128, InstantRateChange = 1024 };
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("made");
        QTest::newRow("the back end's seek") << int(Flush) << int(Flush | Accurate);
        QTest::newRow("accurate already") << int(Flush | Accurate) << int(Flush | Accurate);
        QTest::newRow("a segment seek") << int(Flush | Segment) << int(Flush | Segment | Accurate);
        QTest::newRow("to a key frame") << int(Flush | KeyUnit) << int(Flush | KeyUnit);
        QTest::newRow("snapping to a key frame") << int(Flush | KeyUnit | SnapBefore) << int(Flush | KeyUnit | SnapBefore);
        QTest::newRow("snapping after") << int(Flush | SnapAfter) << int(Flush | SnapAfter);
        QTest::newRow("a trick mode") << int(Flush | TrickMode | TrickModeKeyUnits) << int(Flush | TrickMode | TrickModeKeyUnits);
        QTest::newRow("without a flush") << 0 << 0;
        QTest::newRow("a rate change in place") << int(InstantRateChange) << int(InstantRateChange);
    }
    void flags()
    {
        QFETCH(int, asked);
        QFETCH(int, made);
        QCOMPARE(exact_seeks::flags_for(asked), made);
    }

#ifdef Q_OS_LINUX
    // A program built on the core exports the definitions, looking the
    // names up finds them, and GStreamer's own are found beside them: never
    // the program's, nothing for a name GStreamer lacks.
    void gstreamers_own_functions_are_found()
    {
        QVERIFY(exact_seeks::in_effect());
        void *library = ::dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        QVERIFY(library);
        for (const char *name : {"gst_element_seek", "gst_element_get_state"}) {
            void *ours = ::dlsym(RTLD_DEFAULT, name);
            void *found = exact_seeks::gstreamer_function(name, ours);
            QVERIFY2(found && found != ours, name);
            QCOMPARE(found, ::dlsym(library, name));
        }
        ::dlclose(library);
        QVERIFY(!exact_seeks::gstreamer_function("gst_element_seek_to_nowhere_at_all"));
    }

    // The back end's own seek, made by a media player, goes through the
    // definition here and on to GStreamer accurate.
    void the_back_ends_seeks_reach_it()
    {
        QMediaPlayer player;
        player.setSource(QUrl::fromLocalFile(QDir(lumora_test::media_dir()).filePath(QStringLiteral("long_a.mp4"))));
        QTRY_VERIFY_WITH_TIMEOUT(player.mediaStatus() == QMediaPlayer::LoadedMedia && player.isSeekable(), 30000);
        const quint64 before = exact_seeks::seeks_made();
        player.setPosition(12000);
        QCOMPARE(exact_seeks::seeks_made(), before + 1);
        QCOMPARE(exact_seeks::last_flags() & 3, 3);  // flushing and accurate
        QTRY_COMPARE_WITH_TIMEOUT(player.position(), qint64(12000), 30000);
    }

    // A pipeline that has prerolled and now settles a flushing seek (its
    // sink is given no frame, so it settles for good): within the scope a
    // state query does not wait for it; outside, and for a pipeline that has
    // not prerolled yet, the query waits as asked. The very same seek asked
    // again meanwhile is not made twice.
    void a_newer_seek_does_not_wait_for_an_older_picture()
    {
        gst_init(nullptr, nullptr);
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch("videotestsrc ! fakesink name=sink", &error);
        QVERIFY2(pipeline, error ? error->message : "no pipeline");
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        const auto starve = [pad] {
            return gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; },
                nullptr, nullptr);
        };
        const auto settle = [pipeline](GstClockTime timeout) {
            GstState state = GST_STATE_VOID_PENDING;
            return gst_element_get_state(pipeline, &state, nullptr, timeout);
        };
        const quint64 passed = exact_seeks::waits_passed_over();

        // Not prerolled yet: waited for even within the scope.
        const gulong starving = starve();
        QCOMPARE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
        {
            const exact_seeks::NewestSeekWins newest;
            QCOMPARE(settle(20 * GST_MSECOND), GST_STATE_CHANGE_ASYNC);
        }
        QCOMPARE(exact_seeks::waits_passed_over(), passed);
        gst_pad_remove_probe(pad, starving);
        QCOMPARE(settle(30 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);

        // A flushing seek whose picture never comes.
        starve();
        const auto seek_to = [pipeline](GstClockTime place) {
            return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, gint64(place),
                                    GST_SEEK_TYPE_NONE, -1);
        };
        const quint64 seeks = exact_seeks::seeks_made();
        QVERIFY(seek_to(GST_SECOND));
        QCOMPARE(exact_seeks::seeks_made(), seeks + 1);
        QCOMPARE(settle(20 * GST_MSECOND), GST_STATE_CHANGE_ASYNC);
        QCOMPARE(exact_seeks::waits_passed_over(), passed);
        {
            const exact_seeks::NewestSeekWins newest;
            QCOMPARE(settle(GST_CLOCK_TIME_NONE), GST_STATE_CHANGE_ASYNC);
        }
        QCOMPARE(exact_seeks::waits_passed_over(), passed + 1);

        // The same seek asked again while its picture is still to come is
        // not made again (the back end asks so as it leaves its stopped
        // state); a seek elsewhere is.
        QVERIFY(seek_to(GST_SECOND));
        QCOMPARE(exact_seeks::seeks_made(), seeks + 1);
        QVERIFY(seek_to(2 * GST_SECOND));
        QCOMPARE(exact_seeks::seeks_made(), seeks + 2);

        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pad);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
#endif
};

LUMORA_TEST_GUILESS_MAIN(ExactSeeksTest)
#include "tst_exact_seeks.moc"
