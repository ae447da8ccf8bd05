// The saved-position store and its write throttle, the delete-after-view
// flow, the docked playlist and recent lists with their panel, and volume,
// mute and the output device.
#include "common/media_source.h"
#include "common/window_fixture.h"


#include <QAbstractButton>
#include <QAudioOutput>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using lumora_test::clip;
using lumora_test::saved_pos_in_file;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

Json saved_entry_in_file(const QString &path)
{
    const Settings s = load_settings();
    const auto positions = s.find("positions");
    if (positions == s.end() || !positions->is_object())
        return Json();
    const auto entry = positions->find(normalize_media_path(path).toStdString());
    return entry == positions->end() ? Json() : *entry;
}

double monotonic_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

class PlaybackLibraryTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    QStringList modal_titles;  // window titles of the modal dialogs answered

    // Answers every modal dialog that opens with `answer`, recording its title.
    void answer_modals(std::function<void(QWidget *)> answer)
    {
        modal_watch.start(
            [this, answer](QWidget *modal) {
                if (!lumora_test::first_look(modal, "answered"))
                    return;
                modal_titles << modal->windowTitle() + "|" + modal->metaObject()->className();
                answer(modal);
            },
            50);
    }
    static void click_button(QWidget *dialog, const QString &text)
    {
        for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
            if (b->text() == text) {
                b->click();
                return;
            }
        // A message box: its standard OK button.
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            box->accept();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        modal_titles.clear();
        QVERIFY(open_window(QSize(1100, 700)));
    }

    void cleanup() { close_all(); }

    // ---- saved positions -----------------------------------------------

    // An entry is found under its key, else by the media key of its path
    // (the first such one); a value that is no map is never returned.
    void saved_position_lookup()
    {
        const QString a = put("clip_a.mp4");
        const std::string key = normalize_media_path(a).toStdString();
        Json &positions = w->settings["positions"];
        positions = Json::object();
        positions["other-1"] = Json{{"path", "./x/../" + QFileInfo(a).fileName().toStdString()}, {"pos", 1}};
        positions["other-2"] = Json{{"path", a.toStdString()}, {"pos", 2}};
        positions["other-3"] = Json{{"path", a.toStdString()}, {"pos", 3}};
        auto found = w->get_saved_position(normalize_media_path(a));
        QVERIFY(found.has_value());
        QCOMPARE(py::int_or((*found)["pos"], 0), 2);
        positions[key] = Json{{"path", "elsewhere"}, {"pos", 9}};
        QCOMPARE(py::int_or((*w->get_saved_position(normalize_media_path(a)))["pos"], 0), 9);
        positions = Json::object();
        positions[key] = 5;
        QVERIFY(!w->get_saved_position(normalize_media_path(a)).has_value());
    }

    // Removal takes every entry of the file and writes once; no match, no write.
    void remove_saved_positions()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        Json &positions = w->settings["positions"];
        positions = Json::object();
        positions[normalize_media_path(a).toStdString()] = Json{{"path", a.toStdString()}, {"pos", 1}};
        positions["alias"] = Json{{"path", (dir->path() + "/./clip_a.mp4").toStdString()}, {"pos", 2}};
        positions["odd"] = 7;
        positions[normalize_media_path(b).toStdString()] = Json{{"path", b.toStdString()}, {"pos", 3}};
        w->remove_from_recent_positions(a);
        QCOMPARE(w->settings["positions"].size(), size_t(2));  // b and the value that is no map
        QVERIFY(!saved_entry_in_file(a).is_object());
        QCOMPARE(saved_pos_in_file(b), qint64(3));
        w->settings["marker_not_saved"] = true;
        w->remove_from_recent_positions(dir->path() + "/none.mp4");
        w->remove_from_recent_positions(QString());
        QVERIFY(!load_settings().contains("marker_not_saved"));
    }

    // The periodic save writes only after a move of 1000 ms and 1.0 s of time;
    // a forced save always writes. Nothing loaded: nothing written.
    void save_throttle()
    {
        w->save_playback_position(false, true);
        QVERIFY(!load_settings()["positions"].size());

        const QString a = put("long_a.mp4");
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready && w->duration > 0, kWait);
        w->seek_by_seconds(6);
        QTRY_VERIFY_WITH_TIMEOUT(w->player->position() > 5000, kWait);
        const qint64 p = w->player->position();
        w->save_playback_position(false, true);
        QCOMPARE(saved_pos_in_file(a), p);
        QCOMPARE(saved_entry_in_file(a)["playing"], Json(false));

        struct Row { qint64 last; double age; bool writes; };
        const Row rows[] = {
            {p - 999, 10.0, false},  // moved too little
            {p + 999, 10.0, false},
            {p - 1000, 10.0, true},  // exactly 1000 ms passes
            {p + 1000, 10.0, true},  // a seek back counts too
            {p - 5000, 0.5, false},  // too soon
        };
        for (const Row &row : rows) {
            w->settings["positions"][normalize_media_path(a).toStdString()]["pos"] = -7;
            QVERIFY(w->settings.contains("positions"));
            w->persist_settings();
            w->last_saved_position = row.last;
            w->last_saved_ts = monotonic_now() - row.age;
            w->save_playback_position();
            QCOMPARE(saved_pos_in_file(a) == p, row.writes);
        }
        // A reset save stores 0 and not playing, and keeps last_open.
        w->save_playback_position(true, true);
        const Json entry = saved_entry_in_file(a);
        QCOMPARE(py::int_or(entry["pos"], -1), 0);
        QCOMPARE(entry["playing"], Json(false));
        QVERIFY(py::int_or(entry["last_open"], 0) > 0);
    }

    // ---- playlist editing ---------------------------------------------------

    // Removing an entry by path keeps the current entry, or moves to the one
    // that took its place; entries match by media key, not by text.
    void remove_path_from_playlist_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<int>("new_size");
        QTest::addColumn<int>("new_index");
        QTest::newRow("before current") << 3 << 1 << "f0.mp4" << 2 << 0;
        QTest::newRow("current, middle") << 3 << 1 << "f1.mp4" << 2 << 1;
        QTest::newRow("current, last") << 3 << 2 << "f2.mp4" << 2 << 1;
        QTest::newRow("after current") << 3 << 0 << "f2.mp4" << 2 << 0;
        QTest::newRow("only entry") << 1 << 0 << "f0.mp4" << 0 << -1;
        QTest::newRow("other spelling") << 3 << 1 << "./f0.mp4" << 2 << 0;
        QTest::newRow("not in list") << 3 << 1 << "zz.mp4" << 3 << 1;
    }
    void remove_path_from_playlist()
    {
        QFETCH(int, entries);
        QFETCH(int, index);
        QFETCH(QString, removed);
        QFETCH(int, new_size);
        QFETCH(int, new_index);
        QStringList list;
        for (int i = 0; i < entries; ++i)
            list << QDir(dir->path()).filePath(QStringLiteral("f%1.mp4").arg(i));
        w->playlist = list;
        w->playlist_index = index;
        w->settings["marker_not_saved"] = true;
        w->remove_path_from_playlist(QDir(dir->path()).filePath(removed));
        QCOMPARE(int(w->playlist.size()), new_size);
        QCOMPARE(w->playlist_index, new_index);
        // Written only when something was removed.
        QCOMPARE(load_settings().contains("marker_not_saved"), new_size != entries);
        if (new_size != entries) {
            QCOMPARE(int(w->settings["playlist"].size()), new_size);
            QCOMPARE(py::int_or(w->settings["playlist_index"], -2), new_index);
        }
    }

    // Appending keeps the list free of doubles and starts playback when
    // nothing is loaded; clearing leaves the loaded file alone.
    void add_and_clear()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        w->playlist.clear();
        w->playlist_index = -1;
        w->add_files_to_playlist({b, a, b, dir->path() + "/none.mp4"});
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, b);
        QCOMPARE(w->playlist, QStringList({a, b}));  // the load made the folder the playlist
        QCOMPARE(w->playlist_index, 1);
        w->add_files_to_playlist({a});
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist.size(), 2);
        w->clear_playlist();
        QVERIFY(w->playlist.isEmpty());
        QCOMPARE(w->playlist_index, -1);
        QCOMPARE(w->media_path, b);
        QVERIFY(w->previous_video_button->isHidden() && w->next_video_button->isHidden());
    }

    // Playing a current entry whose file is gone plays the entry that took its
    // place, skipping any run of missing files; with none left, the media is
    // unloaded.
    void missing_entries_skipped()
    {
        const QString c = put("clip_c.mkv");
        QStringList list;
        for (int i = 0; i < 3000; ++i)
            list << QDir(dir->path()).filePath(QStringLiteral("gone%1.mp4").arg(i));
        w->playlist = list + QStringList{c};
        w->playlist_index = 0;
        QVERIFY(w->play_playlist_index(0, false));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, c);
        QCOMPARE(w->playlist, QStringList{c});
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);  // autoplay whatever was asked

        w->playlist = list.mid(0, 3);
        w->playlist_index = 1;
        w->play_playlist_index(1, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(w->playlist.isEmpty());
        QCOMPARE(w->playlist_index, -1);
        QVERIFY(w->media_path.isEmpty());
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
    }

    // An entry where a folder or a FIFO now stands goes as a missing one
    // does: the index stays on the file that plays, so next and previous
    // count from it.
    void non_file_entries_keep_index_data()
    {
        QTest::addColumn<QString>("stands");
        QTest::addColumn<bool>("remove_current");
        QTest::newRow("next onto a FIFO") << "fifo" << false;
        QTest::newRow("next onto a folder") << "folder" << false;
        QTest::newRow("removed current, a FIFO follows") << "fifo" << true;
        QTest::newRow("removed current, a folder follows") << "folder" << true;
    }
    void non_file_entries_keep_index()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, stands);
        QFETCH(bool, remove_current);
        const QString a = put("clip_b.mp4", "a.mp4");
        const QString b = put("clip_b.mp4", "b.mp4");
        const QString c = put("clip_b.mp4", "c.mp4");
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist, (QStringList{a, b, c}));
        QVERIFY(QFile::remove(b));
        if (stands == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(b).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkdir(b));
        if (remove_current) {
            w->remove_playlist_index(0);
            QVERIFY(lumora_test::wait_paths_answered(w.get()));
            QCOMPARE(w->media_path, c);  // the load lists the folder afresh
            QVERIFY(!w->playlist.contains(b));
        } else {
            // Whether the entry still names a file is asked off the
            // window's thread: it goes once that answers, a stays loaded.
            QVERIFY(w->play_next_in_playlist(true));
            QVERIFY(lumora_test::wait_paths_answered(w.get()));
            QCOMPARE(w->media_path, a);
            QCOMPARE(w->playlist, (QStringList{a, c}));
        }
        QCOMPARE(w->playlist.value(w->playlist_index), w->media_path);
        QCOMPARE(int(py::int_or(load_settings()["playlist_index"], -2)), w->playlist_index);
