// Files whose length or time the back end gets wrong by itself play on the
// file's own time line, to their ends. A fragmented MP4, whose index of
// fragments says where the last fragment starts, not where the file ends;
// one cut off in its last fragment, whose table lists 3 s more than its
// data holds; transport streams, which the back end times from their clock,
// read ahead of the first picture; a Matroska file whose timestamps start
// late, whose length the back end counts from the time 0 of its timestamps,
// though its places start at the first; a WebM from a browser's recorder,
// whose length the back end counts to where its last cluster starts; a
// Matroska file cut short, whose header gives the whole file's length. Each
// shows its whole length, plays to its last frame from its start and after
// a seek near its end, and resumes near its end at the picture of the place
// saved, counted from its first picture. The Matroska files also go back
// from their end with Left, and show their last picture for a seek past
// their end.
#include "common/grey_seconds.h"
#include "common/painted_place.h"
#include "common/window_fixture.h"

#include "core/media_container.h"
#include "ui/widgets/video_surface.h"

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QtTest>

#include <cmath>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

using lumora_test::clip;
using lumora_test::write_saved_pos;
// Most waits here follow a load: they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;
// A frame's length in the clips (25 frames a second), and what a length
// read from a file may differ by from its picture's (its sound's last frame).
constexpr qint64 kFrameMs = 40;
constexpr qint64 kLengthSlackMs = kFrameMs;

struct Clip {
    const char *name;
    const char *file;
};
// Each a clip of 12 grey seconds (scripts/make-test-media.sh).
constexpr Clip kClips[] = {
    {"fragmented mp4", "fragmented.mp4"},
    {"fragmented mp4 cut off", "fragmented_cut.mp4"},
    {"transport stream from 1.4 s", "grey_seconds.ts"},
    {"mpeg-2 transport stream from 601.4 s", "late_mpeg2.ts"},
    // Its places count from its first timestamp, the sound's, 23 ms before
    // its first picture: the frames' places fall in the seconds they show.
    {"matroska from 10 s", "late_start.mkv"},
    {"webm from a browser's recorder", "live.webm"},
    // Its header says 20 s.
    {"matroska cut short", "cut_short.mkv"},
};
constexpr qint64 kClipLengthMs = 12000;

} // namespace

class TimeLinesTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    bool paused() const { return w->player->playbackState() == QMediaPlayer::PausedState; }
    int painted_second() const { return lumora_test::grey_second(w->video_widget->grab().toImage()); }
    qint64 painted_place() const { return lumora_test::painted_place(*w); }
    // The painted picture is the one of its place, counted from the file's
    // first picture: the grey of the second its place lies in.
    bool picture_of_its_place() const
    {
        const qint64 place = painted_place();
        return place >= 0 && painted_second() == int(place / 1000);
    }
    // The painted picture is the file's last.
    bool last_picture_painted() const
    {
        return picture_of_its_place() && painted_place() >= kClipLengthMs - kFrameMs - kLengthSlackMs;
    }
    QString told() const
    {
        return QStringLiteral("painted second %1 at place %2 ms; position %3 ms of %4 ms, %5")
            .arg(painted_second())
            .arg(painted_place())
            .arg(w->player->position())
            .arg(w->duration)
            .arg(paused() ? QStringLiteral("paused") : playing() ? QStringLiteral("playing") : QStringLiteral("stopped"));
    }
    // What the container's check of `path` answers, read here.
    static ContainerReading read_container(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        const ContainerReading reading = read_media_container(fd);
        ::close(fd);
        return reading;
    }
    static void add_clip_rows()
    {
        QTest::addColumn<QString>("file");
        for (const Clip &c : kClips)
            QTest::newRow(c.name) << QString::fromLatin1(c.file);
    }
    static void add_matroska_rows()
    {
        QTest::addColumn<QString>("file");
        for (const Clip &c : kClips)
            if (QByteArray(c.file).endsWith(".mkv") || QByteArray(c.file).endsWith(".webm"))
                QTest::newRow(c.name) << QString::fromLatin1(c.file);
    }

