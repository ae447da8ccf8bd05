// The seek hint and preview over the position slider: nothing without media,
// the 120 ms throttle, the popup's place on the screen, and the frame shown
// for a real clip at a known time.
#include "common/check_word.h"
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/exact_seeks.h"
#include "core/paths.h"
#include "ui/player/window.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using lumora_test::CheckWord;

constexpr int kWait = 30000;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

// The frame of `path` at `ms`, decoded by ffmpeg, as a small grey image.
QImage reference_frame(const QString &path, qint64 ms, const QString &out)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-ss", QString::number(ms / 1000.0, 'f', 3), "-i", path,
                                            "-frames:v", "1", out});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return QImage();
    return QImage(out);
}

QImage small_grey(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32)
        .scaled(80, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_Grayscale8);
}

// Mean absolute difference of two images, 0..255.
double difference(const QImage &a, const QImage &b)
{
    const QImage x = small_grey(a);
    const QImage y = small_grey(b);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(int(p[col]) - int(q[col]));
    }
    return sum / (x.width() * x.height());
}

// How long this thread has waited, ready to run, for a CPU (ms; 0 where the
// system does not say): time a loaded machine took from it, not time it
// spent working or held up.
qint64 waited_for_a_cpu_ms()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toLongLong() / 1000000 : 0;
}

// The longest wait between the ticks of a 10 ms timer on the GUI thread:
// how long the window stopped answering while it ran. What the thread spent
// waiting for a CPU is not counted: a hang or work on this thread shows, the
// share of a busy machine's cores it was not given does not.
class GapMeter {
public:
    GapMeter()
    {
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            const qint64 waited = waited_for_a_cpu_ms();
            note(now - last, waited - last_waited);
            last = now;
            last_waited = waited;
        });
        clock.start();
        last_waited = waited_for_a_cpu_ms();
        tick.start();
    }
    qint64 worst_ms()
    {
        note(clock.elapsed() - last, waited_for_a_cpu_ms() - last_waited);
        return worst;
    }
    QString told()
    {
        return QStringLiteral("the window stopped for %1 ms, besides %2 ms waiting for a CPU")
            .arg(worst_ms())
            .arg(worst_waited);
    }

private:
    void note(qint64 gap, qint64 waited)
    {
        if (gap - waited > worst) {
            worst = gap - waited;
            worst_waited = waited;
        }
    }
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 last_waited = 0;
    qint64 worst = 0;
    qint64 worst_waited = 0;
};

} // namespace

class SeekPreviewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoPlayer> w;

    void show_window()
    {
        w->resize(900, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    QPoint slider_point(double fraction)
    {
        return QPoint(int(w->position_slider->width() * fraction), w->position_slider->height() / 2);
    }
    // The same point in the window, for input through the platform window.
    QPoint window_point(double fraction) { return w->position_slider->mapTo(w.get(), slider_point(fraction)); }
    // The tool tip's event at the point where the pointer rests, as Qt sends it.
    void send_tool_tip(double fraction)
    {
        const QPoint local = slider_point(fraction);
        QHelpEvent help(QEvent::ToolTip, local, w->position_slider->mapToGlobal(local));
        QCoreApplication::sendEvent(w->position_slider, &help);
    }

    // The preview on, a clip (the long one) loaded and the pointer come to
    // rest at `fraction` of the slider, through the platform window, until
    // its picture shows.
    void show_first_picture(double fraction, const QString &file = QStringLiteral("long_a.mp4"))
    {
        w->show_seek_preview = true;
        show_window();
        w->load_media(clip(file), false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 0, kWait);
        QTest::mouseMove(w->windowHandle(), window_point(fraction));
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause
                                     && !w->preview_seek_timer->isActive(), kWait);
    }

private slots:
    void init()
    {
        QFile::remove(settings_path());
        w = std::make_unique<VideoPlayer>();
    }
    void cleanup()
    {
        // Qt drops a mouse move to the point where the pointer already is,
        // and that point outlives the window: every window of this test sits
        // in the same place, so a test that ended over the slider would
        // swallow the next test's first hover at the same spot.
        if (w->isVisible()) {
            QTest::mouseMove(w->windowHandle(), QPoint(1, 1));
            QTest::mouseMove(w.get(), QPoint(1, 1));
        }
        w.reset();
        QFile::remove(settings_path());
    }

    void nothing_without_media()
    {
        w->show_seek_preview = true;
        show_window();
        QTest::mouseMove(w->position_slider, slider_point(0.5));
        QVERIFY(!w->preview_target_ms);
        QVERIFY(!w->preview_seek_timer->isActive());
        QVERIFY(!w->seek_preview_label->isVisible());
    }

    // The first move starts the 120 ms wait; moves during it only replace
    // the target; then one seek goes to the latest target.
    void throttle_keeps_the_latest_target()
    {
        w->show_seek_preview = true;
        show_window();
        w->load_media(clip("long_a.mp4"), false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 0, kWait);
        QCOMPARE(w->preview_seek_timer->interval(), 120);
        QVERIFY(w->preview_seek_timer->isSingleShot());
        QTest::mouseMove(w->position_slider, slider_point(0.2));
        QVERIFY(w->preview_seek_timer->isActive());
        const int remaining = w->preview_seek_timer->remainingTime();
        QTest::mouseMove(w->position_slider, slider_point(0.7));
        QVERIFY(w->preview_seek_timer->remainingTime() <= remaining);  // not restarted
        const qint64 latest = qint64(
            VideoPlayer::slider_value_from_pos(w->position_slider, slider_point(0.7)) / 1000.0 * double(w->duration));
        QCOMPARE(w->preview_target_ms, std::optional<qint64>(latest));
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_pending_pause, kWait);
        QTRY_VERIFY(w->seek_preview_label->isVisible());
        QCOMPARE(w->seek_preview_label->parentWidget(), static_cast<QWidget *>(w.get()));
        QVERIFY(w->seek_preview_label->isWindow());

        // Leaving the slider ends the hover; a late timeout does nothing.
        QTest::mouseMove(w->position_slider, slider_point(0.4));
        w->hide_seek_preview();
        QVERIFY(!w->seek_preview_label->isVisible());
        QVERIFY(!w->preview_target_ms);
    }

    void placement_kept_on_screen_data()
    {
        QTest::addColumn<QPoint>("anchor");   // relative to the available area's top left
        QTest::addColumn<QPoint>("expected");
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        const int cx = area.width() / 2;
        const int low = area.height() - 40;
        QTest::newRow("centred above") << QPoint(cx, low) << QPoint(cx - 96, low - 114 - 12);
        QTest::newRow("left edge") << QPoint(10, low) << QPoint(0, low - 114 - 12);
        QTest::newRow("right edge") << QPoint(area.width() - 5, low) << QPoint(area.width() - 1 - 192, low - 114 - 12);
        QTest::newRow("top edge") << QPoint(cx, 50) << QPoint(cx - 96, 0);
    }
    void placement_kept_on_screen()
    {
        QFETCH(QPoint, anchor);
        QFETCH(QPoint, expected);
        const QPoint origin = QGuiApplication::primaryScreen()->availableGeometry().topLeft();
        w->seek_preview_label->resize(192, 114);
        w->preview_anchor_pos = origin + anchor;
        w->position_seek_preview();
        QCOMPARE(w->seek_preview_label->pos(), origin + expected);
    }

    // The picture is the clip's frame at the time under the pointer, also for
    // the very first preview after the file was loaded.
    void frame_at_the_time_under_the_pointer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is needed for the reference frames");
        w->show_seek_preview = true;
        show_window();
        const QString path = clip("long_a.mp4");
        w->load_media(path, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 0, kWait);
        QTemporaryDir dir;
        const QImage start = reference_frame(path, 0, dir.filePath("start.png"));
        QVERIFY(!start.isNull());

        for (double fraction : {0.62, 0.31}) {
            w->preview_image = QImage();
            QTest::mouseMove(w->position_slider, slider_point(fraction));
            QVERIFY(w->preview_target_ms);
            const qint64 target = *w->preview_target_ms;
            QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause, kWait);
            const QImage expected = reference_frame(path, target, dir.filePath("at.png"));
            QVERIFY(!expected.isNull());
            const double to_expected = difference(w->preview_image, expected);
            const double to_start = difference(w->preview_image, start);
            QVERIFY2(to_expected < 12 && to_expected * 2 < to_start,
                     qPrintable(QStringLiteral("target %1 ms: %2 to its frame, %3 to the first")
                                    .arg(target).arg(to_expected).arg(to_start)));
            QTRY_VERIFY(w->seek_preview_label->isVisible());
            QVERIFY(w->seek_preview_label->pixmap().width() <= 180);
            QVERIFY(w->seek_preview_label->pixmap().height() <= 102);
            w->hide_seek_preview();
        }
    }

    // Files whose frame times are not their places: a transport stream like
    // a TV recording (its timestamps start at 11.4 s), an MP4 whose streams
    // start 10 s late and one cut without re-encoding (its pictures start
    // 4 s into the track). The picture is the frame at the hovered place:
    // its time less the file's frame offset is the place, within a frame or
    // two, and its grey says the second of the clip it belongs to.
    // The container's check that never answers or fails does not keep the
    // preview waiting: it shows the frame of the hovered place all the same.
    void frame_of_the_hovered_place_in_every_kind_of_file_data()
    {
        QTest::addColumn<QString>("file");
        // Where the clip's own seconds begin on the file's time line (ms).
        QTest::addColumn<qint64>("content_start_ms");
        // The back end's frame times less the places (what the check tells).
        QTest::addColumn<qint64>("offset_ms");
        QTest::addColumn<QList<double>>("fractions");
        QTest::addColumn<CheckWord>("word");
        QTest::newRow("from 0") << "grey_seconds.mp4" << qint64(0) << qint64(0) << QList<double>{0.62, 0.31}
                                << CheckWord::Answers;
        // Its time counts from its first picture, as other players count
        // it; the back end's frame times from its clock, which starts 0.7 s
        // before.
        QTest::newRow("transport stream starting late")
            << "late_start.ts" << qint64(0) << qint64(700) << QList<double>{0.62, 0.31} << CheckWord::Answers;
        // Nothing is shown in the first 10 s.
        QTest::newRow("mp4 starting late") << "late_start.mp4" << qint64(10000) << qint64(-10000)
                                           << QList<double>{0.85, 0.6} << CheckWord::Answers;
        QTest::newRow("mp4 with an edit list") << "cut_edit.mp4" << qint64(-4000) << qint64(4000)
                                               << QList<double>{0.62, 0.31} << CheckWord::Answers;
        for (const CheckWord word : {CheckWord::NeverAnswers, CheckWord::Fails}) {
            const QString told = lumora_test::check_word_name(word);
            QTest::newRow(qPrintable(QStringLiteral("from 0, ") + told))
                << "grey_seconds.mp4" << qint64(0) << qint64(0) << QList<double>{0.62, 0.31} << word;
            QTest::newRow(qPrintable(QStringLiteral("mp4 starting late, ") + told))
                << "late_start.mp4" << qint64(10000) << qint64(-10000) << QList<double>{0.85, 0.6} << word;
        }
    }
    void frame_of_the_hovered_place_in_every_kind_of_file()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(qint64, offset_ms);
        QFETCH(QList<double>, fractions);
        QFETCH(CheckWord, word);
        QVERIFY(lumora_test::let_check_say(w.get(), word));
        w->show_seek_preview = true;
        show_window();
        w->load_media(clip(file), false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 0, kWait);
        QWindow *window = w->windowHandle();
        for (double fraction : fractions) {
            w->preview_image = QImage();
            QTest::mouseMove(window, window_point(fraction));
            QVERIFY(w->preview_target_ms);
            const qint64 target = *w->preview_target_ms;
            QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause
                                         && !w->preview_seek_timer->isActive(), kWait);
            QVERIFY(w->preview_image_start_us >= 0);
            if (word == CheckWord::Answers)
                QTRY_VERIFY_WITH_TIMEOUT(w->picture_facts && w->picture_facts->frame_offset_us
                                             && std::llabs(*w->picture_facts->frame_offset_us - offset_ms * 1000) <= 1000,
                                         kWait);
            const qint64 place = (w->preview_image_start_us - offset_ms * 1000) / 1000;
            QVERIFY2(place >= target - 80 && place <= target + 80,
                     qPrintable(QStringLiteral("hovered %1 ms, the picture's place %2 ms").arg(target).arg(place)));
            const QColor c = w->preview_image.pixelColor(w->preview_image.width() / 2, w->preview_image.height() / 2);
            const int second = int(std::lround(c.green() * 219.0 / 255.0 / 10.0));
            QCOMPARE(second, int((place - content_start_ms) / 1000));
            QTRY_VERIFY(w->seek_preview_label->isVisible());
            w->hide_seek_preview();
        }
    }

    // The pointer moving steadily along the slider of a file whose key
    // frames lie 10 s apart (each seek decodes for as long as the frames
    // from its key frame take), then resting: the seeks for places it
    // passed that the back end had not begun are never made, and the
    // picture is the resting place's.
    void moving_pointer_comes_to_its_rest()
    {
        show_first_picture(0.5, QStringLiteral("long_gop.mp4"));
        if (QTest::currentTestFailed())
            return;
        QWindow *window = w->windowHandle();
        for (int step = 1; step <= 16; ++step) {
            QTest::mouseMove(window, window_point(0.5 + 0.025 * step));
            // The hand moves on once the preview has sent this place on (or
            // already shows it).
            const std::optional<qint64> passing = w->preview_target_ms;
            QVERIFY(passing);
            QTRY_VERIFY_WITH_TIMEOUT(w->preview_seek_in_flight == passing || w->preview_shown_ms == passing, kWait);
        }
        const qint64 target = *w->preview_target_ms;
        const quint64 seeks_before = exact_seeks::seeks_made();
        const auto place = [this] {
            return w->preview_image_start_us < 0 || !w->picture_facts || !w->picture_facts->frame_offset_us
                       ? qint64(-1)
                       : (w->preview_image_start_us - *w->picture_facts->frame_offset_us) / 1000;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(place() - target) <= 80 && !w->preview_pending_pause,
                                  qPrintable(QStringLiteral("rested at %1 ms, the picture's place %2 ms").arg(target).arg(place())),
                                  kWait);
        // The back end went to the resting place, and at most tried it
        // again when no frame came in time; nothing of the way there.
        const quint64 made = exact_seeks::seeks_made() - seeks_before;
        QVERIFY2(made <= 3, qPrintable(QStringLiteral("%1 seeks made after the pointer rested").arg(made)));
    }

    // The pointer at the slider's end, past the file's last picture: the
    // preview is that last picture, not the one of the place hovered before
    // (the back end sent to the very end of a file decodes none there). The
    // slider of a Matroska file whose timestamps start late ends where its
    // pictures end, not as far again past them as its first timestamp lies;
    // that of one whose header gives no length, or the whole file's length
    // for a file cut short, where its data ends.
    void last_picture_past_the_end_data()
    {
        QTest::addColumn<QString>("file");
        // Where the clip's own seconds begin on the file's time line (ms).
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<qint64>("length_ms");
        QTest::newRow("from 0") << "grey_seconds.mp4" << qint64(0) << qint64(20000);
        QTest::newRow("mp4 starting late") << "late_start.mp4" << qint64(10000) << qint64(22000);
        // Its places count from its first timestamp, the sound's: its
        // pictures start 23 ms later.
        QTest::newRow("matroska starting late") << "late_start.mkv" << qint64(23) << qint64(12023);
        // Its header gives no length; its sound ends half a millisecond
        // after its last picture.
        QTest::newRow("webm from a browser's recorder") << "live.webm" << qint64(7) << qint64(12008);
        // Its header says 20 s.
        QTest::newRow("matroska cut short") << "cut_short.mkv" << qint64(23) << qint64(12023);
        // Its pictures start 46 ms in; its demuxer sends none that starts
        // before a seek's place.
        QTest::newRow("windows media") << "grey_seconds.wmv" << qint64(46) << qint64(20046);
    }
    void last_picture_past_the_end()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(qint64, length_ms);
        show_first_picture(0.5, file);
        if (QTest::currentTestFailed())
            return;
        // Within a frame: the sound may end a little after the picture.
        QVERIFY2(std::abs(w->duration - length_ms) <= 40, qPrintable(QString::number(w->duration)));
        const qint64 end = w->duration;
        w->preview_image = QImage();
        QSlider *slider = w->position_slider;
        QTest::mouseMove(w->windowHandle(), slider->mapTo(w.get(), QPoint(slider->width() - 1, slider->height() / 2)));
        QCOMPARE(w->preview_target_ms, std::optional<qint64>(end));
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause
                                     && !w->preview_seek_timer->isActive(), kWait);
        QVERIFY(w->picture_facts && w->picture_facts->frame_offset_us && w->preview_image_start_us >= 0);
        const qint64 place = (w->preview_image_start_us - *w->picture_facts->frame_offset_us) / 1000;
        const QColor c = w->preview_image.pixelColor(w->preview_image.width() / 2, w->preview_image.height() / 2);
        const int second = int(std::lround(c.green() * 219.0 / 255.0 / 10.0));
        QVERIFY2(place >= end - 80 && place < end && second == int((place - content_start_ms) / 1000),
                 qPrintable(QStringLiteral("the picture's place %1 ms, its grey that of second %2").arg(place).arg(second)));
        QTRY_VERIFY(w->seek_preview_label->isVisible());
        w->hide_seek_preview();
    }

    // Pixels stored 64:45 as wide as tall (DVD and broadcast video) are
    // watched at 16:9, in the preview as in the window; a file that also
    // says its picture is turned a quarter is watched at 9:16.
    void preview_of_anamorphic_video_has_its_shape_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("shape");  // width over height
        QTest::newRow("wide pixels") << "wide_pixels.mp4" << 16.0 / 9.0;
        QTest::newRow("wide pixels, turned") << "wide_pixels_turned.mp4" << 9.0 / 16.0;
    }
    void preview_of_anamorphic_video_has_its_shape()
    {
        QFETCH(QString, file);
        QFETCH(double, shape);
        show_first_picture(0.5, file);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(w->seek_preview_label->isVisible(), kWait);
        const QSize shown = w->seek_preview_label->pixmap().deviceIndependentSize().toSize();
        const double ratio = double(shown.width()) / shown.height();
        QVERIFY2(std::abs(ratio - shape) < 0.03, qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
        w->hide_seek_preview();
    }

    // On a busy machine a frame of an earlier seek further on can reach the
    // window after the next seek was sent. It lies past the new target, so
    // the floor that keeps out frames from before a seek lets it through;
    // it must not become the new picture nor end the new seek.
    void late_frame_of_an_earlier_seek_further_on()
    {
        show_first_picture(0.62);
        if (QTest::currentTestFailed())
            return;
        QWindow *window = w->windowHandle();
        const qint64 earlier = *w->preview_shown_ms;

        QTest::mouseMove(window, window_point(0.31));
        w->preview_seek_timer->stop();
        w->preview_image = QImage();
        w->perform_preview_seek();
        QVERIFY(w->preview_pending_pause);
        const qint64 target = *w->preview_seek_in_flight;
        QVERIFY(target < earlier);

        QVideoFrame late(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_BGRA8888));
        QVERIFY(late.map(QVideoFrame::WriteOnly));
        for (int row = 0; row < late.height(); ++row)
            std::fill_n(reinterpret_cast<quint32 *>(late.bits(0) + row * late.bytesPerLine(0)), late.width(),
                        0xffff00ffu);
        late.unmap();
        late.setStartTime((earlier + 40) * 1000);
        emit w->preview_player->videoFrameChanged(late);

        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause, kWait);
        QCOMPARE(w->preview_shown_ms, std::optional<qint64>(target));
        QVERIFY2(w->preview_image.size() != late.size(), "a frame of the earlier seek became the picture");
        w->hide_seek_preview();
    }

    // One hover moving along the slider: every stop shows the frame at its
    // own time, not the picture of an earlier stop (the paused pipeline used
    // to fail after its second seek and keep the first picture).
    void successive_hovers_follow_the_pointer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is needed for the reference frames");
        w->show_seek_preview = true;
        show_window();
        const QString path = clip("long_a.mp4");
        w->load_media(path, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 0, kWait);
        QTemporaryDir dir;
        QList<QImage> earlier;
        const QList<double> fractions{0.25, 0.45, 0.7, 0.9, 0.1, 0.5};
        for (int i = 0; i < fractions.size(); ++i) {
            w->preview_image = QImage();
            QTest::mouseMove(w->position_slider, slider_point(fractions[i]));
            QVERIFY(w->preview_target_ms);
            const qint64 target = *w->preview_target_ms;
            QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause
                                         && !w->preview_seek_timer->isActive(), kWait);
            const QImage expected = reference_frame(path, target, dir.filePath(QStringLiteral("at%1.png").arg(i)));
            QVERIFY(!expected.isNull());
            const double to_expected = difference(w->preview_image, expected);
            QVERIFY2(to_expected < 12, qPrintable(QStringLiteral("stop %1 at %2 ms: %3 to its frame")
                                                      .arg(i).arg(target).arg(to_expected)));
            for (int j = 0; j < earlier.size(); ++j) {
                const double to_earlier = difference(w->preview_image, earlier[j]);
                QVERIFY2(to_expected < to_earlier,
                         qPrintable(QStringLiteral("stop %1 at %2 ms: %3 to its frame, %4 to stop %5's")
                                        .arg(i).arg(target).arg(to_expected).arg(to_earlier).arg(j)));
            }
            QVERIFY(w->seek_preview_label->isVisible());
            earlier.append(expected);
        }

        // The pipeline failing during a seek: the file is loaded anew and the
        // picture is still the frame at the hovered time, never the reload's
        // first frame.
        w->preview_image = QImage();
        QTest::mouseMove(w->position_slider, slider_point(0.8));
        const qint64 target = *w->preview_target_ms;
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_seek_timer->isActive(), kWait);
        w->preview_image = QImage();
        w->reload_preview_source();
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause, kWait);
        const QImage expected = reference_frame(path, target, dir.filePath(QStringLiteral("reload.png")));
        const QImage first = reference_frame(path, 0, dir.filePath(QStringLiteral("first.png")));
        const double to_expected = difference(w->preview_image, expected);
        const double to_first = difference(w->preview_image, first);
        QVERIFY2(to_expected < 12 && to_expected < to_first,
                 qPrintable(QStringLiteral("after a reload: %1 to its frame, %2 to the first").arg(to_expected).arg(to_first)));
        w->hide_seek_preview();
    }

    // The pointer moving over the slider and resting there: the tool tip's
    // event that comes after a rest aims at the time the picture already
    // shows and must not seek again; the paused preview failing on such a
    // seek used to be loaded anew on the GUI thread, which stopped the window
    // for more than a second on every rest. No answer of the window may wait
    // on the preview, also when its pipeline fails and is replaced.
    void resting_on_the_slider_keeps_the_window_answering()
    {
        show_first_picture(0.15);
        if (QTest::currentTestFailed())
            return;
        QWindow *window = w->windowHandle();

        GapMeter meter;
        for (double fraction : {0.35, 0.6, 0.85}) {
            for (double step : {-0.04, -0.02, 0.0})
                QTest::mouseMove(window, window_point(fraction + step));
            QVERIFY(w->preview_target_ms);
            QTRY_VERIFY_WITH_TIMEOUT(!w->preview_seek_timer->isActive() && !w->preview_pending_pause
                                         && !w->preview_image.isNull(), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(w->seek_preview_label->isVisible(), kWait);
            // Rest: Qt's own tool-tip event comes after about 700 ms; one
            // more is sent so the rest is certain to be answered.
            QTest::qWait(900);
            send_tool_tip(fraction);
            QVERIFY(w->preview_seek_timer->isActive() || !w->preview_pending_pause);
            QTRY_VERIFY_WITH_TIMEOUT(!w->preview_seek_timer->isActive(), kWait);
            QVERIFY2(!w->preview_pending_pause, "the rest sent the preview to the time it shows");
            QVERIFY(w->seek_preview_label->isVisible());
        }
        // A pipeline that failed is replaced; the window does not wait for
        // the old one to go, and the next rest gets its picture.
        w->preview_image = QImage();
        w->reload_preview_source();
        QTest::mouseMove(window, window_point(0.5));
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause, kWait);
        QVERIFY2(meter.worst_ms() < 500, qPrintable(meter.told()));
    }

    // A seek of the previous file's preview still decoding when another file
    // is loaded: its frame must not become the new file's picture.
    void no_picture_of_the_previous_file()
    {
        show_first_picture(0.3);
        if (QTest::currentTestFailed())
            return;
        QWindow *window = w->windowHandle();
        // The seek is made at once, so it is surely still decoding when the
        // next file is loaded.
        QTest::mouseMove(window, window_point(0.7));
        w->preview_seek_timer->stop();
        w->perform_preview_seek();
        QVERIFY(w->preview_pending_pause);
        // The pointer leaves the slider, so nothing asks for a picture of
        // the next file.
        QTest::mouseMove(window, QPoint(w->width() / 2, w->height() / 4));
        QVERIFY(!w->preview_target_ms);
        w->load_media(clip("clip_b.mp4"), false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(w->preview_image.isNull());
        // The old seek's frame comes within a few frames' time when nothing
        // holds it back; a second is ample, also on a busy machine.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1500) {
            QTest::qWait(20);
            QVERIFY2(w->preview_image.isNull(), "a frame of the previous file became the picture");
        }
        QVERIFY(!w->seek_preview_label->isVisible());
    }

    // A file replaced by a FIFO while it plays: the preview must not open it
    // (the open would wait for a writer for good), and the window answers.
    void file_replaced_by_a_fifo()
    {
        w->show_seek_preview = true;
        show_window();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("played.mp4"));
        QVERIFY(QFile::copy(clip("long_a.mp4"), path));
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 0, kWait);
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        // Should the FIFO be opened all the same, a writer that comes and
        // goes at once lets the open return, so the test ends instead of
        // hanging, and the stop shows in the measured gap.
        std::atomic<bool> done{false};
        std::thread writer([&done, name = QFile::encodeName(path)] {
            while (!done) {
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                ::usleep(10000);
            }
        });
        GapMeter meter;
        QWindow *window = w->windowHandle();
        QTest::mouseMove(window, window_point(0.4));
        QTest::mouseMove(window, window_point(0.5));
        QVERIFY(w->preview_target_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_seek_timer->isActive(), kWait);
        send_tool_tip(0.5);
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_seek_timer->isActive(), kWait);
        QTest::qWait(300);
        done = true;
        writer.join();
        QVERIFY2(w->preview_player->source().isEmpty(), "the preview opened a FIFO");
        QVERIFY(w->preview_image.isNull());
        QVERIFY2(meter.worst_ms() < 500, qPrintable(meter.told()));
    }

    // Turning the preview off releases the file; the same file with the
    // preview on keeps its picture.
    void preview_source()
    {
        w->show_seek_preview = true;
        show_window();
        w->load_media(clip("long_a.mp4"), false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 0, kWait);
        QTest::mouseMove(w->position_slider, slider_point(0.5));
        QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull(), kWait);
        w->set_preview_source(w->media_path);
        QVERIFY(!w->preview_image.isNull());
        w->show_seek_preview = false;
        w->set_preview_source(w->media_path);
        QVERIFY(w->preview_player->source().isEmpty());
        QVERIFY(w->preview_image.isNull());
        QVERIFY(!w->seek_preview_label->isVisible());
    }
};

LUMORA_TEST_MAIN(SeekPreviewTest)
#include "tst_seek_preview.moc"