#else
        QSKIP("FIFOs are Unix things");
#endif
    }

    // A file that a FIFO replaces while the load saves the file before it
    // is never handed to the back end: the load checks it right before.
    void file_replaced_during_load_is_not_opened()
    {
#ifdef Q_OS_UNIX
        const QString a = put("clip_b.mp4", "a.mp4");
        const QString b = put("clip_b.mp4", "b.mp4");
        w->load_media(a, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!w->awaiting_ready, kWait);
        // A writer of our own keeps an open of the FIFO from blocking, should
        // the back end be handed it; closing it ends whatever reads it.
        struct Writer {
            int fd = -1;
            ~Writer() { if (fd >= 0) ::close(fd); }
        } writer;
        QList<QUrl> handed;
        // The old file is unloaded after the save: the moment to swap.
        auto swap = connect(w->player, &ThreadedPlayer::sourceChanged, this, [&](const QUrl &url) {
            handed << url;
            if (!url.isEmpty() || writer.fd >= 0)
                return;
            QFile::remove(b);
            if (::mkfifo(QFile::encodeName(b).constData(), 0600) == 0)
                writer.fd = ::open(QFile::encodeName(b).constData(), O_RDWR | O_NONBLOCK);
        });
        w->load_media(b, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        // The file is opened off the window's thread: the load ends once
        // that open has refused the FIFO.
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), kWait);
        disconnect(swap);
        QVERIFY(writer.fd >= 0);
        QVERIFY2(!handed.contains(QUrl::fromLocalFile(b)), "the FIFO was handed to the back end");
        for (const QUrl &url : handed)
            QVERIFY2(!lumora_test::source_is_file(url, b), "the FIFO was handed to the back end");
        QCOMPARE(w->media_path, b);
        QVERIFY(w->load_unplayable());
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QVERIFY(!w->load_watching());
#else
        QSKIP("FIFOs are Unix things");
