// The floating docked panel over a file that plays or has played to the end
// of its folder: a click on another row's play button, made through the
// platform window as a person makes it, loads that row at once, whether the
// file had a picture or sound only, and the controls bar stays.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/paths.h"
#include "ui/player/window.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWait = 30000;  // generous: a busy 2-core machine decodes slowly

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

} // namespace

class DockedPanelClicksTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VideoPlayer> w;

    QString put(const QString &source)
    {
        const QString target = QDir(dir->path()).filePath(source);
        return QFile::copy(clip(source), target) ? target : QString();
    }

    // A click where a person clicks: the platform window at `widget`'s middle.
    void click(QWidget *widget, QPoint at = QPoint(-1, -1))
    {
        if (at == QPoint(-1, -1))
            at = widget->rect().center();
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(w.get(), at));
    }

    // The play button of the recent row for `path`, built once the row shows.
    QToolButton *recent_play_button(const QString &path)
    {
        QListWidget *list = w->docked_recent_list;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString() != path)
                continue;
            QWidget *row = list->itemWidget(list->item(i));
            return row ? row->findChildren<QToolButton *>().value(0) : nullptr;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("sound_only.mp4")) && QFileInfo::exists(clip("clip_b.mp4")),
                 "test clips missing: run through ctest");
    }

    void init()
    {
        QFile::remove(settings_path());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        w = std::make_unique<VideoPlayer>();
        w->resize(1000, 640);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void cleanup()
    {
        w.reset();
        dir.reset();
        QFile::remove(settings_path());
    }

    void row_play_button_loads_its_file_data()
    {
        QTest::addColumn<QString>("played");
        QTest::addColumn<bool>("to_end");
        // Both sort after clip_a.mp4: the file played is the folder's last.
        QTest::newRow("sound only, ended") << QStringLiteral("sound_only.mp4") << true;
        QTest::newRow("sound only, playing") << QStringLiteral("sound_only.mp4") << false;
        QTest::newRow("video, ended") << QStringLiteral("clip_b.mp4") << true;
    }

    void row_play_button_loads_its_file()
    {
        QFETCH(QString, played);
        QFETCH(bool, to_end);
        const QString other = put(QStringLiteral("clip_a.mp4"));
        const QString last = put(played);
        QVERIFY(!other.isEmpty() && !last.isEmpty());
        w->load_media(other, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        w->load_media(last, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist.size(), 2);
        QCOMPARE(w->playlist_index, 1);

        // The clock button opens the panel; its Recent tab lists both files.
        click(w->playlist_button);
        QTRY_VERIFY(w->docked_playlist_panel->isVisible());
        QTabBar *tabs = w->docked_media_tabs->tabBar();
        click(tabs, tabs->tabRect(1).center());
        QTRY_COMPARE(w->docked_media_tabs->currentWidget(), static_cast<QWidget *>(w->docked_recent_list));

        if (to_end) {
            QTRY_VERIFY_WITH_TIMEOUT(w->player->mediaStatus() == QMediaPlayer::EndOfMedia, kWait);
            QCOMPARE(w->media_path, last);  // nothing came after it
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > 500, kWait);
        }
        // A file without a picture shows the placeholder; the panel stays above it.
        QTRY_COMPARE(w->video_stack->currentWidget() == w->placeholder_label, played == "sound_only.mp4");
        QTRY_VERIFY(recent_play_button(other) && recent_play_button(other)->isVisible());
        QVERIFY(w->controls_frame->isVisible());

        click(recent_play_button(other));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, other);
        QVERIFY(w->windowTitle().contains(QStringLiteral("clip_a.mp4")));
        QVERIFY(w->controls_visible && w->controls_frame->isVisible());
        QVERIFY(w->docked_playlist_panel->geometry().bottom() < w->controls_frame->y());
    }
};

LUMORA_TEST_MAIN(DockedPanelClicksTest)
#include "tst_docked_panel_clicks.moc"
