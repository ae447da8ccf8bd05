// What the video surface shows of real clips: a file without a picture shows
// none of the file before it, a seek while paused shows the frame at the new
// place, with the time agreeing, and a file resumed at its saved place shows
// nothing of its beginning first.
#include "common/grey_seconds.h"
#include "common/painted_starts.h"
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using lumora_test::clip;
using lumora_test::write_saved_pos;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

} // namespace

class ShownPictureTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    bool paused() const { return w->player->playbackState() == QMediaPlayer::PausedState; }

    // The middle of the surface as painted now.
    QColor painted_middle() const
    {
        const QImage image = w->video_widget->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
    // The second the painted frame of grey_seconds.mp4 belongs to.
    int painted_second() const { return lumora_test::grey_second(painted_middle()); }
    int position_second() const { return int(w->player->position() / 1000); }
    // The elapsed time the bar reads ("00:07 / 00:20").
    QString time_read() const { return w->time_label->text().section(QLatin1Char(' '), 0, 0); }
    static QString clock(int second) { return QStringLiteral("00:%1").arg(second, 2, 10, QLatin1Char('0')); }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("grey_seconds.mp4")) && QFileInfo::exists(clip("sound_only.mp4")),
                 "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(800, 500)));
    }

    void cleanup()
    {
        close_all();
        QFile::remove(settings_path());
    }

    // A file with sound only shows none of the video before it: the surface
    // is cleared and the placeholder names the file; a video after it shows
    // its own picture again.
    void sound_only_file_shows_no_earlier_picture()
    {
        const QString video = put("clip_a.mp4");
        const QString sound = put("sound_only.mp4");
        w->load_media(video, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 500, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->video_widget->painted_frames() > 5, kWait);

        w->load_media(sound, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 500, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->placeholder_label->isVisible(), kWait);
        QCOMPARE(w->video_stack->currentWidget(), w->placeholder_label);
        QVERIFY(!w->video_widget->isVisible());
        QVERIFY(!w->video_widget->holds_frame());
        QCOMPARE(painted_middle(), QColor(Qt::black));
        QVERIFY2(w->placeholder_label->text().contains(QStringLiteral("sound_only.mp4")),
                 qPrintable(w->placeholder_label->text()));
        QVERIFY(w->windowTitle().contains(QStringLiteral("sound_only.mp4")));
        // It is still the loaded file: the window's controls act on it.
        QVERIFY(w->has_loaded_media());
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(paused(), kWait);

        w->load_media(video, true);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 500, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->video_widget->holds_frame(), kWait);
        QCOMPARE(w->video_stack->currentWidget(), w->video_widget);
        QVERIFY(!w->placeholder_label->isVisible());
    }

    // The back end starts a file at its beginning and takes the resume seek
    // only once the file is seekable; meanwhile the bar reads the saved
    // place already. No frame painted before the seek lands is from the
    // beginning: the first frame painted is at the saved place. A place out
    // of any file's range, as a hand may leave it in the settings file, is
    // taken as the end (or as no place at all).
    void resume_paints_nothing_of_the_beginning_data()
    {
        QTest::addColumn<bool>("autoplay");
        QTest::addColumn<QByteArray>("saved");  // as the settings file holds it
        QTest::addColumn<qint64>("place");  // where it resumes
        QTest::newRow("playing") << true << QByteArray("12300") << qint64(12300);
        QTest::newRow("paused") << false << QByteArray("12300") << qint64(12300);
        // Only the file's length, known once it loads, tells where that is.
        QTest::newRow("paused, saved past the end") << false << QByteArray("60000") << qint64(19500);
        QTest::newRow("paused, saved at the largest number") << false << QByteArray("9223372036854775807") << qint64(19500);
        QTest::newRow("paused, saved near the largest number") << false << QByteArray("9223372036854775000") << qint64(19500);
        QTest::newRow("paused, saved as a huge real number") << false << QByteArray("9.1e18") << qint64(19500);
        QTest::newRow("paused, saved past any real number") << false << QByteArray("1e300") << qint64(0);
        QTest::newRow("paused, saved before the start") << false << QByteArray("-9223372036854775000") << qint64(0);
    }
    void resume_paints_nothing_of_the_beginning()
    {
        QFETCH(bool, autoplay);
        QFETCH(QByteArray, saved);
        QFETCH(qint64, place);
        const QString path = put("grey_seconds.mp4");
        write_saved_pos(path, Json::parse(saved.toStdString()));
        const lumora_test::PaintedStarts painted(w->video_widget);
        w->load_media(path, autoplay);
        // The place is one the back end can seek to: it counts time in
        // nanoseconds, in a signed 64-bit number.
        QVERIFY(w->pending_seek.value_or(0) <= std::numeric_limits<qint64>::max() / 1000000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && (autoplay ? playing() : paused()),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(painted_second() >= place / 1000 && !painted.starts().isEmpty(), kWait);
        const QStringList early = painted.before(place - VideoSurfaceWidget::kHoldSlackMs);
        QVERIFY2(early.isEmpty(), qPrintable(QStringLiteral("painted before the place (ms): ") + early.join(QLatin1Char(' '))));
        // The times watched are the picture's: the grey says the same second.
        QTRY_COMPARE_WITH_TIMEOUT(int(painted.starts().last() / 1000), painted_second(), kWait);
        if (!autoplay)
            QVERIFY2(std::abs(w->player->position() - place) <= 1500, qPrintable(QString::number(w->player->position())));
    }

    // Paused, each seek shows the frame at its target: forward, back, both
    // at once, and at or past the end the last frame. The clip's picture
    // tells its second; the time in the bar reads the same second.
    void paused_seek_shows_the_frame_there_data()
    {
        QTest::addColumn<int>("start");   // second the clip rests paused at
        QTest::addColumn<QString>("keys"); // R: Right, L: Left (10 s steps)
        QTest::addColumn<int>("shown");   // second shown afterwards
        QTest::newRow("forward") << 3 << "R" << 13;
        QTest::newRow("back") << 17 << "L" << 7;
        QTest::newRow("forward then back") << 7 << "RL" << 7;
        QTest::newRow("past the end") << 15 << "R" << 19;
        QTest::newRow("past the end, then on") << 15 << "RR" << 19;
        QTest::newRow("past the end, then back") << 15 << "RL" << 9;
    }
    void paused_seek_shows_the_frame_there()
    {
        QFETCH(int, start);
        QFETCH(QString, keys);
        QFETCH(int, shown);
        const QString path = put("grey_seconds.mp4");
        write_saved_pos(path, start * 1000 + 300);
        w->load_media(path, false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && paused(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(painted_second(), start, kWait);

        for (const QChar key : keys)
            QTest::keyClick(w->windowHandle(), key == QLatin1Char('R') ? Qt::Key_Right : Qt::Key_Left);
        QTRY_VERIFY2_WITH_TIMEOUT(painted_second() == shown && position_second() == shown && time_read() == clock(shown),
                                  qPrintable(QStringLiteral("painted %1, position %2 ms, time %3")
                                                 .arg(painted_second())
                                                 .arg(w->player->position())
                                                 .arg(w->time_label->text())),
                                  kWait);
        // Paused still, on this file.
        QVERIFY(paused());
        QCOMPARE(painted_second(), shown);
        QCOMPARE(w->media_path, path);
    }
};

LUMORA_TEST_MAIN(ShownPictureTest)
#include "tst_shown_picture.moc"
