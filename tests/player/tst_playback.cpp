// Real playback of small clips through the main window: loading, the start
// and the retrying resume seek, the transport, the position slider, the end
// of a file, the saved positions and the folder playlist.
#include "common/media_source.h"
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

using lumora_test::clip;
using lumora_test::saved_pos_in_file;
using lumora_test::write_saved_pos;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

} // namespace

class PlaybackTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(800, 500)));
    }

    void cleanup() { close_all(); }

    // A load shows the video page, names the file in the title, makes its
    // folder the playlist and, with autoplay, starts playing from 0.
    void load_and_autoplay()
    {
        // Long enough not to end, and move on, while a busy machine runs
        // the checks below.
        const QString a = put("long_a.mp4", "clip_a.mp4");
        const QString b = put("clip_b.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, a);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
        QCOMPARE(w->windowTitle(), QStringLiteral("Lumora - clip_a.mp4"));
        QCOMPARE(w->playlist, QStringList({a, b}));
        QCOMPARE(w->playlist_index, 0);
        // The file was recorded as opened and the playlist was written once
        // the folder's listing answered.
        const Settings s = load_settings();
        QCOMPARE(s["playlist"].size(), size_t(2));
        QCOMPARE(py::int_or(s["playlist_index"], -1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 5000, kWait);
        QVERIFY(!w->awaiting_ready);
        QVERIFY(!w->resume_seek_timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > 300, kWait);
        QVERIFY(w->player->position() < 4000);
        QVERIFY(w->position_save_timer->isActive());
    }

    // A path relative to the working folder plays and keeps its form.
    void relative_path_plays()
    {
        put("clip_b.mp4");
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        w->load_media("clip_b.mp4", true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QDir::setCurrent(old);
        QCOMPARE(w->media_path, QStringLiteral("clip_b.mp4"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Lumora - clip_b.mp4"));
        QCOMPARE(w->playlist.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 300, kWait);
    }

    // The saved position is reached by the retrying seek, whatever order the
    // back end reports readiness and duration in; a saved position at or past
    // the end resumes 500 ms before the end.
    void resume_at_saved_position_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("autoplay");
        QTest::newRow("middle, playing") << QStringLiteral("long_a.mp4") << qint64(12000) << qint64(12000) << true;
        QTest::newRow("middle, paused") << QStringLiteral("long_a.mp4") << qint64(9000) << qint64(9000) << false;
        QTest::newRow("past the end") << QStringLiteral("clip_a.mp4") << qint64(60000) << qint64(5500) << false;
    }
    void resume_at_saved_position()
    {
        QFETCH(QString, source);
        QFETCH(qint64, saved);
        QFETCH(qint64, expected);
        QFETCH(bool, autoplay);
        const QString path = put(source);
        write_saved_pos(path, saved);
        w->load_media(path, autoplay);
        QVERIFY(lumora_test::wait_looked_at(w.get()));
        // The wait above runs every event that came meanwhile: on a busy
        // machine the resume may have reached its place by then. What counts
        // is the place reached.
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && !w->pending_seek, kWait);
        QVERIFY(!w->resume_seek_timer->isActive());
        QVERIFY2(std::abs(w->player->position() - expected) <= 1500,
                 qPrintable(QString::number(w->player->position())));
        if (autoplay) {
            QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
            // The slider follows the reached position once re-synchronised.
            QTRY_VERIFY_WITH_TIMEOUT(w->updating_slider, kWait);
            QTRY_VERIFY_WITH_TIMEOUT(std::abs(w->position_slider->value() - int(expected * 1000 / w->duration)) <= 80, kWait);
        }
    }

    // A file left at its very end (paused on its last frame, saved 1 ms
    // before the end) resumes in its last half second. Opened by name, it
    // waits there paused: played, it would end at once and the next file of
    // its folder would play in its place. Reached by moving on through the
    // folder, it plays its last moments and the folder goes on.
    void file_left_at_its_end_data()
    {
        QTest::addColumn<bool>("moving_on");
        QTest::newRow("opened by name") << false;
        QTest::newRow("reached by moving on") << true;
    }
    void file_left_at_its_end()
    {
        QFETCH(bool, moving_on);
        const QString before = put("clip_b.mp4", "a_before.mp4");
        const QString path = put("long_a.mp4", "b_left_at_its_end.mp4");
        const QString after = put("clip_b.mp4", "c_after.mp4");
        write_saved_pos(path, 19999);
        if (moving_on) {
            w->load_media(before, true);
            QVERIFY(lumora_test::wait_paths_answered(w.get()));
            QTRY_COMPARE_WITH_TIMEOUT(w->media_path, path, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(w->media_path, after, kWait);
            QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
            return;
        }
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && !w->pending_seek, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
        QVERIFY2(std::abs(w->player->position() - (w->duration - 500)) <= 500, qPrintable(QString::number(w->player->position())));
        QCOMPARE(w->media_path, path);
        QVERIFY(!w->_played_to_end);
        // Space plays its last moments; then the folder goes on.
        QTest::keyClick(w->windowHandle(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(w->media_path, after, kWait);
    }

    // No entry, or resuming switched off: the file starts at 0 and no retry runs.
    void no_resume_starts_at_zero()
    {
        const QString path = put("long_a.mp4");
        write_saved_pos(path, 12000);
        w->settings["resume_playback"] = false;
        w->load_media(path, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(!w->pending_seek);
        QVERIFY(!w->resume_seek_timer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
        QVERIFY(w->player->position() < 1000);
    }

    // Pause writes the position at once, play goes on, stop shows the
    // placeholder and saves 0, and play afterwards plays the same file again.
    void pause_play_stop()
    {
        const QString path = put("long_a.mp4");
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 1500, kWait);
        w->toggle_play();
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
        QVERIFY(!w->position_save_timer->isActive());
        const qint64 paused_at = w->player->position();
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(saved_pos_in_file(path) - paused_at) < 300, kWait);
        QCOMPARE(w->play_button->toolTip(), QStringLiteral("Play"));

        w->toggle_play();
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        QCOMPARE(w->play_button->toolTip(), QStringLiteral("Pause"));

        w->stop_playback();
        QCOMPARE(w->player->playbackState(), QMediaPlayer::StoppedState);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QCOMPARE(w->windowTitle(), QStringLiteral("Lumora"));
        QCOMPARE(w->position_slider->value(), 0);
        QCOMPARE(saved_pos_in_file(path), qint64(0));
        QCOMPARE(w->media_path, path);

        w->toggle_play();
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        QCOMPARE(w->media_path, path);
    }

    // Releasing the slider seeks to its value in thousandths of the duration;
    // while the handle is held, position reports leave the slider alone.
    void position_slider()
    {
        const QString path = put("long_a.mp4");
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->duration > 0 && w->player->position() > 500, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->position_slider->value() > 0, kWait);

        emit w->position_slider->sliderPressed();
        QVERIFY(!w->updating_slider);
        w->position_slider->setValue(750);
        const qint64 before = w->player->position();
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > before + 300, kWait);
        QCOMPARE(w->position_slider->value(), 750);  // held: not moved by playback

        emit w->position_slider->sliderReleased();
        QVERIFY(w->updating_slider);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() >= 14500, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->position_slider->value() >= 740, kWait);
    }

    // Relative seeks stay inside the media and a step under 1 ms does nothing.
    void seek_by_seconds()
    {
        const QString path = put("long_a.mp4");
        w->load_media(path, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
        w->seek_by_seconds(10);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(w->player->position() - 10000) < 600, kWait);
        w->seek_by_seconds(0.0004);
        w->seek_by_seconds(-30);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() < 600, kWait);
    }

    // At the end of a file its position is 0, the next file of the folder
    // plays, and after the last one the player stays stopped. The ended file
    // stays at 0 although the player still reports a position near its end
    // when the next load saves it.
    void end_of_media_moves_on()
    {
        const QString b = put("clip_b.mp4");
        const QString c = put("clip_c.mkv");
        write_saved_pos(b, 1000);
        w->load_media(b, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_COMPARE_WITH_TIMEOUT(w->media_path, c, 30000);
        QCOMPARE(w->playlist_index, 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        QCOMPARE(saved_pos_in_file(b), qint64(0));
        // The last file ends: nothing more plays, the file stays loaded. (On a
        // busy machine the back end may fail on the last frames instead of
        // reporting the end; the player ends the file the same way then.)
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::StoppedState, 30000);
        QCOMPARE(w->media_path, c);
        QCOMPARE(saved_pos_in_file(c), qint64(0));
        // Loading something else does not write the ended file's last position.
        w->load_media(b, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(saved_pos_in_file(c), qint64(0));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready, kWait);
        // A seek back after the end counts again. That needs the back end's
        // own end report: when a busy machine made it fail on the last frames
        // instead, the file is played through once more.
        w->play_next_in_playlist(true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, c);
        for (int tries = 1;; ++tries) {
            QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
            QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::StoppedState, 30000);
            if (w->player->mediaStatus() == QMediaPlayer::EndOfMedia || tries == 3)
                break;
            QVERIFY(w->play_playlist_index(1, true));
            QVERIFY(lumora_test::wait_paths_answered(w.get()));
        }
        QCOMPARE(w->player->mediaStatus(), QMediaPlayer::EndOfMedia);
        w->seek_by_seconds(-2);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->mediaStatus() != QMediaPlayer::EndOfMedia, kWait);
        w->save_playback_position(false, true);
        QVERIFY2(saved_pos_in_file(c) > 0, qPrintable(QString::number(saved_pos_in_file(c))));
    }

    // A failure of the back end once a file plays (its video sink gives up
    // when a busy machine leaves the GUI thread slow) loads the file again at
    // the place it stood; on the last frames it ends the file as its end would.
    void failure_while_playing()
    {
        const QString b = put("clip_b.mp4");
        const QString c = put("clip_c.mkv");
        w->load_media(b, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
        w->player->setPosition(1000);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(w->player->position() - 1000) < 300, kWait);
        w->on_media_status(QMediaPlayer::InvalidMedia);
        QCOMPARE(w->media_path, b);
        QCOMPARE(w->playlist_index, 0);
        QCOMPARE(w->_load->start_retries(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && !w->resume_seek_target && !w->pending_seek, kWait);
        QVERIFY2(std::abs(w->player->position() - 1000) <= 500, qPrintable(QString::number(w->player->position())));
        QCOMPARE(w->player->playbackState(), QMediaPlayer::PausedState);

        w->player->setPosition(w->duration - 100);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() >= w->duration - 400, kWait);
        w->save_playback_position(false, true);
        QVERIFY(saved_pos_in_file(b) > 0);
        w->on_media_status(QMediaPlayer::InvalidMedia);
        QCOMPARE(saved_pos_in_file(b), qint64(0));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, c);
        QCOMPARE(w->playlist_index, 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
    }

    // A seek back from the end of a file goes back from its end, also when
    // the file ended on the back end's failure on its last frames: that stop
    // leaves the back end reading 0, where a seek of 2 s back was dropped
    // and the file stayed ended.
    void seek_back_from_the_end_data()
    {
        QTest::addColumn<bool>("by_failure");
        QTest::newRow("its own end") << false;
        QTest::newRow("a failure on its last frames") << true;
    }
    void seek_back_from_the_end()
    {
        QFETCH(bool, by_failure);
        const QString c = put("clip_c.mkv");
        w->load_media(c, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
        if (by_failure) {
            w->player->setPosition(w->duration - 100);
            QTRY_VERIFY_WITH_TIMEOUT(w->player->position() >= w->duration - 400, kWait);
            w->on_media_status(QMediaPlayer::InvalidMedia);
            // The stop made then brings the back end to 0, where it reads.
            QTRY_COMPARE_WITH_TIMEOUT(w->player->position(), qint64(0), kWait);
        } else {
            w->player->setPosition(w->duration - 500);
            w->player->play();
            QTRY_COMPARE_WITH_TIMEOUT(w->player->mediaStatus(), QMediaPlayer::EndOfMedia, kWait);
        }
        QCOMPARE(w->media_path, c);
        QCOMPARE(w->player->playbackState(), QMediaPlayer::StoppedState);
        w->seek_by_seconds(-2);
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(w->player->position() - (w->duration - 2000)) <= 300,
                                  qPrintable(QString::number(w->player->position())), kWait);
        QVERIFY(w->player->mediaStatus() != QMediaPlayer::EndOfMedia);
        w->save_playback_position(false, true);
        QVERIFY2(saved_pos_in_file(c) > 0, qPrintable(QString::number(saved_pos_in_file(c))));
    }

    // The file that follows at the end of another resumes at its saved position.
    void next_file_resumes()
    {
        const QString b = put("clip_b.mp4");
        const QString l = put("long_a.mp4");
        write_saved_pos(l, 12000);
        w->load_media(b, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_COMPARE_WITH_TIMEOUT(w->media_path, l, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && !w->resume_seek_target && !w->pending_seek, kWait);
        QVERIFY2(std::abs(w->player->position() - 12000) <= 1500, qPrintable(QString::number(w->player->position())));
    }

    // While playing, the position reaches the settings file every 5 s.
    void periodic_save()
    {
        const QString path = put("long_a.mp4");
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(saved_pos_in_file(path) >= 3000, 30000);
        const qint64 first = saved_pos_in_file(path);
        QTRY_VERIFY_WITH_TIMEOUT(saved_pos_in_file(path) >= first + 3000, 30000);
    }

    // A change of file saves where the previous one stood.
    void save_on_change_of_file()
    {
        const QString a = put("long_a.mp4");
        const QString b = put("clip_b.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 2500, kWait);
        const qint64 at = w->player->position();
        w->load_media(b, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        const qint64 saved = saved_pos_in_file(a);
        QVERIFY2(saved >= at && saved < at + 1500, qPrintable(QString::number(saved)));
        QCOMPARE(w->media_path, b);
    }

    // Leaving a file before its resume seek has reached the saved position
    // keeps the saved position instead of the near-zero one reported meanwhile.
    void quick_skip_keeps_saved_position()
    {
        const QString a = put("long_a.mp4");
        const QString b = put("clip_b.mp4");
        write_saved_pos(a, 12000);
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        w->save_playback_position(false, true);  // as closing right after start does
        QCOMPARE(saved_pos_in_file(a), qint64(12000));
        w->load_media(b, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(saved_pos_in_file(a), qint64(12000));
        // And once it was reached, the real position counts again.
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->resume_seek_target && playing(), kWait);
        w->seek_by_seconds(-10);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() < 5000, kWait);
        w->save_playback_position(false, true);
        QVERIFY(saved_pos_in_file(a) < 5000);
    }

    // A seek by the user while the resume seek still retries is not undone.
    void user_seek_wins_over_resume()
    {
        const QString a = put("long_a.mp4");
        write_saved_pos(a, 15000);
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready, kWait);
        w->seek_by_seconds(-15);
        QVERIFY(!w->resume_seek_target);
        QVERIFY(!w->resume_seek_timer->isActive());  // nothing left to pull it back
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() < 1500, kWait);
    }

    // The playlist commands move through the folder and stop at its ends.
    void playlist_navigation()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        const QString c = put("clip_c.mkv");
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(w->previous_video_button->isHidden());
        QVERIFY(!w->next_video_button->isHidden());
        QCOMPARE(w->next_video_button->toolTip(), QStringLiteral("Next video: clip_b.mp4"));
        QVERIFY(!w->play_previous_in_playlist(true));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(w->play_next_in_playlist(true));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, b);
        QVERIFY(w->play_next_in_playlist(true));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, c);
        QVERIFY(w->next_video_button->isHidden());
        QVERIFY(!w->play_next_in_playlist(true));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, c);
        // A neighbour deleted behind the player's back is dropped, nothing new plays.
        // (Whether it is there is asked off the window's thread.)
        QVERIFY(QFile::remove(b));
        QVERIFY(w->play_previous_in_playlist(true));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist, QStringList({a, c}));
        QCOMPARE(w->playlist_index, 1);
        QCOMPARE(w->media_path, c);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
    }

    // The folder of the opened file is the playlist: only video extensions,
    // in lower-cased name order, with the opened file current.
    // Opening another file while one plays or is paused must start the new
    // one; the old file's stop used to complete the new load on the old media.
    void switching_files_while_playing_or_paused_data()
    {
        QTest::addColumn<bool>("paused_first");
        QTest::newRow("while playing") << false;
        QTest::newRow("while paused") << true;
    }
    void switching_files_while_playing_or_paused()
    {
        QFETCH(bool, paused_first);
        const QString a = put("long_a.mp4");
        const QString b = put("clip_a.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 300, kWait);
        if (paused_first) {
            w->player->pause();
            QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PausedState, kWait);
        }
        w->load_media(b, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 300, kWait);
        QVERIFY(lumora_test::source_is_file(w->player->source(), b));
        QTRY_VERIFY_WITH_TIMEOUT(w->duration > 5000 && w->duration < 7000, kWait);
    }

    // Re-opening the file that is loaded is a real reload: the duration is
    // known again, so the slider and the time text work.
    void reopening_the_same_file()
    {
        const QString a = put("clip_a.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->duration > 5000, kWait);
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->duration > 5000, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->position_slider->value() > 0, kWait);
    }

    // A settings file that cannot be read at the moment of a load must not
    // cost the saved positions held in memory.
    void unreadable_settings_keep_positions()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        write_saved_pos(b, 1500);
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(w->settings["positions"].contains(normalize_media_path(b).toStdString()));
        QFile f(settings_path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{ not json");
        f.close();
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(w->settings["positions"].contains(normalize_media_path(b).toStdString()));
        QCOMPARE(saved_pos_in_file(b), qint64(1500));  // written back whole
    }

    void folder_playlist()
    {
        const QString d = dir->path();
        QDir().mkpath(d + "/sub.mp4");
        for (const char *name : {"b.MP4", "A.mkv", "x10.webm", "x2.avi", "notes.txt", ".mp4", "clip.", "c.Mov"}) {
            QFile f(QDir(d).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QStringList listing = VideoPlayer::playlist_for_directory(d);
        QStringList names;
        for (const QString &p : listing)
            names << QFileInfo(p).fileName();
        QCOMPARE(names, QStringList({"A.mkv", "b.MP4", "c.Mov", "x10.webm", "x2.avi"}));
        QCOMPARE(listing.first(), QDir::toNativeSeparators(d) + QDir::separator() + "A.mkv");

        // A file outside the set joins the listing in name order.
        const QString notes = QDir(d).filePath("notes.txt");
        const auto [list, index] = VideoPlayer::folder_playlist_for_path(notes);
        QCOMPARE(list.size(), 6);
        QCOMPARE(QFileInfo(list.at(index)).fileName(), QStringLiteral("notes.txt"));
        QCOMPARE(index, 3);

        // A folder that does not exist: a one-entry playlist.
        const auto missing = VideoPlayer::folder_playlist_for_path(d + "/gone/x.mp4");
        QCOMPARE(missing.first.size(), 1);
        QCOMPARE(missing.second, 0);
        QCOMPARE(VideoPlayer::folder_playlist_for_path(QString()).second, -1);

        // Loading a clip makes that listing the playlist, with the clip current.
        const QString real = put("clip_b.mp4", "c.Mov");
        w->load_media(real, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist.size(), 5);
        QCOMPARE(w->playlist_index, 2);
        const Settings s = load_settings();
        QCOMPARE(s["playlist"].size(), size_t(5));
        QCOMPARE(py::int_or(s["playlist_index"], -1), 2);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
    }

    // Handed-in lists: existing paths only, first of each file, clamped start.
    void handed_in_playlists()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        const QString twin = QDir(dir->path()).filePath("./clip_a.mp4");
        QCOMPARE(VideoPlayer::valid_playlist_paths({a, QString(), dir->path() + "/none.mp4", twin, dir->path()}),
                 QStringList({a, dir->path()}));
        w->set_playlist({a, b}, 7, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, b);
        w->set_playlist({a, b}, -3, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, a);
        w->set_playlist({dir->path() + "/none.mp4"}, 0, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, a);

        // Opening a folder plays its first video with the folder as playlist.
        w->open_folder_path(dir->path());
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, QDir::toNativeSeparators(dir->path()) + QDir::separator() + "clip_a.mp4");
        QCOMPARE(w->playlist.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
    }

    // Removing the loaded file from the list, then unloading: the window
    // shows the placeholder and the bare title.
    void reset_loaded_media()
    {
        const QString a = put("clip_a.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        w->reset_loaded_media();
        QVERIFY(w->media_path.isEmpty());
        QCOMPARE(w->player->playbackState(), QMediaPlayer::StoppedState);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QCOMPARE(w->windowTitle(), QStringLiteral("Lumora"));
        QVERIFY(!w->position_save_timer->isActive());
        w->save_playback_position(false, true);  // nothing loaded: nothing written
    }
};

LUMORA_TEST_MAIN(PlaybackTest)
#include "tst_playback.moc"
