// A file whose start fails before it ever loaded: on a busy machine the back
// end gives up on good files at their start (its video sink cannot start
// while the window's thread is slow, and the pipeline ends with a stream
// error). Such a start is tried once more before the file is called
// unplayable. The back end's failure is reported to the window by hand, as
// the back end reports it: an error, then the media invalid.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/paths.h"
#include "core/media_key.h"
#include "core/settings.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWait = 20000;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

} // namespace

class MediaChangeTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VideoPlayer> w;

    QString put(const QString &source, const QString &name)
    {
        const QString target = QDir(dir->path()).filePath(name);
        QFile::remove(target);
        return QFile::copy(clip(source), target) ? target : QString();
    }
    bool playing() const { return w->player->playbackState() == QMediaPlayer::PlayingState; }
    // A start that fails with a stream error: the pipeline is dead (it
    // reports nothing more), and the back end says so: an error, then the
    // media invalid.
    void fail_start()
    {
        w->stop_abandoned_pipeline(true);
        w->on_media_error(QMediaPlayer::ResourceError, QStringLiteral("Internal data stream error."));
        w->on_media_status(QMediaPlayer::InvalidMedia);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QFile::remove(settings_path());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        w = std::make_unique<VideoPlayer>();
        w->resize(900, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanup()
    {
        w.reset();
        dir.reset();
    }

    void failed_first_start_tried_again_data()
    {
        QTest::addColumn<bool>("autoplay");
        QTest::addColumn<QString>("reached");
        QTest::newRow("opened to play") << true << QStringLiteral("handed over");
        QTest::newRow("opened paused") << false << QStringLiteral("handed over");
        QTest::newRow("reached by moving on") << true << QStringLiteral("moving on");
    }
    // A good file whose first start fails plays after all, from its start,
    // as it was opened (playing or paused); no notice calls it damaged.
    void failed_first_start_tried_again()
    {
        QFETCH(bool, autoplay);
        QFETCH(QString, reached);
        const QString good = put("clip_a.mp4", "a.mp4");
        const QString next = put("clip_b.mp4", "b.mp4");
        w->set_playlist({good, next}, 0, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        w->_moving_on = reached == QLatin1String("moving on");
        w->load_media(good, autoplay);
        QVERIFY(lumora_test::wait_looked_at(w.get()));
        w->_moving_on = false;
        QVERIFY(w->awaiting_ready);
        fail_start();
        QVERIFY(!w->load_unplayable());
        QVERIFY(w->_load->first_start_retried());

        // Tried again: the file is handed to the back end once more.
        const int before_retry = sources.count();
        QTRY_VERIFY_WITH_TIMEOUT(sources.count() > before_retry, kWait);
        if (autoplay) {
            QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 200, kWait);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
            QCOMPARE(w->player->playbackState(), QMediaPlayer::PausedState);
        }
        QCOMPARE(w->media_path, good);
        QCOMPARE(w->playlist_index, 0);
        QVERIFY(!w->load_unplayable());
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
        QCOMPARE(w->placeholder_label->text(), w->t("placeholder"));
    }

    // A start that fails again is the file's own fault: it is called
    // unplayable, saying why, and tried no more. The second failure comes as
    // the file is handed to the back end again, before it could load. Its
    // container holds streams, but the back end said no codec was missing:
    // a stream error is the file's data failing, not its format.
    void second_failure_ends_unplayable()
    {
        const QString path = put("clip_a.mp4", "a.mp4");
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_handed_over(w.get()));
        // The check's answer, as it comes within milliseconds.
        w->on_container_checked(w->_load->expected_check(), ContainerReading{ContainerVerdict::Streams, QString()});
        fail_start();
        QVERIFY(!w->load_unplayable());
        int starts = 0;
        auto again = connect(w->player, &ThreadedPlayer::sourceChanged, this, [&](const QUrl &url) {
            if (url.isEmpty() || w->load_reached_media())
                return;
            ++starts;
            fail_start();
        });
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), kWait);
        disconnect(again);
        QCOMPARE(starts, 1);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QVERIFY2(w->placeholder_label->text().endsWith(QStringLiteral("\n") + w->t("unplayable_damaged")),
                 qPrintable(w->placeholder_label->text()));
        QCOMPARE(w->play_button->toolTip(), w->t("play"));
        const int after_end = sources.count();
        QVERIFY(!sources.wait(1500));  // no third start
        QCOMPARE(sources.count(), after_end);
        QVERIFY(w->load_unplayable());
    }

    // A failure that the back end reports late, after the window already
    // ended the load, does not start the file again.
    void late_retry_of_ended_load_dropped()
    {
        const QString path = put("clip_a.mp4", "a.mp4");
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_handed_over(w.get()));
        fail_start();
        QVERIFY(!w->load_unplayable());
        w->end_unplayable_load();  // as on the back end's own second report
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        QVERIFY(!sources.wait(1500));
        QVERIFY(w->load_unplayable());
        QVERIFY(!playing());
    }

    // The back end gives up in the middle of a file (as under load) and a
    // new start is due; the window then closes for good (Exit from the
    // tray): the file is not handed to the back end again.
    void no_start_after_the_window_closed()
    {
        const QString path = put("long_a.mp4", "a.mp4");
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 300, kWait);
        w->on_media_status(QMediaPlayer::InvalidMedia);
        QCOMPARE(w->_load->start_retries(), 1);
        w->allow_close = true;
        w->close();
        QVERIFY(w->player->source().isEmpty());
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        QVERIFY(!sources.wait(1500));  // the retry was due after 200 ms
        QVERIFY(w->player->source().isEmpty());
    }

    // A retried first start that sticks in loading ends at the watchdog's
    // first expiry, for the reason the failure gave: the file is not loaded
    // a third time (which would keep the window empty twice as long).
    void stuck_retry_ends_at_first_expiry()
    {
        const QString path = put("clip_a.mp4", "a.mp4");
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_handed_over(w.get()));
        fail_start();
        QVERIFY(w->_load->first_start_retried());
        bool expired = false;
        QMetaObject::Connection retried = connect(w->player, &ThreadedPlayer::sourceChanged, this, [&](const QUrl &url) {
            if (url.isEmpty())
                return;
            QObject::disconnect(retried);
            // Right after the second start is made, before its pipeline can
            // report anything: as if it had stuck and the watchdog expired.
            QMetaObject::invokeMethod(this, [&] {
                if (w->player->mediaStatus() == QMediaPlayer::LoadingMedia) {
                    w->on_load_watchdog_expired();
                    expired = true;
                }
            }, Qt::QueuedConnection);
        });
        QTRY_VERIFY_WITH_TIMEOUT(expired || w->load_unplayable(), kWait);
        QVERIFY2(expired, "the second start resolved before the hand-made expiry");
        QVERIFY(w->load_unplayable());
        QVERIFY(!w->load_watching());
        QVERIFY2(w->placeholder_label->text().endsWith(QStringLiteral("\n") + w->t("unplayable_damaged")),
                 qPrintable(w->placeholder_label->text()));
        // Started twice, never a third time.
        int starts = 0;
        for (const auto &source : sources)
            starts += source.at(0).toUrl().isEmpty() ? 0 : 1;
        QCOMPARE(starts, 2);
        const int after_end = sources.count();
        QVERIFY(!sources.wait(1500));
        QCOMPARE(sources.count(), after_end);
    }

    // A file that cannot be played, reached by moving on through a folder,
    // is passed over right after; the window closing for good (Exit, or
    // SIGTERM) just before that move loads nothing more: the next file is
    // not handed to the back end, and the playlist and recent files stay.
    void no_move_on_after_the_window_closed()
    {
        const QString bad = put("clip_a.mp4", "a.mp4");
        const QString next = put("clip_b.mp4", "b.mp4");
        w->set_playlist({bad, next}, 0, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        {
            // Its container is said to hold nothing to play, and the back
            // end's own reports do not come first: the move on is due at once.
            const QSignalBlocker no_reports(w->player);
            const QSignalBlocker no_verdict(w->container_check);
            w->_moving_on = true;
            w->load_media(bad, true);
            QVERIFY(lumora_test::wait_looked_at(w.get()));
            w->_moving_on = false;
            QTRY_VERIFY_WITH_TIMEOUT(w->_load && w->_load->expected_check() != 0, kWait);
            w->on_container_checked(w->_load->expected_check(), ContainerReading{ContainerVerdict::Damaged, QString()});
        }
        QVERIFY(w->load_unplayable());
        w->allow_close = true;
        w->close();
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        QVERIFY(!sources.wait(1000));
        QCOMPARE(w->media_path, bad);
        QCOMPARE(w->playlist_index, 0);
        QVERIFY(w->player->source().isEmpty());
        const Json positions = w->settings.value("positions", Json::object());
        QVERIFY(!positions.contains(normalize_media_path(next).toStdString()));
    }

    // The system refusing to let the file be read is no passing failure: the
    // notice comes at once.
    void refused_file_not_tried_again()
    {
        const QString path = put("clip_a.mp4", "a.mp4");
        w->load_media(path, true);
        QVERIFY(lumora_test::wait_looked_at(w.get()));
        w->on_media_error(QMediaPlayer::AccessDeniedError, QStringLiteral("Permission denied"));
        w->on_media_status(QMediaPlayer::InvalidMedia);
        QVERIFY(w->load_unplayable());
        QVERIFY(!w->_load->first_start_retried());
    }
};

LUMORA_TEST_MAIN(MediaChangeTest)

#include "tst_media_change.moc"