private slots:
    void initTestCase()
    {
        for (const Clip &c : kClips)
            QVERIFY2(QFileInfo::exists(clip(QLatin1String(c.file))), "test clips missing: run through ctest");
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

    // The length shown is the file's: its fragments' together, as far as
    // its data holds them, its streams' from the first picture to the end.
    void length_is_the_files_data() { add_clip_rows(); }
    void length_is_the_files()
    {
        QFETCH(QString, file);
        w->load_media(put(file), false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && paused() && w->duration > 0, kWait);
        QVERIFY2(std::llabs(w->duration - kClipLengthMs) <= kLengthSlackMs, qPrintable(told()));
        QVERIFY2(w->time_label->text().endsWith(QStringLiteral(" / 00:12")), qPrintable(w->time_label->text()));
    }

    // Played to its end, from its start or after a seek near its end, the
    // file stands on its last frame, its time reading its length and its
    // slider at its end. Left then goes 10 s back from that end.
    void plays_to_its_last_frame_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("seek");
        for (const Clip &c : kClips) {
            QTest::newRow(qPrintable(QStringLiteral("%1, from its start").arg(QLatin1String(c.name))))
                << QString::fromLatin1(c.file) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, after a seek near its end").arg(QLatin1String(c.name))))
                << QString::fromLatin1(c.file) << true;
        }
    }
    void plays_to_its_last_frame()
    {
        QFETCH(QString, file);
        QFETCH(bool, seek);
        const QString path = put(file);
        // Between two seconds' pictures: a frame spanning a second's start
        // shows the second before.
        const qint64 from = 1300;
        if (seek)
            write_saved_pos(path, from);
        w->load_media(path, !seek);
        if (seek) {
            // Right goes 10 s on, past where the back end's own guess at
            // the length of a fragmented file ends.
            QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && paused()
                                          && std::llabs(painted_place() - from) <= kFrameMs && picture_of_its_place(),
                                      qPrintable(told()), kWait);
            QTest::keyClick(w->windowHandle(), Qt::Key_Right);
            QTRY_VERIFY2_WITH_TIMEOUT(std::llabs(painted_place() - (from + 10000)) <= kFrameMs && picture_of_its_place(),
                                      qPrintable(told()), kWait);
            QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(w->_played_to_end && w->player->playbackState() == QMediaPlayer::StoppedState,
                                  qPrintable(told()), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(last_picture_painted(), qPrintable(told()), kWait);
        QVERIFY2(w->player->position() >= kClipLengthMs - kLengthSlackMs, qPrintable(told()));
        QTRY_COMPARE_WITH_TIMEOUT(w->time_label->text(), QStringLiteral("00:12 / 00:12"), kWait);
        // A millisecond short of the length reads a step short.
        QVERIFY2(w->position_slider->value() >= w->position_slider->maximum() - 1, qPrintable(told()));
    }

    // Played to its end, Left goes 10 s back from that end, to the picture
    // of that place.
    void left_after_its_end_goes_back_from_it_data() { add_matroska_rows(); }
    void left_after_its_end_goes_back_from_it()
    {
        QFETCH(QString, file);
        const QString path = put(file);
        write_saved_pos(path, 10400);
        w->load_media(path, true);
        QTRY_VERIFY2_WITH_TIMEOUT(w->_played_to_end && w->player->playbackState() == QMediaPlayer::StoppedState
                                      && last_picture_painted(),
                                  qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Left);
        QTRY_VERIFY2_WITH_TIMEOUT(paused() && picture_of_its_place()
                                      && std::llabs(painted_place() - (kClipLengthMs - 10000)) <= kFrameMs + kLengthSlackMs,
                                  qPrintable(told()), kWait);
        QVERIFY2(std::llabs(w->player->position() - painted_place()) <= kFrameMs, qPrintable(told()));
        QCOMPARE(w->time_label->text(), QStringLiteral("00:02 / 00:12"));
    }

    // A seek past the file's end (into what a file cut short is missing)
    // shows its last picture, the time reading its end.
    void seek_past_its_end_shows_its_last_picture_data() { add_matroska_rows(); }
    void seek_past_its_end_shows_its_last_picture()
    {
        QFETCH(QString, file);
        const QString path = put(file);
        const qint64 from = 8500;
        write_saved_pos(path, from);
        w->load_media(path, false);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && paused()
                                      && std::llabs(painted_place() - from) <= kFrameMs && picture_of_its_place(),
                                  qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Right);
        // The last picture is shown from a place within it, its end's: one
        // of the clip's last second, whose frame runs past 12 s.
        QTRY_VERIFY2_WITH_TIMEOUT(paused() && painted_second() == int(kClipLengthMs / 1000) - 1
                                      && painted_place() >= kClipLengthMs - kFrameMs,
                                  qPrintable(told()), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(w->time_label->text(), QStringLiteral("00:12 / 00:12"), kWait);
    }

    // A place saved near the end resumes there, paused: the picture shown
    // is the one of that place counted from the file's first picture, and
    // the place kept when the window closes is the same.
    void resumes_near_its_end_data() { add_clip_rows(); }
    void resumes_near_its_end()
    {
        QFETCH(QString, file);
        // Where the back end's count and the file's fall in different
        // seconds of a transport stream.
        const qint64 saved = 10400;
        const QString path = put(file);
        write_saved_pos(path, saved);
        w->load_media(path, false);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && paused(), kWait);
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place() && std::llabs(painted_place() - saved) <= kFrameMs,
                                  qPrintable(told()), kWait);
        QVERIFY2(std::llabs(w->player->position() - saved) <= kFrameMs, qPrintable(told()));
        w->close();
        QTRY_VERIFY2_WITH_TIMEOUT(std::llabs(lumora_test::saved_pos_in_file(path) - saved) <= kFrameMs,
                                  qPrintable(QString::number(lumora_test::saved_pos_in_file(path))), kWait);
    }

    // Played again from its start, after its end or after a stop (where the
    // back end goes back to its own 0, before a transport stream's first
    // picture), the file's time and its picture stay on its time line.
    void played_again_stays_on_its_time_line_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("stop");
        for (const Clip &c : kClips) {
            QTest::newRow(qPrintable(QStringLiteral("%1, after its end").arg(QLatin1String(c.name))))
                << QString::fromLatin1(c.file) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, after a stop").arg(QLatin1String(c.name))))
                << QString::fromLatin1(c.file) << true;
        }
    }
    void played_again_stays_on_its_time_line()
    {
        QFETCH(QString, file);
        QFETCH(bool, stop);
        const QString path = put(file);
        write_saved_pos(path, 10400);
        w->load_media(path, true);
        if (stop) {
            QTRY_VERIFY2_WITH_TIMEOUT(playing() && !w->resume_seek_target && picture_of_its_place(), qPrintable(told()), kWait);
            w->stop_playback();
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(w->_played_to_end, qPrintable(told()), kWait);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(w->player->playbackState() == QMediaPlayer::StoppedState, qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY2_WITH_TIMEOUT(playing() && w->player->position() > 1500, qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY2_WITH_TIMEOUT(paused() && picture_of_its_place() && std::llabs(painted_place() - w->player->position()) <= kFrameMs,
                                  qPrintable(told()), kWait);
        QVERIFY2(w->player->position() < 5000, qPrintable(told()));
    }

    // A file whose container's check does not answer (it waits behind
    // checks that a share which stopped answering holds) still starts, on
    // the back end's count, and goes over to its own time line once the
    // check answers.
    void starts_before_its_time_line_is_told()
    {
        const QString path = put("grey_seconds.ts");
        std::optional<QSignalBlocker> no_answer(std::in_place, w->container_check);
        w->load_media(path, true);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && playing() && w->player->position() > 1000, qPrintable(told()), kWait);
        QVERIFY(!w->picture_facts);
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(paused(), kWait);
        no_answer.reset();
        // The check's answer, as it comes late.
        const ContainerReading reading = read_container(path);
        QCOMPARE(reading.verdict, ContainerVerdict::Streams);
        w->on_container_checked(w->_load->expected_check(), reading);
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place() && std::llabs(painted_place() - w->player->position()) <= kFrameMs,
                                  qPrintable(told()), kWait);
    }

    // A transport stream resumed paused whose container's check answers
    // only after its start has stopped waiting for it: it goes to the saved
    // place on the back end's count first, and once the check tells its
    // time line, it shows the picture of the saved place, counted from its
    // first picture, and its time reads that place.
    void resumed_paused_before_its_time_line_is_told_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("painted_first");  // the check answers once a picture shows
        for (const char *file : {"grey_seconds.ts", "late_mpeg2.ts"})
            for (const bool painted_first : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1, answered %2")
                                             .arg(QLatin1String(file),
                                                  painted_first ? QStringLiteral("once a picture shows")
                                                                : QStringLiteral("as it starts"))))
                    << QString::fromLatin1(file) << painted_first;
    }
    void resumed_paused_before_its_time_line_is_told()
    {
        QFETCH(QString, file);
        QFETCH(bool, painted_first);
        const qint64 saved = 10400;
        const QString path = put(file);
        write_saved_pos(path, saved);
        std::optional<QSignalBlocker> no_answer(std::in_place, w->container_check);
        w->load_media(path, false);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && paused(), qPrintable(told()), kWait);
        if (painted_first)
            QTRY_VERIFY2_WITH_TIMEOUT(w->video_widget->image_start_us() >= 0 && !w->resume_seek_target,
                                      qPrintable(told()), kWait);
        QVERIFY(!w->picture_facts);
        no_answer.reset();
        const ContainerReading reading = read_container(path);
        QCOMPARE(reading.verdict, ContainerVerdict::Streams);
        w->on_container_checked(w->_load->expected_check(), reading);
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place() && std::llabs(painted_place() - saved) <= kFrameMs
                                      && std::llabs(w->player->position() - saved) <= kFrameMs,
                                  qPrintable(told()), kWait);
        QVERIFY2(paused(), qPrintable(told()));
        QVERIFY2(w->time_label->text().startsWith(QStringLiteral("00:10 / ")), qPrintable(w->time_label->text()));
    }

    // A recording whose sound runs on past its last picture: Right past the
    // end from a place past that picture goes on to the end, the last
    // picture still showing, not back to the picture to play that sound
    // again.
    void forward_past_the_end_after_the_last_picture()
    {
        const QString path = put(QStringLiteral("sound_longer.webm"));
        write_saved_pos(path, 11500);
        w->load_media(path, true);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && playing() && w->picture_facts
                                      && w->player->position() >= 12500,
                                  qPrintable(told()), kWait);
        QVERIFY2(std::llabs(w->duration - 18000) <= 30, qPrintable(told()));
        QVERIFY(w->player->time_line().picture_end_us > 0);
        const qint64 from = w->player->position();
        QTest::keyClick(w->windowHandle(), Qt::Key_Right);
        QVERIFY2(w->player->position() >= from, qPrintable(told()));
        QTRY_VERIFY2_WITH_TIMEOUT(w->_played_to_end && painted_second() == 11, qPrintable(told()), kWait);
        QCOMPARE(w->time_label->text(), QStringLiteral("00:18 / 00:18"));
    }

    // A seek made while playing, before the container's check has told a
    // transport stream's time line, is not made again when it is told: the
    // player played on from there, and paused elsewhere, it stays where
    // the user paused it.
    void paused_after_playing_on_stays_when_the_time_line_is_told()
    {
        const QString path = put(QStringLiteral("late_start.ts"));
        std::optional<QSignalBlocker> no_answer(std::in_place, w->container_check);
        w->load_media(path, true);
        QTRY_VERIFY2_WITH_TIMEOUT(!w->awaiting_ready && playing() && w->player->position() > 0, qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Right);
        const qint64 sought = w->player->position();
        QTRY_VERIFY2_WITH_TIMEOUT(playing() && w->player->position() >= sought + 3000, qPrintable(told()), kWait);
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY2_WITH_TIMEOUT(paused(), qPrintable(told()), kWait);
        const qint64 paused_at = w->player->position();
        QVERIFY(!w->picture_facts);
        no_answer.reset();
        const ContainerReading reading = read_container(path);
        QCOMPARE(reading.verdict, ContainerVerdict::Streams);
        w->on_container_checked(w->_load->expected_check(), reading);
        QVERIFY(w->picture_facts);
        // Its places now count from its first picture, the shift earlier.
        const qint64 shift_ms = reading.picture.time_line.shift_us / 1000;
        QVERIFY2(std::llabs(w->player->position() - (paused_at - shift_ms)) <= kFrameMs, qPrintable(told()));
        QTRY_VERIFY2_WITH_TIMEOUT(picture_of_its_place() && std::llabs(painted_place() - w->player->position()) <= kFrameMs,
                                  qPrintable(told()), kWait);
        QVERIFY2(paused() && w->player->position() >= sought + 2000, qPrintable(told()));
    }
};

LUMORA_TEST_MAIN(TimeLinesTest)
#include "tst_time_lines.moc"
