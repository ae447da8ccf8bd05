// The window's media-library command: what it hands the dialog, that playlist
// changes reach the open dialog, and what it does with each answer.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ui/dialogs/playlist.h"
#include "ui/player/window.h"

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The waits here follow a load: they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

QStringList texts(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

} // namespace

class MediaLibraryCommandTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VideoPlayer> w;
    QString a, b;

    QString put(const QString &name)
    {
        const QString target = QDir(dir->path()).filePath(name);
        return QFile::copy(clip(name), target) ? target : QString();
    }

    // Runs `answer` on the media-library dialog once it is open and modal.
    void when_open(std::function<void(PlaylistDialog *)> answer)
    {
        auto *watch = new QTimer(this);
        watch->setInterval(20);
        connect(watch, &QTimer::timeout, this, [watch, answer] {
            auto *dialog = qobject_cast<PlaylistDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            watch->deleteLater();
            watch->stop();
            answer(dialog);
        });
        watch->start();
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
        a = put("clip_a.mp4");
        b = put("clip_b.mp4");
        w = std::make_unique<VideoPlayer>();
        w->resize(900, 600);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist, (QStringList{a, b}));
        QCOMPARE(w->playlist_index, 0);
        // b was opened once, long ago: second in the recent list.
        w->settings["positions"][normalize_media_path(b).toStdString()] =
            Json{{"path", b.toStdString()}, {"pos", 0}, {"last_open", 1}, {"playing", false}};
    }

    void cleanup()
    {
        w.reset();
        dir.reset();
    }

    // The recent command opens the dialog on its recent tab with the
    // window's lists; a playlist change reaches it while it runs; a chosen
    // recent file is loaded.
    void recent_command_loads_chosen_file()
    {
        bool checked = false;
        when_open([&](PlaylistDialog *dialog) {
            checked = true;
            QCOMPARE(w->playlist_dialog.data(), dialog);
            QCOMPARE(dialog->tabs->currentWidget(), dialog->recent_tab);
            QCOMPARE(dialog->property("glass_theme"), QVariant(py::str_or(w->settings, "theme")));
            QCOMPARE(texts(dialog->list_widget), (QStringList{"> clip_a.mp4", "clip_b.mp4"}));
            QCOMPARE(texts(dialog->recent_list_widget), (QStringList{"> " + a, b}));

            w->remove_path_from_playlist(b);
            QCOMPARE(texts(dialog->list_widget), QStringList{"> clip_a.mp4"});

            dialog->recent_list_widget->setCurrentRow(1);
            dialog->open_recent_selected();
        });
        w->open_recent_dialog();
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(checked);
        QVERIFY(!w->playlist_dialog);
        QCOMPARE(w->media_path, b);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->playbackState() == QMediaPlayer::PlayingState, kWait);
    }

    void playlist_choice_plays_index()
    {
        when_open([](PlaylistDialog *dialog) {
            QCOMPARE(dialog->tabs->currentWidget(), dialog->playlist_tab);
            dialog->list_widget->setCurrentRow(1);
            dialog->open_selected();
        });
        w->open_media_library_dialog();
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(!w->playlist_dialog);
        QCOMPARE(w->media_path, b);
        QCOMPARE(w->playlist_index, 1);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->playbackState() == QMediaPlayer::PlayingState, kWait);
    }

    // Clearing reaches the window's history at once; cancelling opens nothing.
    void clear_then_cancel()
    {
        when_open([](PlaylistDialog *dialog) {
            dialog->clear_recent_button->click();
            QVERIFY(dialog->isVisible());
            dialog->close_button->click();
        });
        w->open_recent_dialog();
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(!w->playlist_dialog);
        QCOMPARE(w->media_path, a);
        QVERIFY(w->get_recent_list().isEmpty());
        QCOMPARE(load_settings()["positions"], Json::object());
        // A refresh with no dialog open touches nothing.
        w->refresh_playlist_dialog();
    }
};

LUMORA_TEST_MAIN(MediaLibraryCommandTest)
#include "tst_media_library_command.moc"
