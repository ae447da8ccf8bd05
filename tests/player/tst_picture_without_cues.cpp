// Matroska and WebM files written where their end could not be revisited
// (a recording cut off, a browser's recorder, anything written to a pipe)
// have no cues; fragmented MP4 files as recorders write them have a
// fragment every second, most of them beginning in the middle of a group of
// pictures. A seek in them shows the clean picture of its place, paused,
// playing, resumed or previewed, as in a file with cues or with fragments
// at key frames: never a picture decoded from missing references, nor the
// next key frame seconds ahead.
#include "common/grey_seconds.h"
#include "common/painted_place.h"
#include "common/painted_starts.h"
#include "common/window_fixture.h"

#include "core/key_frame_seeks.h"
#include "ui/widgets/video_surface.h"

#include <QFile>
#include <QMediaPlayer>
#include <QMutex>
#include <QSlider>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using lumora_test::write_saved_pos;
// Most waits here follow a load: they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

// The clips (scripts/make-test-media.sh): grey seconds whose pictures start
// `content_start_ms` into the file (an MP4's run 23 ms late after the
// first), whether the back end's own seeks land on a key frame in them (a
// file with cues, fragments that begin at key frames), and whether its
// timestamps start late.
struct Clip {
    const char *name;
    qint64 content_start_ms;
    bool own_seeks;
    bool late;
};
constexpr Clip kClips[] = {
    {"no_cues.mkv", 23, false, false},            // H.264, key frames 5 s apart
    {"no_cues.webm", 7, false, false},            // VP8, key frames 10 s apart
    {"no_cues_late.mkv", 23, false, true},        // the first one's timestamps starting 10 s in
    {"with_cues.mkv", 23, true, false},           // the first one as written to a file
    {"fragments_mid_gop.mp4", 23, false, false},  // a fragment a second, key frames 10 s apart
    {"fragments_at_keys.mp4", 23, true, false},   // fragments from key frames 5 s apart
};

// Every frame the back end hands a sink from now on: its time (ms) and the
// grey second it shows, read as it comes, on the thread it comes on. What
// is read lives as long as the connection's function may still run there.
class HandedFrames {
public:
    explicit HandedFrames(QVideoSink *sink)
    {
        QObject::connect(sink, &QVideoSink::videoFrameChanged, &_context, [seen = _seen](const QVideoFrame &frame) {
            if (!frame.isValid() || frame.startTime() < 0)
                return;
            const int second = lumora_test::grey_second(frame.toImage());
            const QMutexLocker lock(&seen->mutex);
            seen->frames.emplace_back(frame.startTime() / 1000, second);
        }, Qt::DirectConnection);
    }
    std::vector<std::pair<qint64, int>> frames() const
    {
        const QMutexLocker lock(&_seen->mutex);
        return _seen->frames;
    }

private:
    struct Seen {
        QMutex mutex;
        std::vector<std::pair<qint64, int>> frames;
    };
    std::shared_ptr<Seen> _seen = std::make_shared<Seen>();
    QObject _context;
};

} // namespace

class PictureWithoutCuesTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    bool paused() const { return w->player->playbackState() == QMediaPlayer::PausedState; }
    int painted_second() const { return lumora_test::grey_second(w->video_widget->grab().toImage()); }
    qint64 painted_place() const { return lumora_test::painted_place(*w); }
    // The painted picture is the clean grey of the second its place lies in.
    bool picture_of_its_place(qint64 content_start_ms) const
    {
        const qint64 place = painted_place();
        return place >= content_start_ms && painted_second() == int((place - content_start_ms) / 1000);
    }
    QString told() const
    {
        return QStringLiteral("painted second %1 at place %2 ms, position %3 ms, %4")
            .arg(painted_second())
            .arg(painted_place())
            .arg(w->player->position())
            .arg(paused() ? QStringLiteral("paused") : playing() ? QStringLiteral("playing") : QStringLiteral("stopped"));
    }