#endif
    }

    // ---- delete after viewing -------------------------------------------

    // Deleting the watched file in the middle of the playlist: its entry and
    // playlist item go, and the file that followed plays.
    void delete_after_view_middle()
    {
        const QString one = put("clip_b.mp4", "1.mp4");
        const QString two = put("clip_c.mkv", "2.mkv");
        const QString three = put("clip_b.mp4", "3.mp4");
        w->prompt_delete_after_view = true;
        answer_modals([this](QWidget *d) { click_button(d, w->t("delete_file")); });
        w->load_media(two, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_COMPARE_WITH_TIMEOUT(w->media_path, three, 30000);
        QCOMPARE(modal_titles.size(), 1);
        QVERIFY(modal_titles.first().endsWith("DeleteAfterViewDialog"));
        QVERIFY(!QFileInfo::exists(two));
        QCOMPARE(w->playlist, QStringList({one, three}));
        QCOMPARE(w->playlist_index, 1);
        QVERIFY(!saved_entry_in_file(two).is_object());
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
    }

    // Keeping the last file: nothing more plays, its position is 0, and the
    // same load reaching its end again makes no second offer.
    void keep_after_view_once_per_load()
    {
        put("clip_b.mp4", "1.mp4");
        const QString last = put("clip_c.mkv", "2.mkv");
        w->prompt_delete_after_view = true;
        answer_modals([this](QWidget *d) { click_button(d, w->t("keep_file")); });
        w->load_media(last, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_COMPARE_WITH_TIMEOUT(modal_titles.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::StoppedState, kWait);
        QCOMPARE(w->media_path, last);
        QVERIFY(QFileInfo::exists(last));
        QCOMPARE(saved_pos_in_file(last), qint64(0));
        w->toggle_play();
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        // Played through again (the back end's end report, or its failure on
        // the last frames on a busy machine, both end the file).
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::StoppedState, 30000);
        QCOMPARE(modal_titles.size(), 1);
    }

    // Deleting the only file leaves the placeholder, the bare title and an
    // empty playlist.
    void delete_only_file()
    {
        const QString only = put("clip_b.mp4");
        w->prompt_delete_after_view = true;
        answer_modals([this](QWidget *d) { click_button(d, w->t("delete_file")); });
        w->load_media(only, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(only), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w->media_path.isEmpty(), kWait);
        QVERIFY(lumora_test::wait_deletions_answered(w.get()));
        QVERIFY(w->playlist.isEmpty());
        QCOMPARE(w->playlist_index, -1);
        QCOMPARE(w->windowTitle(), QStringLiteral("Lumora"));
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
    }

    // Deleting with its folder takes the folder's other files along: the
    // playlist empties and nothing plays.
    void delete_with_folder()
    {
        const QString show = QDir(dir->path()).filePath("show");
        QVERIFY(QDir().mkpath(show));
        const QString first = put("clip_b.mp4", "show/1.mp4");
        put("clip_c.mkv", "show/2.mkv");
        QFile extra(show + "/notes.txt");
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.close();
        w->prompt_delete_after_view = true;
        answer_modals([this](QWidget *d) {
            if (auto *box = d->findChild<QCheckBox *>())
                box->setChecked(true);
            click_button(d, w->t("delete_file"));
        });
        w->load_media(first, true);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(show), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w->playlist.isEmpty(), kWait);
        QVERIFY(w->media_path.isEmpty());
        QCOMPARE(modal_titles.size(), 1);
        QCOMPARE(w->player->playbackState(), QMediaPlayer::StoppedState);
    }

    // A deletion that fails is reported in one warning box and changes
    // nothing; a path already gone only loses its saved position.
    void delete_failures()
    {
        const QString folder = QDir(dir->path()).filePath("sub.mp4");
        QVERIFY(QDir().mkpath(folder));
        w->settings["positions"][normalize_media_path(folder).toStdString()] =
            Json{{"path", folder.toStdString()}, {"pos", 5}};
        answer_modals([](QWidget *d) { click_button(d, QString()); });
        QCOMPARE(lumora_test::delete_and_wait(w.get(), folder), 0);
        QCOMPARE(modal_titles.size(), 1);
        QVERIFY(modal_titles.first().startsWith("Delete failed|"));
        QVERIFY(QFileInfo::exists(folder));
        QVERIFY(w->settings["positions"].size() == 1);

        const QString gone = dir->path() + "/gone.mp4";
        w->settings["positions"][normalize_media_path(gone).toStdString()] =
            Json{{"path", gone.toStdString()}, {"pos", 5}};
        w->offer_delete_after_view(gone);
        QVERIFY(lumora_test::wait_deletions_answered(w.get()));
        QCOMPARE(modal_titles.size(), 1);  // no dialog
        QCOMPARE(w->settings["positions"].size(), size_t(1));
        QCOMPARE(lumora_test::delete_and_wait(w.get(), QString()), 0);
    }

    // ---- docked lists and panel -----------------------------------------

    // One row per file, the loaded one marked and its play button disabled;
    // a row's play button and a double click open their entry.
    void docked_lists()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        const QString c = put("clip_c.mkv");
        w->set_docked_playlist_visible(true);
        QListWidget *list = w->docked_playlist_list;
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->flags(), Qt::NoItemFlags);

        w->load_media(b, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->currentRow(), 1);
        auto row_label = [](QListWidget *l, int i) { return l->itemWidget(l->item(i))->findChild<QLabel *>(); };
        auto row_play = [](QListWidget *l, int i) { return l->itemWidget(l->item(i))->findChildren<QToolButton *>().first(); };
        QCOMPARE(row_label(list, 1)->text(), QStringLiteral("> clip_b.mp4"));
        QCOMPARE(row_label(list, 0)->text(), QStringLiteral("clip_a.mp4"));
        QVERIFY(!row_play(list, 1)->isEnabled());
        QVERIFY(row_play(list, 2)->isEnabled());
        QCOMPARE(list->item(2)->data(Qt::UserRole).toInt(), 2);

        QListWidget *recent = w->docked_recent_list;
        QCOMPARE(recent->count(), 1);
        QCOMPARE(row_label(recent, 0)->text(), QStringLiteral("> clip_b.mp4"));

        QTest::mouseClick(row_play(list, 2), Qt::LeftButton);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, c);
        QCOMPARE(row_label(list, 2)->text(), QStringLiteral("> clip_c.mkv"));
        QCOMPARE(recent->count(), 2);

        // A double click on a recent row loads it and arms the panel's hide timer.
        int row_of_b = -1;
        for (int i = 0; i < recent->count(); ++i)
            if (recent->item(i)->data(Qt::UserRole).toString() == b)
                row_of_b = i;
        QVERIFY(row_of_b >= 0);
        w->open_docked_recent_item(recent->item(row_of_b));
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, b);
        QVERIFY(w->playlist_hide_timer->isActive());

        // A long name is elided in the middle to the row's room.
        QVERIFY(QFile::rename(a, dir->path() + "/" + QString(120, 'x') + ".mp4"));
        w->load_media(dir->path() + "/" + QString(120, 'x') + ".mp4", false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist_index, 2);
        QTRY_VERIFY_WITH_TIMEOUT(row_label(list, 2)->text().contains(QChar(0x2026)), kWait);
        QVERIFY(row_label(list, 2)->text().startsWith("> xxx"));
        QVERIFY(row_label(list, 2)->text().endsWith("x.mp4"));

        w->clear_playlist();
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("No files in playlist"));
        QCOMPARE(list->item(0)->sizeHint().height(), 34);
        QVERIFY(w->next_video_button->isHidden() && w->previous_video_button->isHidden());
    }

    // The floating panel stands in the video frame's top-right corner above
    // the controls; pinning keeps it shown and is saved; attaching puts it in
    // the content row once.
    // A long playlist builds row widgets only for the rows in view; scrolling
    // and resizing build the newly shown rows with their own names and drop
    // the ones scrolled away, and a built row still plays its own entry.
    void docked_long_playlist_builds_visible_rows()
    {
        auto built_rows = [](QListWidget *l) {
            QList<int> rows;
            for (int i = 0; i < l->count(); ++i)
                if (l->itemWidget(l->item(i)))
                    rows.append(i);
            return rows;
        };
        auto label_of = [](QListWidget *l, int i) { return l->itemWidget(l->item(i))->findChild<QLabel *>(); };
        QStringList paths;
        for (int i = 0; i < 3000; ++i)
            paths.append(QDir(dir->path()).filePath(QStringLiteral("video %1.mp4").arg(i, 4, 10, QLatin1Char('0'))));
        w->playlist = paths;
        w->set_docked_playlist_visible(true);
        QListWidget *list = w->docked_playlist_list;
        QTRY_VERIFY_WITH_TIMEOUT(list->isVisible() && list->viewport()->height() > 100, kWait);
        QCOMPARE(list->count(), 3000);
        const int pitch = list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top();
        QVERIFY(pitch > 0);
        const int in_view = list->viewport()->height() / pitch + 1;

        auto check_view = [&] {
            const QList<int> rows = built_rows(list);
            QVERIFY2(rows.size() <= in_view + 8, qPrintable(QString::number(rows.size())));
            // Every row that shows any part in the viewport has its widget and its own name.
            for (int i = 0; i < list->count(); ++i) {
                const QRect r = list->visualItemRect(list->item(i));
                if (!r.intersects(list->viewport()->rect()))
                    continue;
                QVERIFY2(rows.contains(i), qPrintable(QString::number(i)));
                QLabel *label = label_of(list, i);
                QCOMPARE(label->property("mediaPath").toString(), paths.at(i));
                QCOMPARE(label->text(), QFileInfo(paths.at(i)).fileName());
                QVERIFY(r.contains(list->itemWidget(list->item(i))->geometry().center()));
            }
        };
        check_view();
        QVERIFY(built_rows(list).contains(0));

        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        QCoreApplication::processEvents();
        check_view();
        QVERIFY(!built_rows(list).contains(0));

        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        check_view();
        QVERIFY(built_rows(list).contains(2999));

        // A taller panel builds the rows it now shows.
        w->resize(1100, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(list->viewport()->height() / pitch + 1 > in_view, kWait);
        QCoreApplication::processEvents();
        const int taller_in_view = list->viewport()->height() / pitch + 1;
        QVERIFY(built_rows(list).size() >= taller_in_view - 1);

        // The play button of a row built on scrolling opens that row's entry.
        const int row = 1500;
        QVERIFY(QFile::copy(clip("clip_a.mp4"), paths.at(row)));
        list->scrollToItem(list->item(row));
        QCoreApplication::processEvents();
        QVERIFY(list->itemWidget(list->item(row)));
        QToolButton *play = list->itemWidget(list->item(row))->findChildren<QToolButton *>().first();
        QVERIFY(play->isEnabled());
        QCOMPARE(play->toolTip(), w->t(QStringLiteral("play")));
        QTest::mouseClick(play, Qt::LeftButton);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, paths.at(row));
    }

    void docked_panel_placement()
    {
        w->playlist_panel_width = 700;
        w->toggle_docked_playlist();
        QFrame *panel = w->docked_playlist_panel;
        QVERIFY(!panel->isHidden());
        QVERIFY(w->playlist_button->isChecked());
        const int frame_w = w->video_frame->width();
        const int width = std::max(360, std::min(std::max(360, std::min(620, frame_w - 48)), 700));
        QCOMPARE(panel->width(), width);
        QCOMPARE(w->playlist_panel_width, width);
        QCOMPARE(panel->x(), std::max(12, frame_w - width - 12));
        QCOMPARE(panel->y(), 12);
        if (w->controls_frame->isVisible())
            QVERIFY(panel->geometry().bottom() < w->controls_frame->y());

        w->toggle_playlist_pinned(true);
        QVERIFY(load_settings()["playlist_pinned"] == Json(true));
        QCOMPARE(w->docked_playlist_pin_button->toolTip(), QStringLiteral("Unpin playlist"));
        w->playlist_button->setChecked(false);  // as the checkable button does itself on a click
        w->toggle_docked_playlist();
        QVERIFY(!panel->isHidden());
        QVERIFY(w->playlist_button->isChecked());
        w->hide_auto_docked_playlist();
        QVERIFY(!panel->isHidden());

        w->playlist_hover_open = true;
        w->toggle_playlist_pinned(false);
        QVERIFY(panel->isHidden());
        w->show_docked_playlist_from_hover();
        QVERIFY(!panel->isHidden() && w->docked_playlist_auto_visible);
        w->hide_auto_docked_playlist();
        QVERIFY(panel->isHidden());

        w->playlist_attached_to_window = true;
        w->set_docked_playlist_visible(true);
        w->apply_playlist_attachment();
        w->apply_playlist_attachment();
        QCOMPARE(panel->parentWidget(), static_cast<QWidget *>(w->content_frame));
        QCOMPARE(w->content_layout->indexOf(panel), w->content_layout->count() - 1);
        QCOMPARE(w->content_layout->count(), 2);
        QVERIFY(!panel->isHidden());
        w->playlist_attached_to_window = false;
        w->apply_playlist_attachment();
        QCOMPARE(panel->parentWidget(), static_cast<QWidget *>(w->video_frame));
        QCOMPARE(w->content_layout->indexOf(panel), -1);
        QVERIFY(!panel->isHidden());
    }

    // ---- volume, mute, device ----------------------------------------------

    void volume_and_mute()
    {
        w->volume_slider->setValue(60);
        QVERIFY(!w->is_muted);
        QCOMPARE(py::int_or(load_settings()["volume_level"], -1), 60);
        QCOMPARE(w->volume_button->toolTip(), QStringLiteral("Mute"));
        QVERIFY(qAbs(w->audio_output->volume() - 0.6f) < 0.001f);

        w->volume_slider->setValue(0);
        QVERIFY(w->is_muted && w->audio_output->isMuted());
        QVERIFY(w->volume_slider->isHidden());
        QCOMPARE(w->volume_button->toolTip(), QStringLiteral("Unmute"));
        QCOMPARE(load_settings()["volume_muted"], Json(true));

        QVERIFY(w->adjust_volume_by_steps(1));  // a step up unmutes
        QCOMPARE(w->volume_slider->value(), 5);
        QVERIFY(!w->is_muted && !w->volume_slider->isHidden());
        QCOMPARE(w->volume_overlay->text(), QStringLiteral("Volume: 5%"));
        QVERIFY(!w->volume_overlay->isHidden());

        w->toggle_mute();
        QVERIFY(w->is_muted && w->audio_output->isMuted());
        QCOMPARE(load_settings()["volume_muted"], Json(true));
        QCOMPARE(py::int_or(load_settings()["volume_level"], -1), 5);
        w->toggle_mute();
        QVERIFY(!w->is_muted);

        w->volume_slider->setValue(98);
        QVERIFY(w->adjust_volume_by_steps(1));
        QCOMPARE(w->volume_slider->value(), 100);
        QVERIFY(!w->adjust_volume_by_steps(3));
        QVERIFY(!w->adjust_volume_by_steps(0));
        QVERIFY(w->adjust_volume_by_steps(-30));
        QCOMPARE(w->volume_slider->value(), 0);
        QCOMPARE(w->volume_overlay->text(), QStringLiteral("Muted"));

        // The tray's entries move the slider like every other volume change.
        w->set_volume(50, true);
        QCOMPARE(w->volume_slider->value(), 50);
        QVERIFY(!w->is_muted);
        QCOMPARE(py::int_or(load_settings()["volume_level"], -1), 50);
    }

    void audio_device()
    {
        // The default output is named once the outputs' list has been made,
        // off the window's thread.
        QTRY_VERIFY_WITH_TIMEOUT(w->media_devices, lumora_test::kPlaybackWait);
        const QString stored_default = AudioMixin::device_id_to_hex(QMediaDevices::defaultAudioOutput());
        w->is_muted = true;
        w->apply_audio_device(QStringLiteral("00ff-not-a-device"));
        QCOMPARE(AudioMixin::device_id_to_hex(w->audio_output->device()), stored_default);
        QVERIFY(w->audio_output->isMuted());
        w->apply_audio_device(Json(5));
        QCOMPARE(AudioMixin::device_id_to_hex(w->audio_output->device()), stored_default);
        QVERIFY(!AudioMixin::find_audio_device(QStringLiteral("00ff-not-a-device")).has_value());
        for (const QAudioDevice &device : QMediaDevices::audioOutputs()) {
            const auto found = AudioMixin::find_audio_device(AudioMixin::device_id_to_hex(device));
            QVERIFY(found.has_value());
        }
        w->settings["audio_device_id"] = "00ff";
        w->on_audio_outputs_changed();
        QCOMPARE(w->settings["audio_device_id"], Json("00ff"));  // the choice is kept
    }
};

LUMORA_TEST_MAIN(PlaybackLibraryTest)
#include "tst_playback_library.moc"
