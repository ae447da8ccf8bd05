// What the picture shows of files whose frame times are not their places
// (an MP4 whose streams start late, a transport stream like a TV recording,
// an MP4 cut without re-encoding) and of files whose pixels are not square:
// a file resumed at its saved place shows that place, playing or paused; a
// seek after the end or while paused shows the clean frame of the new
// place; anamorphic video is drawn at the shape it is watched at.
#include "common/check_word.h"
#include "common/grey_seconds.h"
#include "common/painted_starts.h"
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMediaPlayer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using lumora_test::CheckWord;
using lumora_test::clip;
using lumora_test::write_saved_pos;
// Most waits here follow a load: they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

} // namespace

class PicturePlacesTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    bool paused() const { return w->player->playbackState() == QMediaPlayer::PausedState; }
    // The second of its clip the painted picture belongs to.
    int painted_second() const
    {
        const QImage image = w->video_widget->grab().toImage();
        return lumora_test::grey_second(image);
    }
    // The file's frame offset (µs): as the test knows it, or else as the
    // container's check told it; none while neither says.
    std::optional<qint64> offset_us() const
    {
        if (known_offset_us)
            return known_offset_us;
        return w->picture_facts ? w->picture_facts->frame_offset_us : std::nullopt;
    }
    // The place in the file (ms) the painted frame is shown at: its time
    // less the file's frame offset; -1 while either is not known.
    qint64 painted_place() const
    {
        const qint64 start_us = w->video_widget->image_start_us();
        if (start_us < 0 || !offset_us())
            return -1;
        return (start_us - *offset_us()) / 1000;
    }
    // The painted picture is the one of its place: a clip of grey seconds
    // whose own seconds begin at `content_start_ms` on the file's time line
    // shows the grey of the second its place lies in (a picture decoded
    // from a frame that is not a key frame, or a black one, does not).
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

    // The offset of the file under test, for a check that does not tell it.
    std::optional<qint64> known_offset_us;