private slots:
    void initTestCase()
    {
        for (const Clip &clip : kClips)
            QVERIFY2(QFileInfo::exists(lumora_test::clip(QLatin1String(clip.name))), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(800, 500)));
    }

    void cleanup()
    {
        if (w && w->isVisible())
            QTest::mouseMove(w->windowHandle(), QPoint(1, 1));
        close_all();
        QFile::remove(settings_path());
    }

    // Resumed paused at a saved place, then moved by the arrow keys (10 s
    // each) while paused: every picture is the clean one of the place the
    // position reads. The back end started in the middle of a group of
    // pictures (a grey decoded from missing references) or showed the next
    // key frame; a file whose own seeks land right is seeked as it always
    // was.
    void paused_seeks_show_their_place_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<bool>("own_seeks");
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<QString>("keys");  // R: Right, L: Left
        for (const Clip &clip : kClips) {
            const struct {
                const char *how;
                qint64 saved;
                const char *keys;
            } ways[] = {
                {"resumed", 13300, ""},
                {"resumed, then forward", 3300, "R"},
                {"resumed, then back", 18400, "L"},
            };
            for (const auto &way : ways)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(clip.name), QLatin1String(way.how))))
                    << QString::fromLatin1(clip.name) << clip.content_start_ms << clip.own_seeks << way.saved
                    << QString::fromLatin1(way.keys);
        }
    }
    void paused_seeks_show_their_place()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(bool, own_seeks);
        QFETCH(qint64, saved);
        QFETCH(QString, keys);
        const quint64 moved_before = key_frame_seeks::seeks_from_key_frames();
        const QString path = put(file);
        write_saved_pos(path, saved);
        w->load_media(path, false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && paused(), kWait);
        qint64 place = saved;
        const auto at_place = [&] {
            return std::abs(w->player->position() - place) <= 80 && std::abs(painted_place() - place) <= 80
                   && picture_of_its_place(content_start_ms);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(at_place(), qPrintable(told()), kWait);
        for (const QChar key : keys) {
            const bool forward = key == QLatin1Char('R');
            QTest::keyClick(w->windowHandle(), forward ? Qt::Key_Right : Qt::Key_Left);
            place += forward ? 10000 : -10000;
            // Each seek is seen through before the next.
            QTRY_VERIFY2_WITH_TIMEOUT(at_place(), qPrintable(told()), kWait);
        }
        QVERIFY(paused());
        // A file whose own seeks land right is left to them.
        if (own_seeks)
            QCOMPARE(key_frame_seeks::seeks_from_key_frames(), moved_before);
    }

    // Seeks while playing: resumed playing at a saved place, or Right from a
    // place 10 s before. The first picture painted is the place's, not the
    // next key frame ahead of it, and every picture from the place on is
    // the clean one of its time, also those before the next key frame (2 s
    // on in the H.264 clips, 7 s in the VP8 one).
    void playing_seeks_show_their_place_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<bool>("right");
        for (const Clip &clip : kClips)
            for (const bool right : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(clip.name),
                                                                      right ? QStringLiteral("Right") : QStringLiteral("resumed"))))
                    << QString::fromLatin1(clip.name) << clip.content_start_ms << right;
    }
    void playing_seeks_show_their_place()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(bool, right);
        qint64 place = right ? 3300 : 13300;
        const QString path = put(file);
        write_saved_pos(path, place);
        std::optional<lumora_test::PaintedStarts> painted(std::in_place, w->video_widget);
        std::optional<HandedFrames> handed(std::in_place, w->video_widget->video_sink());
        w->load_media(path, true);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && playing(), kWait);
        qint64 shown_before = -1;
        if (right) {
            // Playing from the first group of pictures, which starts at a
            // key frame, then 10 s on.
            QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place(content_start_ms) && painted_place() >= place, qPrintable(told()), kWait);
            painted.emplace(w->video_widget);
            handed.emplace(w->video_widget->video_sink());
            shown_before = w->video_widget->image_start_us() / 1000;
            QTest::keyClick(w->windowHandle(), Qt::Key_Right);
            place = w->player->position();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place(content_start_ms) && painted_place() >= place + 2500,
                                  qPrintable(told()), kWait);
        QVERIFY(w->picture_facts && w->picture_facts->frame_offset_us);
        const qint64 offset_ms = *w->picture_facts->frame_offset_us / 1000;
        QList<qint64> starts = painted->starts();
        if (right)
            starts.removeAll(shown_before);  // the picture still shown as the key went
        QVERIFY(!starts.isEmpty());
        const qint64 first = starts.first() - offset_ms;
        QVERIFY2(first >= place - VideoSurfaceWidget::kHoldSlackMs && first <= place + VideoSurfaceWidget::kHoldSlackMs,
                 qPrintable(QStringLiteral("the first picture painted is at %1 ms; %2").arg(first).arg(told())));
        QStringList broken;
        for (const auto &[start, second] : handed->frames()) {
            const qint64 at = start - offset_ms;
            if (at >= place && at < place + 2500 && second != int((at - content_start_ms) / 1000))
                broken << QStringLiteral("%1 ms: second %2").arg(at).arg(second);
        }
        QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("pictures not of their time: ") + broken.join(QStringLiteral(", "))));
    }

    // The seek preview of a place in such a file is the clean picture of
    // that place: its player showed a broken grey, or nothing at all while
    // the next key frame lay past what it waits for. (The back
    // end counts a Matroska file whose timestamps start late as that much
    // longer, so part of its slider lies past its end: it is left out here.)
    void preview_shows_the_hovered_place_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("content_start_ms");
        for (const Clip &clip : kClips)
            if (!clip.late)
                QTest::newRow(clip.name) << QString::fromLatin1(clip.name) << clip.content_start_ms;
    }
    void preview_shows_the_hovered_place()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        w->show_seek_preview = true;
        w->load_media(put(file), false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0 && paused(), kWait);
        QSlider *slider = w->position_slider;
        for (const double fraction : {0.57, 0.36, 0.78}) {
            w->preview_image = QImage();
            const QPoint point(int(slider->width() * fraction), slider->height() / 2);
            QTest::mouseMove(w->windowHandle(), slider->mapTo(w.get(), point));
            QVERIFY(w->preview_target_ms);
            const qint64 target = *w->preview_target_ms;
            QTRY_VERIFY_WITH_TIMEOUT(!w->preview_image.isNull() && !w->preview_pending_pause
                                         && !w->preview_seek_timer->isActive(),
                                     kWait);
            QVERIFY(w->picture_facts && w->picture_facts->frame_offset_us && w->preview_image_start_us >= 0);
            const qint64 place = (w->preview_image_start_us - *w->picture_facts->frame_offset_us) / 1000;
            const int second = lumora_test::grey_second(w->preview_image);
            QVERIFY2(std::abs(place - target) <= 80 && second == int((place - content_start_ms) / 1000),
                     qPrintable(QStringLiteral("hovered %1 ms: the picture's place is %2 ms, its grey that of second %3")
                                    .arg(target)
                                    .arg(place)
                                    .arg(second)));
            w->hide_seek_preview();
        }
    }
};

LUMORA_TEST_MAIN(PictureWithoutCuesTest)
#include "tst_picture_without_cues.moc"
