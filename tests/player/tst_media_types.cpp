// Every type of file the window offers to open plays through the real back
// end: one short clip of each (scripts/make-test-media.sh makes them, with
// the codecs ffmpeg picks for each container), loaded as a user opens it.
// A type whose demuxer or decoders the set-up leaves out fails its row.
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QtTest>

namespace {

using lumora_test::clip;

} // namespace

class MediaTypesTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("sample.wmv")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(640, 480)));
    }

    void cleanup() { close_all(); }

    void offered_type_plays_data()
    {
        QTest::addColumn<QString>("source");  // a clip of the type, 3 s long
        QTest::newRow(".mp4 (H.264, AAC)") << QStringLiteral("clip_b.mp4");
        QTest::newRow(".mkv (H.264, AAC)") << QStringLiteral("clip_c.mkv");
        QTest::newRow(".webm (VP9, Opus)") << QStringLiteral("sample.webm");
        QTest::newRow(".avi (MPEG-4 part 2, MP3)") << QStringLiteral("sample.avi");
        QTest::newRow(".mov (H.264, AAC)") << QStringLiteral("sample.mov");
        QTest::newRow(".flv (Sorenson Spark, MP3)") << QStringLiteral("sample.flv");
        QTest::newRow(".wmv (WMV2, WMA2)") << QStringLiteral("sample.wmv");
        QTest::newRow(".m4v (H.264, AAC)") << QStringLiteral("sample.m4v");
    }
    // The file, alone in its folder, is listed as the folder's playlist,
    // plays with its picture and sound, and its time runs on.
    void offered_type_plays()
    {
        QFETCH(QString, source);
        const QString path = put(source, QStringLiteral("film.") + QFileInfo(source).suffix());
        QVERIFY(!path.isEmpty());
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist, QStringList{path});
        // Ends early when the window gives the file up.
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable() || (playing() && w->player->position() > 300),
                                 lumora_test::kLoadWait);
        QVERIFY2(!w->load_unplayable(), qPrintable(w->placeholder_label->text()));
        const qint64 at = w->player->position();
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() >= at + 500 || w->load_unplayable(), lumora_test::kPlaybackWait);
        QVERIFY2(!w->load_unplayable(), qPrintable(w->placeholder_label->text()));
        QVERIFY(w->player->hasVideo());
        QVERIFY(w->player->hasAudio());
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
        QTRY_VERIFY_WITH_TIMEOUT(w->video_widget->painted_frames() > 0, lumora_test::kPlaybackWait);
    }
};

LUMORA_TEST_MAIN(MediaTypesTest)
#include "tst_media_types.moc"
