// Files that cannot be played and the load watchdog that ends a load the
// back end never resolves, the docked lists' rows and folder button, and
// volume, mute and the output device kept in agreement. What the window does
// when the user deletes a file after viewing it is in
// tst_delete_after_view.cpp.
#include "common/media_source.h"
#include "common/url_catcher.h"
#include "common/window_fixture.h"

#include "core/translations.h"
#include "ui/widgets/video_surface.h"

#include <QAudioOutput>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

using lumora_test::clip;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

Json file_value(const char *key)
{
    const Settings s = load_settings();
    return s.contains(key) ? s[key] : Json();
}

} // namespace

class MediaEndTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    // A file of one of the kinds the back end cannot play, named `name`.
    QString make_unplayable(const QString &kind, const QString &name)
    {
        if (kind == "zero")
            return write_file(name, QByteArray());
        if (kind == "random") {
            QByteArray bytes(64 * 1024, Qt::Uninitialized);
            QRandomGenerator noise(17);
            for (char &c : bytes)
                c = char(noise.bounded(256));
            return write_file(name, bytes);
        }
        if (kind == "cut")  // its index (moov) was at the end, cut away
            return make_cut(name);
        return write_file(name, QByteArray("just some text, no video at all\n").repeated(40));
    }
    static void add_unplayable_kinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("zero-byte") << QStringLiteral("zero") << QStringLiteral("b.mp4");
        QTest::newRow("random data") << QStringLiteral("random") << QStringLiteral("b.mp4");
        QTest::newRow("cut-off mp4") << QStringLiteral("cut") << QStringLiteral("b.mp4");
        QTest::newRow("text named mkv") << QStringLiteral("text") << QStringLiteral("b.mkv");
    }
    // What an ended unplayable load shows: no frame, Play, and why, in the
    // interface's language; nothing pending, no box.
    void verify_unplayable_shown(const QString &bad)
    {
        QVERIFY(w->load_unplayable());
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QVERIFY(w->player->playbackState() != QMediaPlayer::PlayingState);
        QCOMPARE(w->play_button->toolTip(), w->t("play"));
        // No time of the file before it, nor of the position it was to resume at.
        QVERIFY2(!w->time_label->text().contains(QRegularExpression("[1-9]")), qPrintable(w->time_label->text()));
        QCOMPARE(w->position_slider->value(), 0);
        const QString said = format_text(w->t("unplayable_file"), {{"name", QFileInfo(bad).fileName()}});
        QVERIFY2(w->placeholder_label->text().startsWith(said), qPrintable(w->placeholder_label->text()));
        QVERIFY(!w->awaiting_ready && !w->autoplay_pending);
        QVERIFY(!w->pending_seek && !w->resume_seek_target);
        QVERIFY(!w->resume_seek_timer->isActive());
        QVERIFY(!w->load_watching());
        QCOMPARE(w->_load->start_retries(), 0);
        QCOMPARE(w->media_path, bad);
        QVERIFY(w->windowTitle().endsWith(QFileInfo(bad).fileName()));
        QVERIFY(w->playlist.contains(bad));
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(900, 600)));
    }

    void cleanup()
    {
        close_all();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // ---- files that cannot be played ----------------------------------------

    void unplayable_file_data() { add_unplayable_kinds(); }
    // A file the user opens that cannot be played stays loaded and says so,
    // in place of the picture of the file before it; the next file plays.
    void unplayable_file()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        const QString bad = make_unplayable(kind, name);
        const QString good = put("clip_b.mp4", "c.mp4");
        w->settings["positions"][normalize_media_path(bad).toStdString()] =
            Json{{"path", bad.toStdString()}, {"pos", 2000}, {"last_open", 1}, {"playing", true}};
        save_settings(w->settings);
        w->load_media(good, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 200, kWait);

        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        QSignalSpy errors(w->player, &ThreadedPlayer::errorOccurred);
        w->load_media(bad, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        // The product's own outcome, also for a load the back end leaves
        // loading for good (the watchdog ends it: two expiries).
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + lumora_test::kPlaybackWait);
        verify_unplayable_shown(bad);
        if (QTest::currentTestFailed())
            return;
        // Why, by what the file holds (nothing to play), in the interface's
        // language, whatever the back end reported or did not; the back
        // end's own words are not shown.
        const auto verify_reason = [&] {
            const QString text = w->placeholder_label->text();
            QVERIFY2(text.endsWith(QStringLiteral("\n") + w->t("unplayable_damaged")), qPrintable(text));
            if (!errors.isEmpty() && !errors.last().at(1).toString().isEmpty())
                QVERIFY2(!text.contains(errors.last().at(1).toString()), qPrintable(text));
        };
        verify_reason();
        if (QTest::currentTestFailed())
            return;
        const int after_load = sources.count();
        QVERIFY(!sources.wait(1500));  // no retry sets the source again
        QCOMPARE(sources.count(), after_load);
        QVERIFY(w->load_unplayable());

        // The notice follows the interface's language.
        w->translations = &get_translator("ru");
        w->language_code = "ru";
        w->apply_language();
        verify_unplayable_shown(bad);
        if (QTest::currentTestFailed())
            return;
        verify_reason();
        if (QTest::currentTestFailed())
            return;
        // No English words: only the file's name is in Latin letters.
        const QString without_name = w->placeholder_label->text().remove(QFileInfo(bad).fileName());
        QVERIFY2(!without_name.contains(QRegularExpression("[A-Za-z]")), qPrintable(without_name));

        w->load_media(good, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(!w->load_unplayable());
        QCOMPARE(w->placeholder_label->text(), w->t("placeholder"));
        QTRY_VERIFY2_WITH_TIMEOUT(playing() && w->player->position() > 200,
                                  qPrintable(QStringLiteral("status %1 state %2 at %3")
                                                 .arg(w->player->mediaStatus())
                                                 .arg(w->player->playbackState())
                                                 .arg(w->player->position())),
                                  kWait);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
        QVERIFY(!w->awaiting_ready);
    }

    void moving_on_skips_unplayable_data() { add_unplayable_kinds(); }
    // Playing through a folder goes past a file that cannot be played.
    void moving_on_skips_unplayable()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        const QString a = put("clip_b.mp4", "a.mp4");
        const QString bad = make_unplayable(kind, name);
        const QString c = put("clip_b.mp4", "c.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY2_WITH_TIMEOUT(w->media_path == c && playing(),
                                  qPrintable(QStringLiteral("at %1 (%2), status %3 state %4, unplayable %5")
                                                 .arg(w->media_path)
                                                 .arg(w->playlist_index)
                                                 .arg(w->player->mediaStatus())
                                                 .arg(w->player->playbackState())
                                                 .arg(w->load_unplayable())),
                                  3 * w->load_watchdog_ms + 2 * lumora_test::kPlaybackWait);
        QCOMPARE(w->playlist, (QStringList{a, bad, c}));
        QCOMPARE(w->playlist_index, 2);
        QVERIFY(!w->load_unplayable());
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
    }

    // The folder's last file cannot be played: moving on to it after the file
    // before it ended leaves it loaded, saying so, with none of the earlier
    // file's time left in the bar.
    void unplayable_last_file_reached_by_moving_on()
    {
        const QString a = put("clip_b.mp4", "a.mp4");
        const QString bad = make_unplayable("cut", "b.mp4");
        w->load_media(a, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == bad && w->load_unplayable(),
                                 3 * w->load_watchdog_ms + 2 * lumora_test::kPlaybackWait);
        verify_unplayable_shown(bad);
    }

    // The load watchdog's expiries, made by hand while the file still loads
    // (as a load the back end never resolves): the first loads the file once
    // more, the second ends the load with its notice and nothing retried,
    // and a file reached by moving on then gives way to the next one.
    void stuck_load_watchdog()
    {
        const QString bad = make_unplayable("cut", "b.mp4");
        const QString c = put("clip_b.mp4", "c.mp4");
        w->_moving_on = true;  // as at the end of the file before it
        w->load_media(bad, true);
        QVERIFY(lumora_test::answer_check_by_hand(w.get()));
        w->_moving_on = false;
        QCOMPARE(w->player->mediaStatus(), QMediaPlayer::LoadingMedia);
        QVERIFY(w->load_watching());
        // The start shot: the file still loads, so it starts nothing (the
        // file would start on its own "loaded" report).
        w->ensure_media_started(w->media_key);
        const lumora_test::SourceLog sources(w->player);

        w->on_load_watchdog_expired();
        QCOMPARE(sources.count(), 2);  // unloaded, then the same file again
        QVERIFY(sources.is_file(1, bad));
        QCOMPARE(w->player->mediaStatus(), QMediaPlayer::LoadingMedia);
        QVERIFY(w->load_watching());
        QVERIFY(!w->load_unplayable());
        QVERIFY(w->awaiting_ready);  // the stop's report did not start the file
        QCOMPARE(w->_load->start_retries(), 0);

        w->on_load_watchdog_expired();
        verify_unplayable_shown(bad);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(sources.count(), 3);  // unloaded for good
        // Then the next file of the folder plays, with no retry of this one.
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path == c && playing() && w->player->position() > 200, kWait);
        for (int i = 3; i < sources.count(); ++i)
            QVERIFY(!sources.is_file(i, bad));
        QCOMPARE(w->_load->start_retries(), 0);
    }

    // A damaged file opened to play is never told to play while it loads:
    // a play given to a pipeline still finding its streams can make it lose
    // its own failure. It ends with its reason.
    void damaged_file_never_played_while_it_loads()
    {
        const QString bad = make_unplayable("cut", "b.mp4");
        QSignalSpy states(w->player, &ThreadedPlayer::playbackStateChanged);
        w->load_media(bad, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), kWait);
        for (const auto &state : states)
            QVERIFY(state.at(0).value<QMediaPlayer::PlaybackState>() != QMediaPlayer::PlayingState);
        QVERIFY2(w->placeholder_label->text().endsWith(QStringLiteral("\n") + w->t("unplayable_damaged")),
                 qPrintable(w->placeholder_label->text()));
    }

    void damaged_file_ends_without_the_back_end_data() { add_unplayable_kinds(); }
    // The back end can lose a damaged file's failure and leave it "loading"
    // with no word. What the file holds decides: with every report of the
    // back end lost (its signals blocked) and a watchdog that would not
    // expire for an hour, the load still ends at once, with its reason,
    // started once and not tried again. A good file then plays, its
    // container found to hold streams.
    void damaged_file_ends_without_the_back_end()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        const QString bad = make_unplayable(kind, name);
        const QString good = put("clip_b.mp4", "c.mp4");
        w->load_watchdog_ms = 3600 * 1000;
        {
            const QSignalBlocker lost(w->player);
            w->load_media(bad, true);
            QVERIFY(lumora_test::wait_paths_answered(w.get()));
            QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), kWait);
            QCOMPARE(w->_load->reading().verdict, ContainerVerdict::Damaged);
            QVERIFY2(w->placeholder_label->text().endsWith(QStringLiteral("\n") + w->t("unplayable_damaged")),
                     qPrintable(w->placeholder_label->text()));
            QCOMPARE(w->_load->watchdog_expiries(), 0);
            QVERIFY(!w->_load->first_start_retried());
            QVERIFY(!w->load_watching());
            QVERIFY(w->player->source().isEmpty());  // let go
        }
        w->load_media(good, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 200, kWait);
        // The check runs beside the back end and may answer after the file
        // plays on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(w->_load->reading().verdict, ContainerVerdict::Streams, kWait);
        QVERIFY(!w->load_unplayable());
    }

    // Why a load failed is printed once, though the container's check, the
    // back end and each start tried all tell the same failure.
    void failure_printed_once()
    {
        const QString bad = make_unplayable("cut", "b.mp4");
        QTemporaryFile log;
        QVERIFY(log.open());
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        QVERIFY(saved >= 0);
        ::dup2(log.handle(), STDERR_FILENO);
        w->load_media(bad, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        const bool ended = QTest::qWaitFor([&] { return w->load_unplayable(); }, kWait);
        // As the back end's own reports of the failure, late or repeated.
        w->on_media_error(QMediaPlayer::ResourceError, QStringLiteral("Could not demultiplex stream."));
        w->on_media_error(QMediaPlayer::FormatError, QStringLiteral("Could not determine type of stream."));
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        QVERIFY(ended);
        log.seek(0);
        const QByteArray printed = log.readAll();
        QCOMPARE(printed.count(QFile::encodeName(bad) + ": "), 1);
    }

    // A good file plays on past its watchdog: the watchdog stands down once
    // the file has loaded, and expiries that still come (as a late tick on a
    // busy machine would) reload nothing. The watchdog keeps its own
    // interval, so a slow load is not cut short; the expiries are made by hand.
    void watchdog_lets_a_good_file_play()
    {
        const QString good = put("long_a.mp4", "c.mp4");
        w->load_media(good, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(playing() && w->player->position() > 200, kWait);
        QVERIFY(w->player->mediaStatus() != QMediaPlayer::LoadingMedia);
        QVERIFY(!w->load_watching());
        QSignalSpy sources(w->player, &ThreadedPlayer::sourceChanged);
        for (int expiry = 0; expiry < 3; ++expiry)
            w->on_load_watchdog_expired();
        QVERIFY(!w->load_unplayable());
        QCOMPARE(sources.count(), 0);
        const qint64 at = w->player->position();
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > at + 500, kWait);  // it plays on
        QVERIFY(playing());
        QVERIFY(!w->load_unplayable());
        QVERIFY(!w->load_watching());
        QCOMPARE(sources.count(), 0);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->video_widget));
    }

    // ---- docked lists -----------------------------------------------------

    // The recent list is newest first, drops files that are gone (saving
    // once) and marks the loaded file by its media key.
    void recent_list_rows()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        const QString gone = QDir(dir->path()).filePath("gone.mp4");
        Json positions = Json::object();
        positions[normalize_media_path(a).toStdString()] = Json{{"path", a.toStdString()}, {"pos", 0}, {"last_open", 100}};
        positions[normalize_media_path(gone).toStdString()] =
            Json{{"path", gone.toStdString()}, {"pos", 0}, {"last_open", 300}};
        positions[normalize_media_path(b).toStdString()] = Json{{"path", b.toStdString()}, {"pos", 0}, {"last_open", 200}};
        w->settings["positions"] = positions;
        w->refresh_docked_playlist();
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QListWidget *recent = w->docked_recent_list;
        QCOMPARE(recent->count(), 2);
        QCOMPARE(recent->item(0)->data(Qt::UserRole).toString(), b);
        QCOMPARE(recent->item(1)->data(Qt::UserRole).toString(), a);
        QCOMPARE(file_value("positions").size(), size_t(2));
        for (int i = 0; i < 2; ++i)
            QVERIFY(!recent->itemWidget(recent->item(i))->findChild<QLabel *>()->property("isCurrent").toBool());
    }

    // A file name is shown as plain text, never as markup.
    void row_names_are_plain_text()
    {
        const QString odd = put("clip_b.mp4", "<u>odd.mp4");
        w->load_media(odd, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QListWidget *list = w->docked_playlist_list;
        auto *label = list->itemWidget(list->item(0))->findChild<QLabel *>();
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QStringLiteral("> <u>odd.mp4"));
    }

    // The folder button hands the absolute folder to the file browser; a
    // folder that is gone opens nothing.
    void folder_button_opens_the_folder()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        const QString b = put("clip_b.mp4", "sub/clip_b.mp4");
        w->load_media(b, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QListWidget *list = w->docked_playlist_list;
        QToolButton *folder_button = list->itemWidget(list->item(0))->findChildren<QToolButton *>().last();
        w->set_docked_playlist_visible(true);
        // Whether the folder is one is asked off the window's thread.
        const auto looked = [this] { return QTest::qWaitFor([this] { return w->path_worker->idle(); }, kWait); };
        QTest::mouseClick(folder_button, Qt::LeftButton);
        QVERIFY(looked());
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QDir(dir->path()).filePath("sub"))});

        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir->path()));
        w->open_media_folder(QStringLiteral("sub/clip_b.mp4"));
        QDir::setCurrent(saved);
        QVERIFY(looked());
        QCOMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls.last(), QUrl::fromLocalFile(QDir(dir->path()).filePath("sub")));

        w->open_media_folder(QDir(dir->path()).filePath("nowhere/x.mp4"));
        w->open_media_folder(QString());
        QVERIFY(looked());
        QCOMPARE(catcher.urls.size(), 2);
    }

    // ---- volume, mute and the device --------------------------------------

    void volume_icon_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("icon");
        QTest::newRow("100") << 100 << false << "high";
        QTest::newRow("71") << 71 << false << "high";
        QTest::newRow("70") << 70 << false << "mid";
        QTest::newRow("41") << 41 << false << "mid";
        QTest::newRow("40") << 40 << false << "low";
        QTest::newRow("1") << 1 << false << "low";
        QTest::newRow("0 unmuted") << 0 << false << "low";
        QTest::newRow("50 muted") << 50 << true << "muted";
    }
    // The icon, the tool tip and the slider's visibility follow the volume.
    void volume_icon()
    {
        QFETCH(int, value);
        QFETCH(bool, muted);
        QFETCH(QString, icon);
        w->volume_slider->setValue(value);
        if (muted != w->is_muted)
            w->toggle_mute();
        const QIcon expected = icon == "high" ? w->volume_high_icon_base
                             : icon == "mid"  ? w->volume_mid_icon_base
                             : icon == "low"  ? w->volume_low_icon_base
                                              : w->volume_muted_icon_base;
        QCOMPARE(w->volume_button->icon().cacheKey(), expected.cacheKey());
        QCOMPARE(w->volume_button->toolTip(), muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
        QCOMPARE(w->volume_slider->isHidden(), muted);
        QCOMPARE(file_value("volume_level"), Json(value));
        QCOMPARE(file_value("volume_muted"), Json(muted));
        QVERIFY(w->volume_label->text().isEmpty() && w->volume_label->isHidden());
    }

    // However the volume changes (slider, steps, wheel, the tray's presets,
    // the button), slider, icon, output and saved settings agree.
    void volume_changes_agree()
    {
        auto agree = [this](int value, bool muted) {
            QCOMPARE(w->volume_slider->value(), value);
            QCOMPARE(w->is_muted, muted);
            QCOMPARE(w->audio_output->isMuted(), muted);
            QVERIFY(qAbs(w->audio_output->volume() - value / 100.0f) < 0.001f);
            QCOMPARE(w->volume_slider->isHidden(), muted);
            QCOMPARE(file_value("volume_level"), Json(value));
            QCOMPARE(file_value("volume_muted"), Json(muted));
        };
        w->set_volume(25);  // the tray's preset
        agree(25, false);
        QCOMPARE(w->volume_button->icon().cacheKey(), w->volume_low_icon_base.cacheKey());
        w->set_volume(75);
        agree(75, false);
        QCOMPARE(w->volume_button->icon().cacheKey(), w->volume_high_icon_base.cacheKey());
        w->set_volume(0);
        agree(0, true);
        QTest::mouseClick(w->volume_button, Qt::LeftButton);  // unmuted but silent
        agree(0, false);
        QTest::mouseClick(w->volume_button, Qt::LeftButton);
        agree(0, true);

        // A wheel notch and a key step, as real events: one step each.
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        const QPointF local(50, 50);
        QWidget *page = w->placeholder_label;
        QWheelEvent notch(local, page->mapToGlobal(local), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(page, &notch);
        agree(5, false);
        QCOMPARE(w->volume_overlay->text(), QStringLiteral("Volume: 5%"));
        QTest::keyClick(w.get(), Qt::Key_Up);
        agree(10, false);
        QTest::keyClick(w.get(), Qt::Key_Down);
        QTest::keyClick(w.get(), Qt::Key_Down);
        agree(0, true);
        QCOMPARE(w->volume_overlay->text(), QStringLiteral("Muted"));

        w->translations = &get_translator(QStringLiteral("ru"));
        w->set_volume(50);
        QVERIFY(w->adjust_volume_by_steps(1));
        QCOMPARE(w->volume_overlay->text(), QString::fromUtf8("Громкость: 55%"));
        QTRY_VERIFY_WITH_TIMEOUT(w->volume_overlay->isHidden(), 5000);
    }

    // The indicator over the video fades by itself, without a graphics
    // effect: at half opacity it is drawn half transparent, at 0 not at all.
    void volume_indicator_fades_without_an_effect()
    {
        w->volume_slider->setValue(50);
        QVERIFY(w->adjust_volume_by_steps(1));
        QLabel *overlay = w->volume_overlay;
        QVERIFY(!overlay->graphicsEffect());
        QVERIFY(!overlay->isHidden());
        w->volume_overlay_anim->stop();
        auto darkest_alpha = [overlay] {
            QImage image(overlay->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            overlay->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            int most = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    most = std::max(most, qAlpha(image.pixel(x, y)));
            return most;
        };
        overlay->setProperty("opacity", 1.0);
        const int full = darkest_alpha();
        QVERIFY(full > 100);
        overlay->setProperty("opacity", 0.5);
        const int half = darkest_alpha();
        QVERIFY2(half > full / 2 - 20 && half < full / 2 + 20, qPrintable(QStringLiteral("%1 %2").arg(full).arg(half)));
        overlay->setProperty("opacity", 0.0);
        QCOMPARE(darkest_alpha(), 0);
    }

    // The rounded box is all the indicator draws: its corners stay clear in
    // both themes, so no square of the window colour shows around it.
    void volume_indicator_corners_are_clear_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("light") << QStringLiteral("light");
    }
    void volume_indicator_corners_are_clear()
    {
        QFETCH(QString, theme);
        w->apply_theme(theme);
        w->volume_slider->setValue(50);
        QVERIFY(w->adjust_volume_by_steps(1));
        QLabel *overlay = w->volume_overlay;
        w->volume_overlay_anim->stop();
        overlay->setProperty("opacity", 1.0);
        QImage image(overlay->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        overlay->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const int right = image.width() - 1, bottom = image.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
            QVERIFY2(qAlpha(image.pixel(corner)) == 0,
                     qPrintable(QStringLiteral("%1,%2: %3").arg(corner.x()).arg(corner.y()).arg(qAlpha(image.pixel(corner)))));
        QVERIFY(qAlpha(image.pixel(image.width() / 2, 3)) > 150);
        w->volume_overlay_anim->start();
    }

    // A stored volume of 0 starts muted whatever the mute key says, and the
    // start writes nothing.
    void start_up_volume_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("muted");
        QTest::newRow("0, not muted") << QByteArray(R"({"volume_level":0,"volume_muted":false})") << 0 << true;
        QTest::newRow("60, muted") << QByteArray(R"({"volume_level":60,"volume_muted":true})") << 60 << true;
        QTest::newRow("60") << QByteArray(R"({"volume_level":60})") << 60 << false;
    }
    void start_up_volume()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, value);
        QFETCH(bool, muted);
        w.reset();
        QDir().mkpath(settings_dir());
        QFile file(settings_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored);
        file.close();
        w = std::make_unique<VideoPlayer>();
        QCOMPARE(w->volume_slider->value(), value);
        QCOMPARE(w->is_muted, muted);
        QCOMPARE(w->audio_output->isMuted(), muted);
        QCOMPARE(w->volume_slider->isHidden(), muted);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
    }

    // A change of the system's outputs re-applies the stored choice: a device
    // that is not present (or no output at all) gives the default output;
    // volume, mute and the setting stay as they were.
    void device_changes_keep_volume_and_choice()
    {
        // The window follows the outputs once their list has been made, off
        // its thread.
        QTRY_VERIFY_WITH_TIMEOUT(w->media_devices, lumora_test::kPlaybackWait);
        w->volume_slider->setValue(30);
        w->toggle_mute();
        w->settings["audio_device_id"] = "00ff00ff";
        emit w->media_devices->audioOutputsChanged();
        QCOMPARE(AudioMixin::device_id_to_hex(w->audio_output->device()),
                 AudioMixin::device_id_to_hex(QMediaDevices::defaultAudioOutput()));
        QVERIFY(w->audio_output->isMuted() && w->is_muted);
        QVERIFY(qAbs(w->audio_output->volume() - 0.3f) < 0.001f);
        QCOMPARE(w->volume_slider->value(), 30);
        QCOMPARE(w->settings["audio_device_id"], Json("00ff00ff"));
        for (const Json &stored : {Json(), Json(""), Json(7), Json(true)}) {
            w->settings["audio_device_id"] = stored;
            emit w->media_devices->audioOutputsChanged();
            QCOMPARE(AudioMixin::device_id_to_hex(w->audio_output->device()),
                     AudioMixin::device_id_to_hex(QMediaDevices::defaultAudioOutput()));
        }
        // Whatever outputs this machine has, each is found by its identifier.
        for (const QAudioDevice &device : QMediaDevices::audioOutputs())
            QVERIFY(AudioMixin::find_audio_device(AudioMixin::device_id_to_hex(device)).has_value());
    }
};

LUMORA_TEST_MAIN(MediaEndTest)
#include "tst_media_end.moc"