private slots:
    void initTestCase()
    {
        for (const char *name :
             {"grey_seconds.mp4", "late_start.mp4", "late_start.mkv", "late_start.ts", "cut_edit.mp4", "wide_pixels.mp4",
              "long_gop.mp4", "wide_pixels_turned.mp4", "grey_seconds.wmv", "cut_short.ts"})
            QVERIFY2(QFileInfo::exists(clip(QLatin1String(name))), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(800, 500)));
    }

    void cleanup()
    {
        known_offset_us.reset();
        close_all();
        QFile::remove(settings_path());
    }

    // Files whose frame times are not their places (an MP4 whose streams
    // start late, a transport stream like a TV recording, an MP4 cut without
    // re-encoding), resumed at a saved place: the picture of that place
    // shows, playing or paused, also paused the moment the resume lands,
    // and nothing of the file's beginning before it.
    void resumed_file_shows_its_place_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("saved");
        // Where the clip's own seconds begin on the file's time line (ms).
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<QString>("how");
        const struct {
            const char *name;
            const char *file;
            qint64 saved;
            qint64 content_start_ms;
        } clips[] = {
            {"from 0", "grey_seconds.mp4", 12300, 0},
            {"mp4 starting late", "late_start.mp4", 15300, 10000},
            // Its time counts from its first picture, as other players
            // count it (the back end's clock starts 0.7 s before).
            {"transport stream starting late", "late_start.ts", 8300, 0},
            {"mp4 with an edit list", "cut_edit.mp4", 8300, -4000},
        };
        for (const auto &clip : clips)
            for (const char *how : {"playing", "paused", "paused as it lands"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(clip.name), QLatin1String(how))))
                    << clip.file << clip.saved << clip.content_start_ms << QString::fromLatin1(how);
    }
    void resumed_file_shows_its_place()
    {
        QFETCH(QString, file);
        QFETCH(qint64, saved);
        QFETCH(qint64, content_start_ms);
        QFETCH(QString, how);
        const QString path = put(file);
        write_saved_pos(path, saved);
        const lumora_test::PaintedStarts painted(w->video_widget);
        w->load_media(path, how != QLatin1String("paused"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target, kWait);
        if (how == QLatin1String("paused as it lands")) {
            // Space pauses what the window shows as playing.
            QTRY_VERIFY_WITH_TIMEOUT(w->shows_playing(w->player->playbackState()), kWait);
            QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        }
        const bool stays_paused = how != QLatin1String("playing");
        QTRY_VERIFY2_WITH_TIMEOUT(stays_paused ? paused() : playing(), qPrintable(told()), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place(content_start_ms) && painted_place() >= saved - VideoSurfaceWidget::kHoldSlackMs,
                                  qPrintable(told()), kWait);
        if (stays_paused) {
            QVERIFY2(std::abs(painted_place() - w->player->position()) <= 80, qPrintable(told()));
        }
        // Nothing before the place was painted first.
        QVERIFY(offset_us());
        const qint64 offset_ms = *offset_us() / 1000;
        const QStringList early = painted.before(saved - VideoSurfaceWidget::kHoldSlackMs + offset_ms);
        QVERIFY2(early.isEmpty(), qPrintable(QStringLiteral("painted before the place (frame times, ms): ") + early.join(QLatin1Char(' '))));
    }

    // The container's check never answers (on a share whose reads wait,
    // checks of other files there can hold every place it has), or it
    // fails: the frames themselves tell where they lie once the resume seek
    // has landed. The picture of the saved place shows, playing or paused,
    // and nothing of the file's beginning before it.
    void resumed_file_shows_its_place_without_the_checks_word_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<qint64>("content_start_ms");
        // The back end's frame times less the places (what the check tells
        // of a good file).
        QTest::addColumn<qint64>("offset_ms");
        QTest::addColumn<CheckWord>("word");
        QTest::addColumn<QString>("how");
        const struct {
            const char *name;
            const char *file;
            qint64 saved;
            qint64 content_start_ms;
            qint64 offset_ms;
            CheckWord word;
        } cases[] = {
            {"mp4 from 0", "grey_seconds.mp4", 8300, 0, 0, CheckWord::NeverAnswers},
            {"mp4 starting late", "late_start.mp4", 15300, 10000, -10000, CheckWord::NeverAnswers},
            {"mp4 starting late", "late_start.mp4", 15300, 10000, -10000, CheckWord::Fails},
        };
        for (const auto &c : cases)
            for (const char *how : {"playing", "paused", "paused as it lands"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                             .arg(QLatin1String(c.name), lumora_test::check_word_name(c.word),
                                                  QLatin1String(how))))
                    << QString::fromLatin1(c.file) << c.saved << c.content_start_ms << c.offset_ms << c.word
                    << QString::fromLatin1(how);
    }
    void resumed_file_shows_its_place_without_the_checks_word()
    {
        QFETCH(QString, file);
        QFETCH(qint64, saved);
        QFETCH(qint64, content_start_ms);
        QFETCH(qint64, offset_ms);
        QFETCH(CheckWord, word);
        QFETCH(QString, how);
        known_offset_us = offset_ms * 1000;
        QVERIFY(lumora_test::let_check_say(w.get(), word));
        const QString path = put(file);
        write_saved_pos(path, saved);
        const lumora_test::PaintedStarts painted(w->video_widget);
        w->load_media(path, how != QLatin1String("paused"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target, kWait);
        if (how == QLatin1String("paused as it lands")) {
            QTRY_VERIFY_WITH_TIMEOUT(w->shows_playing(w->player->playbackState()), kWait);
            QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        }
        const bool stays_paused = how != QLatin1String("playing");
        QTRY_VERIFY2_WITH_TIMEOUT(stays_paused ? paused() : playing(), qPrintable(told()), kWait);
        // Shown while the file plays on, not only once its end lets go of
        // what was kept back.
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place(content_start_ms)
                                      && painted_place() >= saved - VideoSurfaceWidget::kHoldSlackMs
                                      && (stays_paused ? paused() : playing()),
                                  qPrintable(told()), kWait);
        if (stays_paused) {
            QVERIFY2(std::abs(painted_place() - w->player->position()) <= 80, qPrintable(told()));
        }
        QVERIFY2(!w->picture_facts || !w->picture_facts->frame_offset_us, "the check told the offset after all");
        const QStringList early = painted.before(saved - VideoSurfaceWidget::kHoldSlackMs + offset_ms);
        QVERIFY2(early.isEmpty(), qPrintable(QStringLiteral("painted before the place (frame times, ms): ") + early.join(QLatin1Char(' '))));
    }

    // A file that played to its end, alone in its folder, stands stopped on
    // its last frame; Left from there shows the frame 10 s before the end,
    // paused, and Space plays on from it. The end of a Matroska file whose
    // timestamps start late is where its pictures end, not as far again
    // past it as its first timestamp lies.
    void left_after_the_end_shows_the_frame_there_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<qint64>("saved");  // a few seconds before its end
        QTest::newRow("from 0") << "grey_seconds.mp4" << qint64(0) << qint64(14000);
        QTest::newRow("mp4 with an edit list") << "cut_edit.mp4" << qint64(-4000) << qint64(14000);
        QTest::newRow("mp4 starting late") << "late_start.mp4" << qint64(10000) << qint64(19000);
        // Its places count from its first timestamp, the sound's: its
        // pictures start 23 ms later.
        QTest::newRow("matroska starting late") << "late_start.mkv" << qint64(23) << qint64(9000);
    }
    void left_after_the_end_shows_the_frame_there()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(qint64, saved);
        const QString path = put(file);
        write_saved_pos(path, saved);
        w->load_media(path, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->_played_to_end && w->player->playbackState() == QMediaPlayer::StoppedState, kWait);
        QCOMPARE(w->media_path, path);
        const qint64 end = w->duration;

        QTest::keyClick(w->windowHandle(), Qt::Key_Left);
        QTRY_VERIFY2_WITH_TIMEOUT(paused() && std::abs(w->player->position() - (end - 10000)) <= 80
                                      && std::abs(painted_place() - (end - 10000)) <= 80
                                      && picture_of_its_place(content_start_ms),
                                  qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY2_WITH_TIMEOUT(playing() && painted_place() > end - 9500 && picture_of_its_place(content_start_ms),
                                  qPrintable(told()), kWait);
    }

    // Right near the end, playing, goes to the file's last picture, and the
    // file ends there; Left as soon as that picture shows, whether or not
    // the window has heard of the end yet, shows the picture of the place
    // 10 s back, paused there or playing on from it. A few rounds, as the
    // end's report may come either side of the key.
    void left_as_the_end_comes_shows_the_frame_there_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<qint64>("from");  // 3 s before its end
        QTest::newRow("transport stream") << "late_start.ts" << qint64(0) << qint64(17000);
        // Its last packet cut in the middle, 14 s in.
        QTest::newRow("transport stream cut short") << "cut_short.ts" << qint64(0) << qint64(11000);
        QTest::newRow("mp4") << "grey_seconds.mp4" << qint64(0) << qint64(17000);
    }
    void left_as_the_end_comes_shows_the_frame_there()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(qint64, from);
        const QString path = put(file);
        write_saved_pos(path, from);
        w->load_media(path, true);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && playing()
                                      && painted_place() >= from - VideoSurfaceWidget::kHoldSlackMs
                                      && picture_of_its_place(content_start_ms),
                                  qPrintable(told()), kWait);
        const qint64 end = w->duration;
        for (int round = 0; round < 5; ++round) {
            QTest::keyClick(w->windowHandle(), Qt::Key_Right);
            QTRY_VERIFY2_WITH_TIMEOUT(painted_place() >= end - 80 && picture_of_its_place(content_start_ms),
                                      qPrintable(told()), kWait);
            QTest::keyClick(w->windowHandle(), Qt::Key_Left);
            const qint64 to = w->player->position();
            QVERIFY2(std::abs(to - (end - 10000)) <= 80, qPrintable(told()));
            const auto shows_the_place = [&] {
                const qint64 place = painted_place();
                if (!picture_of_its_place(content_start_ms) || place < to - 80 || place > to + 5000)
                    return false;
                return paused() ? std::abs(place - w->player->position()) <= 80 : playing();
            };
            QTRY_VERIFY2_WITH_TIMEOUT(shows_the_place(), qPrintable(told()), kWait);
            if (paused())
                QTest::keyClick(w->windowHandle(), Qt::Key_Space);
            QTRY_VERIFY2_WITH_TIMEOUT(playing(), qPrintable(told()), kWait);
        }
        QCOMPARE(w->media_path, path);
    }

    // Right less than 10 s before the end, playing, goes to the end: the
    // picture is the file's last frame, not the one the seek left, and the
    // time reads the end. The back end sent to the very end of a file ends
    // it at once, without a frame.
    void right_near_the_end_shows_the_last_frame_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<qint64>("from");  // 6 s before its end
        QTest::addColumn<QString>("end");  // as the time reads it
        QTest::newRow("from 0") << "grey_seconds.mp4" << qint64(0) << qint64(14000) << "00:20";
        QTest::newRow("mp4 starting late") << "late_start.mp4" << qint64(10000) << qint64(16000) << "00:22";
        QTest::newRow("matroska starting late") << "late_start.mkv" << qint64(23) << qint64(6000) << "00:12";
    }
    void right_near_the_end_shows_the_last_frame()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(qint64, from);
        QFETCH(QString, end);
        const QString path = put(file);
        write_saved_pos(path, from);
        w->load_media(path, true);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && playing()
                                      && painted_place() >= from - VideoSurfaceWidget::kHoldSlackMs
                                      && picture_of_its_place(content_start_ms),
                                  qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Right);
        QTRY_VERIFY2_WITH_TIMEOUT(w->_played_to_end && w->player->playbackState() == QMediaPlayer::StoppedState
                                      && painted_place() >= w->duration - 80 && picture_of_its_place(content_start_ms),
                                  qPrintable(told()), kWait);
        QCOMPARE(w->media_path, path);
        QCOMPARE(w->time_label->text(), QStringLiteral("%1 / %1").arg(end));
    }

    // Right pressed again and again from near the end of the last file of
    // its folder, as a key held down: the first press goes to the end,
    // which ends the file, and the others seek from there, at or past the
    // end. Whichever the back end makes last, the picture is the file's
    // last frame and the time reads the end.
    void seeks_past_the_end_show_the_last_frame_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("content_start_ms");
        QTest::addColumn<qint64>("from");  // 5 s before its end
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("end");  // as the time reads it
        const struct {
            const char *name;
            const char *file;
            qint64 content_start_ms;
            qint64 from;
            const char *end;
        } clips[] = {
            {"mp4", "grey_seconds.mp4", 0, 15000, "00:20"},
            {"matroska starting late", "late_start.mkv", 23, 7000, "00:12"},
            // Its pictures start 46 ms in (its timestamps are whole
            // milliseconds, its sound's start at 0).
            {"windows media", "grey_seconds.wmv", 46, 15000, "00:20"},
        };
        for (const auto &c : clips)
            for (const int presses : {3, 6})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 presses").arg(QLatin1String(c.name)).arg(presses)))
                    << QString::fromLatin1(c.file) << c.content_start_ms << c.from << presses << QString::fromLatin1(c.end);
    }
    void seeks_past_the_end_show_the_last_frame()
    {
        QFETCH(QString, file);
        QFETCH(qint64, content_start_ms);
        QFETCH(qint64, from);
        QFETCH(int, presses);
        QFETCH(QString, end);
        const QString path = put(file);
        write_saved_pos(path, from);
        w->load_media(path, true);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && playing()
                                      && painted_place() >= from - VideoSurfaceWidget::kHoldSlackMs
                                      && picture_of_its_place(content_start_ms),
                                  qPrintable(told()), kWait);
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(w->windowHandle(), Qt::Key_Right);
        // Ended there, or paused there by a seek from the end.
        const auto at_rest = [this] {
            return paused() || (w->_played_to_end && w->player->playbackState() == QMediaPlayer::StoppedState);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(at_rest() && painted_place() >= w->duration - 80 && picture_of_its_place(content_start_ms),
                                  qPrintable(told()), kWait);
        QCOMPARE(w->media_path, path);
        QCOMPARE(w->time_label->text(), QStringLiteral("%1 / %1").arg(end));
    }

    // Paused seeks in a transport stream show the clean frame of the new
    // place: the back end used to start decoding from a frame that is not a
    // key frame (a grey, smeared picture) some way before the place.
    void paused_seeks_in_a_transport_stream_data()
    {
        QTest::addColumn<QString>("keys");  // R: Right, L: Left (10 s steps)
        QTest::addColumn<qint64>("place");  // where they lead from 3.3 s
        QTest::newRow("forward") << "R" << qint64(13300);
        QTest::newRow("forward then back") << "RL" << qint64(3300);
        QTest::newRow("back to the start") << "L" << qint64(0);
    }
    void paused_seeks_in_a_transport_stream()
    {
        QFETCH(QString, keys);
        QFETCH(qint64, place);
        const qint64 content_start_ms = 0;  // its time counts from its first picture
        const QString path = put("late_start.ts");
        write_saved_pos(path, 3300);
        w->load_media(path, false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && paused(), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place(content_start_ms), qPrintable(told()), kWait);
        for (const QChar key : keys) {
            QTest::keyClick(w->windowHandle(), key == QLatin1Char('R') ? Qt::Key_Right : Qt::Key_Left);
            // Each seek is seen through before the next.
            // A place before the first picture shows the first picture.
            QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place(content_start_ms)
                                          && std::abs(painted_place() - std::max(w->player->position(), content_start_ms)) <= 80,
                                      qPrintable(told()), kWait);
        }
        QVERIFY2(std::abs(w->player->position() - place) <= 80, qPrintable(told()));
        QVERIFY(paused());
    }

    // Quick seeks in a file whose key frames lie 10 s apart, where each seek
    // decodes for as long as the frames from its key frame take: once the
    // keys stop, the picture goes to the last place asked for, and no
    // picture of a place the keys already left behind is painted meanwhile.
    void quick_seeks_end_on_the_last_place_data()
    {
        QTest::addColumn<bool>("play");
        QTest::addColumn<int>("key");
        QTest::addColumn<qint64>("from");
        QTest::newRow("forward, paused") << false << int(Qt::Key_Right) << qint64(3300);
        QTest::newRow("forward, playing") << true << int(Qt::Key_Right) << qint64(3300);
        QTest::newRow("back, paused") << false << int(Qt::Key_Left) << qint64(56300);
        QTest::newRow("back, playing") << true << int(Qt::Key_Left) << qint64(56300);
    }
    void quick_seeks_end_on_the_last_place()
    {
        QFETCH(bool, play);
        QFETCH(int, key);
        QFETCH(qint64, from);
        const int presses = 5;
        const QString path = put("long_gop.mp4");
        write_saved_pos(path, from);
        w->load_media(path, play);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && (play ? playing() : paused()), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(painted_place() >= from - 80 && painted_place() < from + 5000, qPrintable(told()), kWait);

        const qint64 shown_before = w->video_widget->image_start_us();
        const lumora_test::PaintedStarts painted(w->video_widget);
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(w->windowHandle(), Qt::Key(key));
        // The time shown goes to the last place at once.
        const qint64 last = w->player->position();
        const qint64 step = (key == Qt::Key_Right ? 10000 : -10000) * presses;
        QVERIFY2(std::abs(last - (from + step)) < 5000, qPrintable(told()));

        const auto at_last = [&] {
            const qint64 place = painted_place();
            return play ? place >= last - 80 && place < last + 5000 : std::abs(place - last) <= 80;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(at_last(), qPrintable(told()), kWait);
        QCOMPARE(play ? playing() : paused(), true);
        // What was painted after the keys: only the last place, and what
        // played on from it so far.
        const qint64 reached = play ? w->player->position() + VideoSurfaceWidget::kHoldSlackMs : last + 80;
        QStringList left_behind;
        QVERIFY(offset_us());
        const qint64 offset_ms = *offset_us() / 1000;
        for (const qint64 start : painted.starts()) {
            const qint64 place = start - offset_ms;
            if (start != shown_before / 1000 && (place < last - 80 || place > reached))
                left_behind << QString::number(place);
        }
        QVERIFY2(left_behind.isEmpty(), qPrintable(QStringLiteral("painted after the keys, not at %1 ms: %2")
                                                      .arg(last)
                                                      .arg(left_behind.join(QLatin1Char(' ')))));
    }

    // Pixels stored 64:45 as wide as tall (DVD and broadcast video) are
    // watched at 16:9: the picture painted is that shape, paused and in
    // every frame painted while playing; turned a quarter, as its file may
    // say, at 9:16.
    void anamorphic_video_is_drawn_at_its_shape_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("shape");  // width over height
        QTest::newRow("wide pixels") << "wide_pixels.mp4" << 16.0 / 9.0;
        QTest::newRow("wide pixels, turned") << "wide_pixels_turned.mp4" << 9.0 / 16.0;
    }
    void anamorphic_video_is_drawn_at_its_shape()
    {
        QFETCH(QString, file);
        QFETCH(double, shape);
        const QString path = put(file);
        w->load_media(path, false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && paused() && w->video_widget->holds_frame(), kWait);
        // The white picture's bounds on the black surface.
        const auto picture_shape = [this] {
            const QImage image = w->video_widget->grab().toImage();
            int left = image.width(), right = -1, top = image.height(), bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) > 128) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            return right < left ? QSize() : QSize(right - left + 1, bottom - top + 1);
        };
        const auto has_its_shape = [shape](QSize size) { return size.height() > 0 && std::abs(double(size.width()) / size.height() - shape) < 0.03; };
        QTRY_VERIFY2_WITH_TIMEOUT(has_its_shape(picture_shape()),
                                  qPrintable(QStringLiteral("%1x%2").arg(picture_shape().width()).arg(picture_shape().height())), kWait);
        const qint64 paused_start_us = w->video_widget->image_start_us();
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        // While frames arrive the surface draws the controls bar over the
        // picture itself: a click on the picture puts the bar away, so what
        // is measured is the picture alone.
        const QPoint top = w->video_widget->mapTo(w.get(), QPoint(w->video_widget->width() / 2, 10));
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, top);
        QTRY_VERIFY_WITH_TIMEOUT(!w->controls_frame->isVisible(), kWait);
        // Each frame seen painted while playing, the first ones of the play
        // included, has the shape.
        const int frames_wanted = 5;
        qint64 last_start_us = paused_start_us;
        int frames_seen = 0;
        QString wrong;
        const auto next_frame_checked = [&] {
            const qint64 start_us = w->video_widget->image_start_us();
            if (start_us > last_start_us) {
                const QSize size = picture_shape();
                if (!has_its_shape(size))
                    wrong += QStringLiteral(" %1x%2 at %3 ms").arg(size.width()).arg(size.height()).arg(start_us / 1000);
                last_start_us = start_us;
                ++frames_seen;
            }
            return frames_seen >= frames_wanted || !playing();
        };
        QTRY_VERIFY_WITH_TIMEOUT(next_frame_checked(), kWait);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("painted playing at the wrong shape:") + wrong));
        QCOMPARE(frames_seen, frames_wanted);
    }
};

LUMORA_TEST_MAIN(PicturePlacesTest)
#include "tst_picture_places.moc"
