// A first copy hands its start-up file to the media back end while the window
// is built, and the window's own load then takes that load over. These tests
// check that such a start plays as a plain load does: the saved position, the
// stored volume and mute, and a load of another file than the one handed over.
#include "common/test_env.h"
#include "common/window_fixture.h"
#include "common/media_source.h"
#include "common/painted_starts.h"

#include "app/main.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <algorithm>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QSlider>
#include <QStackedLayout>
#include <QUrl>
#include <QVideoSink>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The waits here follow a load: they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }

} // namespace

class StartupPreloadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest");
    }

    void cleanup() { QFile::remove(settings_path()); }

    // The start road of src/app/main.cpp: window with the file, shown, then the load.
    void preloaded_start_plays_as_a_plain_load_data()
    {
        QTest::addColumn<QString>("handed_over");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("same file") << clip("clip_a.mp4") << clip("clip_a.mp4");
        // Not what main does, but the load must not play the file handed over.
        QTest::newRow("another file") << clip("clip_b.mp4") << clip("clip_a.mp4");
    }
    void preloaded_start_plays_as_a_plain_load()
    {
        QFETCH(QString, handed_over);
        QFETCH(QString, loaded);
        Settings s = load_settings();
        s["resume_playback"] = true;
        s["volume_level"] = 30;
        s["volume_muted"] = true;
        Json entry = Json::object();
        entry["path"] = loaded.toStdString();
        entry["pos"] = 2500;
        entry["playing"] = true;
        entry["last_open"] = 1;
        s["positions"][normalize_media_path(loaded).toStdString()] = entry;
        QVERIFY(save_settings(s));

        VideoPlayer w(media_to_preload(handed_over));
        const lumora_test::PaintedStarts painted(w.video_widget);
        w.show();
        QSignalSpy reloads(w.player, &ThreadedPlayer::sourceChanged);
        open_startup_media(w, loaded);
        QVERIFY(lumora_test::wait_paths_answered(&w));
        // The file is opened off the window's thread: the player gets it soon after.
        QTRY_VERIFY_WITH_TIMEOUT(lumora_test::source_is_file(w.player->source(), loaded), kWait);
        // The load of the file handed over goes on (it is never let go, and
        // handed to the back end once at most: before the load, unseen, or
        // as its open answers); another file is loaded anew.
        const auto unloads = [&reloads] {
            return std::count_if(reloads.cbegin(), reloads.cend(),
                                 [](const QList<QVariant> &args) { return args.at(0).toUrl().isEmpty(); });
        };
        const auto verify_one_load = [&] {
            if (handed_over == loaded) {
                QCOMPARE(unloads(), 0);
                QVERIFY(reloads.count() <= 1);
            } else {
                for (const auto &args : reloads)
                    QVERIFY(!lumora_test::source_is_file(args.at(0).toUrl(), handed_over));
            }
        };
        verify_one_load();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(w.media_path, loaded);
        QCOMPARE(w.video_stack->currentWidget(), static_cast<QWidget *>(w.video_widget));
        QCOMPARE(w.player->videoOutput(), static_cast<QObject *>(w.video_widget->video_sink()));
        // Plays from the saved position, with the stored volume and mute.
        QTRY_VERIFY_WITH_TIMEOUT(w.player->playbackState() == QMediaPlayer::PlayingState, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w.player->position() >= 2400, kWait);
        QVERIFY(w.player->position() < 5000);
        QCOMPARE(w.volume_slider->value(), 30);
        QVERIFY(w.audio_output->isMuted());
        QCOMPARE(w.player->audioOutput(), w.audio_output);
        QVERIFY(qAbs(w.audio_output->volume() - 0.3f) < 0.01f);
        // The frames reach the window's surface; none of the file's
        // beginning is painted before the saved place.
        QTRY_VERIFY_WITH_TIMEOUT(w.video_widget->video_sink()->videoFrame().isValid(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!painted.starts().isEmpty(), kWait);
        QVERIFY2(painted.before(2500 - VideoSurfaceWidget::kHoldSlackMs).isEmpty(),
                 qPrintable(painted.before(2500 - VideoSurfaceWidget::kHoldSlackMs).join(QLatin1Char(' '))));
        verify_one_load();  // nor later
    }

    // Only a file the window's load takes as it is gets handed over early.
    void only_regular_files_are_handed_over()
    {
        QCOMPARE(media_to_preload(clip("clip_a.mp4")), clip("clip_a.mp4"));
        QCOMPARE(media_to_preload(QString()), QString());
        QCOMPARE(media_to_preload(lumora_test::media_dir()), QString());
        QCOMPARE(media_to_preload(clip("no_such_clip.mp4")), QString());
    }
};

LUMORA_TEST_MAIN(StartupPreloadTest)
#include "tst_startup_preload.moc"
