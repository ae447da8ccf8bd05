// The edges of loading a file: a load that does not resolve keeps the file's
// saved place, Stop ends a load and everything pending on it, a retried load
// is watched afresh, the controls show what really plays while the folder
// passes over a file it skips, and a file swapped for a FIFO never holds up
// the window. The load watchdog's expiries are made by hand.
#include "common/window_fixture.h"

#include "ui/widgets/video_surface.h"

#include <QDialog>
#include <QLabel>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using lumora_test::clip;
using lumora_test::saved_pos_in_file;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

} // namespace

class MediaLoadTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    QStringList modals;  // class names of the modal windows that opened (each closed)

    void save_place(const QString &path, qint64 pos)
    {
        w->settings["positions"][normalize_media_path(path).toStdString()] =
            Json{{"path", path.toStdString()}, {"pos", pos}, {"last_open", 1}, {"playing", false}};
        save_settings(w->settings);
    }
    // The video page shows no picture: the placeholder, or a surface that is
    // black above the bar.
    bool shows_no_frame() const
    {
        if (w->video_stack->currentWidget() != w->video_widget)
            return true;
        const QImage shot = w->video_widget->grab().toImage();
        for (int y = shot.height() / 10; y < shot.height() / 2; y += 7)
            for (int x = shot.width() / 10; x < shot.width() * 9 / 10; x += 7)
                if (qGray(shot.pixel(x, y)) > 24)
                    return false;
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest");
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    }

    void init()
    {
        QVERIFY(fresh_start());
        modals.clear();
        // Every modal window (the file chooser above all) is recorded and closed.
        modal_watch.start([this](QWidget *modal) {
            if (!modal->isVisible())
                return;
            modals << modal->metaObject()->className();
            lumora_test::dismiss(modal);
        });
        QVERIFY(open_window(QSize(900, 600)));
    }

    void cleanup() { close_all(); }

    // ---- a load that does not resolve keeps the file's saved place ----------

    // A load ended as unplayable by the watchdog saves nothing over the
    // file's place: neither when Play on the notice loads it again, nor when
    // another file is loaded after it; that load aims for the saved place.
    void unresolved_load_keeps_saved_place()
    {
        const QString slow = make_cut("film.mp4");
        const QString good = put("clip_b.mp4", "c.mp4");
        save_place(slow, 7200000);
        // The file's container gives no verdict (as on a slow share): only
        // the watchdog ends its loads.
        std::optional<QSignalBlocker> no_verdict(std::in_place, w->container_check);
        w->load_media(slow, true);
        QVERIFY(lumora_test::wait_looked_at(w.get()));
        QCOMPARE(w->pending_seek.value_or(-1), qint64(7200000));
        w->on_load_watchdog_expired();
        w->on_load_watchdog_expired();
        QVERIFY(w->load_unplayable());
        QCOMPARE(saved_pos_in_file(slow), qint64(7200000));

        // Play on the notice: the file is loaded afresh, aiming for its place.
        QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(w->play_button));
        QVERIFY(lumora_test::wait_looked_at(w.get()));
        QVERIFY(!w->load_unplayable());
        QCOMPARE(w->media_path, slow);
        QCOMPARE(w->pending_seek.value_or(w->resume_seek_target.value_or(-1)), qint64(7200000));
        QCOMPARE(saved_pos_in_file(slow), qint64(7200000));
        w->on_load_watchdog_expired();
        w->on_load_watchdog_expired();
        QVERIFY(w->load_unplayable());

        no_verdict.reset();
        w->load_media(good, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(saved_pos_in_file(slow), qint64(7200000));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 200, kWait);
        QCOMPARE(saved_pos_in_file(slow), qint64(7200000));
        QCOMPARE(modals, QStringList());
    }

    // ---- Stop during a load -------------------------------------------------

    void stop_during_load_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("at once") << QStringLiteral("at once");
        QTest::newRow("after the start shot") << QStringLiteral("after the start shot");
        QTest::newRow("after one expiry") << QStringLiteral("after one expiry");
    }
    // Stop while a file loads ends the pending start and the watchdog: the
    // file neither starts by itself nor is reloaded by a later expiry, and
    // its saved place stays. Play then loads it afresh and it plays.
    void stop_during_load()
    {
        QFETCH(QString, when);
        const QString slow = make_cut("film.mp4");
        save_place(slow, 5000);
        w->load_media(slow, true);
        QVERIFY(lumora_test::answer_check_by_hand(w.get()));
        const auto shots_due = lumora_test::flag_after(lumora_test::kLastStartShotMs, w.get());
        QCOMPARE(w->player->mediaStatus(), QMediaPlayer::LoadingMedia);
        if (when == "after the start shot")
            w->ensure_media_started(w->media_key);  // starts nothing: the file still loads
        if (when == "after one expiry")
            w->on_load_watchdog_expired();
        QVERIFY(w->awaiting_ready || when == "after the start shot");
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);

        w->stop_playback();
        QVERIFY(!w->awaiting_ready);
        QVERIFY(!w->autoplay_pending);
        QVERIFY(!w->load_watching());
        QVERIFY(!playing());
        QCOMPARE(w->play_button->toolTip(), w->t("play"));
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QCOMPARE(saved_pos_in_file(slow), qint64(5000));
        const int after_stop = sources.count();

        // A late expiry of the watchdog reloads nothing, and the start shots
        // that were due start nothing.
        w->on_load_watchdog_expired();
        QTRY_VERIFY_WITH_TIMEOUT(*shots_due, kWait);
        QVERIFY(lumora_test::run_queued());
        QCOMPARE(sources.count(), after_stop);
        QVERIFY(!playing());
        QVERIFY(!w->load_watching());
        QCOMPARE(saved_pos_in_file(slow), qint64(5000));
        QCOMPARE(w->media_path, slow);

        // Play loads it afresh, watched again, to start once loaded: the
        // watch is on as soon as the load begins. What the new load comes to next
        // (this cut file is found damaged within milliseconds, which ends
        // the watch) is no part of this; the file is handed over again.
        w->toggle_play();
        QVERIFY(lumora_test::wait_looked_at(w.get()));
        QVERIFY(w->load_watching());
        QVERIFY(w->awaiting_ready || w->autoplay_pending || (w->_load && w->_load->autoplay()));
        QTRY_VERIFY_WITH_TIMEOUT(sources.count() > after_stop, kWait);
        QCOMPARE(modals, QStringList());
    }

    // A good file stopped at once stays stopped (its start shot and its
    // load's "loaded" report do not start it), and Play then plays it.
    void stop_at_once_stays_stopped()
    {
        const QString good = put("clip_b.mp4", "c.mp4");
        w->load_media(good, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        const auto shots_due = lumora_test::flag_after(lumora_test::kLastStartShotMs, w.get());
        w->stop_playback();
        QSignalSpy states(w->player, &ThreadedPlayer::playbackStateChanged);
        // The start shots have gone off, and the load was let go or has
        // reported itself loaded.
        QTRY_VERIFY_WITH_TIMEOUT(*shots_due && w->player->mediaStatus() != QMediaPlayer::LoadingMedia, kWait);
        QVERIFY(lumora_test::run_queued());
        QVERIFY(!playing());
        for (const auto &s : states)
            QVERIFY(s.at(0).value<QMediaPlayer::PlaybackState>() != QMediaPlayer::PlayingState);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(w->play_button));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 200, kWait);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
        QCOMPARE(w->play_button->toolTip(), w->t("pause"));
        QCOMPARE(modals, QStringList());
    }

    // ---- a retried load is watched afresh -----------------------------------

    // A start the back end aborted is retried; an expiry of the watchdog
    // before the retry does not count against it: its first expiry loads the
    // file once more, as for a first load, and only its second ends it.
    void retried_load_watched_afresh()
    {
        const QString slow = make_cut("film.mp4");
        w->load_media(slow, true);
        QVERIFY(lumora_test::answer_check_by_hand(w.get()));
        w->on_load_watchdog_expired();  // the first load stuck once
        QVERIFY(!w->load_unplayable());
        w->retry_media_start(w->media_key);  // as after the back end's abort
        QVERIFY(w->load_watching());
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);

        w->on_load_watchdog_expired();
        QVERIFY(!w->load_unplayable());
        QCOMPARE(sources.count(), 2);  // unloaded, then loaded once more
        QVERIFY(w->load_watching());
        QVERIFY(w->awaiting_ready);

        w->on_load_watchdog_expired();
        QVERIFY(w->load_unplayable());
        QVERIFY(!w->load_watching());
    }

    // ---- the controls while the folder passes over a file it skips ----------

    void click_while_passing_over_unplayable_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while it loads") << QStringLiteral("loading");
        QTest::newRow("once it failed") << QStringLiteral("failed");
        QTest::newRow("as it comes") << QStringLiteral("natural");
    }
    // Folder a (short), b (zero bytes), c: once a ended and b is the loaded
    // file, the bar shows neither a's time nor Pause and the surface no
    // frame of a; a click on the play button is the button's, never the
    // file chooser's, and c plays after b is passed over.
    void click_while_passing_over_unplayable()
    {
        QFETCH(QString, when);
        const QString a = put("clip_b.mp4", "a.mp4");
        const QString b = write_file("b.mp4", QByteArray());
        const QString c = put("clip_b.mp4", "c.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 1000, kWait);
        QCOMPARE(w->playlist, (QStringList{a, b, c}));
        // Neither a's frame, nor its time, nor Pause for a file that does not
        // play; then the click.
        QStringList wrong;
        bool clicked = false;
        const auto check_b_then_click = [&] {
            clicked = true;
            if (w->media_path != b)
                wrong << QStringLiteral("loaded: %1").arg(w->media_path);
            if (!w->windowTitle().endsWith("b.mp4"))
                wrong << w->windowTitle();
            if (w->play_button->toolTip() != w->t("play"))
                wrong << w->play_button->toolTip();
            if (w->time_label->text().contains(QRegularExpression("[1-9]")))
                wrong << w->time_label->text();
            if (!shows_no_frame())
                wrong << QStringLiteral("a frame shows");
            QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(w->play_button));
        };
        // The click comes as soon as the title names b, ahead of what the
        // window does next: b may be passed over within milliseconds, once
        // its open and its container's check have answered, and those
        // answers come after this queued call.
        QMetaObject::Connection titled = connect(w.get(), &QWidget::windowTitleChanged, this, [&](const QString &title) {
            if (!title.endsWith("b.mp4"))
                return;
            QObject::disconnect(titled);
            QMetaObject::invokeMethod(
                this,
                [&] {
                    if (when == "loading") {
                        // The start shot: b still loads, so it starts nothing
                        // (b would start on its own "loaded" report).
                        w->ensure_media_started(w->media_key);
                    } else if (when == "failed") {
                        w->end_unplayable_load();  // the back end's failure; the move past b is queued
                    }
                    check_b_then_click();
                },
                Qt::QueuedConnection);
        });
        // a plays to its end, or, as at a's end, the folder moves on to b.
        if (when != "natural")
            w->handle_end_of_media();
        QTRY_VERIFY_WITH_TIMEOUT(clicked, kWait);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(" | "))));
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == c && playing() && w->player->position() > 200,
                                 3 * w->load_watchdog_ms + lumora_test::kPlaybackWait);
        QCOMPARE(modals, QStringList());
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
    }

    // With a file loaded but not shown (stopped, or one that could not be
    // played), a click on the surface opens no chooser; with nothing loaded
    // it does.
    void surface_click_opens_chooser_only_when_nothing_loaded()
    {
        const QPoint surface = centre_of(w->video_stack->currentWidget()) - QPoint(0, 100);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, surface);
        QTRY_COMPARE_WITH_TIMEOUT(modals.size(), 1, kWait);

        const QString b = write_file("b.mp4", QByteArray());
        w->load_media(b, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + lumora_test::kPlaybackWait);
        QTest::mouseClick(handle(), Qt::LeftButton, {}, centre_of(w->video_stack->currentWidget()) - QPoint(0, 100));
        QVERIFY(lumora_test::run_queued());  // a chooser the click queued has opened by now
        QCOMPARE(modals.size(), 1);
    }

    // ---- a file swapped for a FIFO -----------------------------------------

    // The file is swapped for a FIFO right after the load found it to be a
    // regular file: the window does not wait for a writer, and the file
    // ends as unplayable. A writer stands by to free a window that does wait.
    void swapped_for_fifo_after_check()
    {
        const QString path = put("clip_b.mp4", "a.mp4");
        const QByteArray native = QFile::encodeName(path);
        bool swapped = false;
        w->_after_media_path_check = [&] {
            swapped = ::unlink(native.constData()) == 0 && ::mkfifo(native.constData(), 0600) == 0;
        };
        std::atomic<bool> returned{false};
        std::atomic<bool> freed{false};
        std::thread writer([&] {
            using namespace std::chrono;
            const auto until = steady_clock::now() + seconds(15);
            while (!returned && steady_clock::now() < until)
                std::this_thread::sleep_for(milliseconds(20));
            while (!returned) {  // the window waits on the FIFO: a writer ends that
                const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    freed = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(milliseconds(50));
            }
        });
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        const auto shots_due = lumora_test::flag_after(lumora_test::kLastStartShotMs, w.get());
        // The back end's own steps, on the window's thread: the start shots
        // have gone off and the load has resolved.
        QTRY_VERIFY_WITH_TIMEOUT(*shots_due && (w->load_unplayable() || w->player->mediaStatus() != QMediaPlayer::LoadingMedia),
                                 kWait);
        returned = true;
        writer.join();
        QVERIFY(swapped);
        QVERIFY2(!freed, "the window waited for a writer of the FIFO");
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + lumora_test::kPlaybackWait);
        QCOMPARE(w->media_path, path);
        QVERIFY(w->windowTitle().endsWith("a.mp4"));
        QVERIFY(!playing());
    }

    // The back end reads the very file the window checked: a FIFO put in its
    // place once the file was handed over changes nothing; the title, the
    // playlist and the saved place go by the file's own name.
    void handed_over_file_plays_after_swap()
    {
        const QString path = put("clip_b.mp4", "a.mp4");
        save_place(path, 1000);
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_handed_over(w.get()));
        const QByteArray native = QFile::encodeName(path);
        QCOMPARE(::unlink(native.constData()), 0);
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 1200 && !w->resume_seek_target, kWait);
        QVERIFY(!w->load_unplayable());
        QCOMPARE(w->media_path, path);
        QCOMPARE(w->media_key, normalize_media_path(path));
        QVERIFY(w->windowTitle().endsWith("a.mp4"));
        QCOMPARE(w->playlist.value(w->playlist_index), path);
        QVERIFY(w->player->source() != QUrl::fromLocalFile(path));
        w->toggle_play();
        QTRY_VERIFY_WITH_TIMEOUT(w->player->playbackState() == QMediaPlayer::PausedState, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(saved_pos_in_file(path) > 1000, kWait);
    }
};

LUMORA_TEST_MAIN(MediaLoadTest)
#include "tst_media_load.moc"
