// Names as the window shows them: a control character or a direction
// override in a file or folder name shows as the replacement character in
// the title, the notices, the docked rows and every tool tip, and in the
// delete offer and the message boxes the window opens, while the window
// still opens, lists and compares the path as it is stored.
#include "common/shown_texts.h"
#include "common/window_fixture.h"
#include "ui/dialogs/settings.h"
#include "ui/player/start_notice.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

using lumora_test::escaped;
using lumora_test::holding;
using lumora_test::read_as_shown;
using lumora_test::texts_shown_by;

namespace {

// Puts an environment variable back as it was when this goes.
struct EnvironmentKept {
    const char *name;
    QByteArray value = qgetenv(name);
    bool was_set = qEnvironmentVariableIsSet(name);
    ~EnvironmentKept() { was_set ? qputenv(name, value) : qunsetenv(name); }
};

} // namespace

class WindowNamesTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    QList<QStringList> modal_texts;  // what each modal window the window opened showed

    // Reads every modal window that opens, then closes it.
    void read_modals()
    {
        modal_watch.start([this](QWidget *modal) {
            if (!lumora_test::first_look(modal, "read"))
                return;
            modal_texts << texts_shown_by(modal);
            lumora_test::dismiss(modal);
        });
    }

    // A folder and a file in it, both named with the row's odd characters,
    // between two plain files of the same folder.
    struct OddFolder {
        QString before, path, after, folder;
        QString shown_file, shown_folder, shown_path;
        // What a raw name would leave in a text, with a letter of the name
        // on each side (a translation may hold a line break of its own).
        QStringList raw_fragments;

        // The texts of `texts` that hold a raw name.
        QStringList raw_in(const QStringList &texts) const
        {
            QStringList found;
            for (const QString &fragment : raw_fragments)
                found << holding(texts, fragment);
            return found;
        }
    };
    OddFolder make_odd_folder() const
    {
        QFETCH(QString, odd);
        QFETCH(QString, shown);
        OddFolder f;
        const QString folder_name = "dir" + odd + "x";
        f.before = put("clip_a.mp4", folder_name + "/a.mp4");
        f.path = put("clip_b.mp4", folder_name + "/clip" + odd + "x.mp4");
        f.after = put("clip_c.mkv", folder_name + "/z.mkv");
        f.folder = QFileInfo(f.path).path();
        f.shown_file = "clip" + shown + "x.mp4";
        f.shown_folder = dir->path() + "/dir" + shown + "x";
        f.shown_path = f.shown_folder + "/" + f.shown_file;
        f.raw_fragments = QStringList{"p" + odd + "x", "r" + odd + "x"};
        return f;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(lumora_test::clip("clip_a.mp4")), "test clips missing: run through ctest");
    }
    void init()
    {
        QVERIFY(fresh_start());
        modal_texts.clear();
        QVERIFY(open_window(QSize(1100, 700)));
    }
    void cleanup() { close_all(); }

    void title_and_docked_rows_data() { lumora_test::add_odd_name_rows(); }
    void title_and_docked_rows();
    void notices_data() { lumora_test::add_odd_name_rows(); }
    void notices();
    void offer_and_messages_data() { lumora_test::add_odd_name_rows(); }
    void offer_and_messages();
    void settings_folder_shows_safely_data() { lumora_test::add_odd_name_rows(); }
    void settings_folder_shows_safely();
    void title_shows_the_modified_marker_as_written_data();
    void title_shows_the_modified_marker_as_written();
};

// The title, the docked rows of both lists and every tool tip of the window,
// among them those of the buttons that name the next and the previous file.
void WindowNamesTest::title_and_docked_rows()
{
    const OddFolder f = make_odd_folder();
    QVERIFY(!f.before.isEmpty() && !f.path.isEmpty() && !f.after.isEmpty());
    w->set_docked_playlist_visible(true);
    w->load_media(f.before, false);
    QVERIFY(lumora_test::wait_paths_answered(w.get()));
    w->load_media(f.path, false);
    QVERIFY(lumora_test::wait_paths_answered(w.get()));
    QCOMPARE(w->playlist, (QStringList{f.before, f.path, f.after}));
    QCOMPARE(w->windowTitle(), "Lumora - " + f.shown_file);
    QListWidget *playlist = w->docked_playlist_list;
    QListWidget *recent = w->docked_recent_list;
    const auto row_label = [](QListWidget *list, int row) {
        QWidget *widget = list->itemWidget(list->item(row));
        return widget ? widget->findChild<QLabel *>() : nullptr;
    };
    // The recent row of the file, found by the path it keeps as stored.
    int recent_row = -1;
    for (int i = 0; i < recent->count(); ++i)
        if (recent->item(i)->data(Qt::UserRole).toString() == f.path)
            recent_row = i;
    QVERIFY(recent_row >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(row_label(playlist, 1) && row_label(recent, recent_row), lumora_test::kPlaybackWait);
    for (QListWidget *list : {playlist, recent}) {
        const int row = list == playlist ? 1 : recent_row;
        QCOMPARE(row_label(list, row)->text(), "> " + f.shown_file);
        QCOMPARE(read_as_shown(list->item(row)->toolTip()), f.shown_path);
        QCOMPARE(read_as_shown(row_label(list, row)->toolTip()), f.shown_path);
    }
    QStringList texts = texts_shown_by(w.get());
    QVERIFY2(f.raw_in(texts).isEmpty(), escaped(f.raw_in(texts)).constData());

    w->load_media(f.after, false);
    QVERIFY(lumora_test::wait_paths_answered(w.get()));
    QCOMPARE(w->previous_video_button->toolTip(), "Previous video: " + f.shown_file);
    w->load_media(f.before, false);
    QVERIFY(lumora_test::wait_paths_answered(w.get()));
    QCOMPARE(w->next_video_button->toolTip(), "Next video: " + f.shown_file);
    texts = texts_shown_by(w.get());
    QVERIFY2(f.raw_in(texts).isEmpty(), escaped(f.raw_in(texts)).constData());
}

// The notice of a file that cannot be played, and of one named at the start
// that is not there.
void WindowNamesTest::notices()
{
    const OddFolder f = make_odd_folder();
    QVERIFY(!f.path.isEmpty());
    w->load_media(f.path, false);
    // As the load begins: before the back end could report anything.
    QVERIFY(lumora_test::wait_looked_at(w.get()));
    w->on_media_error(QMediaPlayer::AccessDeniedError, QStringLiteral("Permission denied"));
    w->on_media_status(QMediaPlayer::InvalidMedia);
    QVERIFY(w->load_unplayable());
    QCOMPARE(w->placeholder_label->text(),
             "This file could not be played:\n" + f.shown_file + "\n" + w->t(QStringLiteral("unplayable_access")));
    QStringList texts = texts_shown_by(w.get());
    QVERIFY2(f.raw_in(texts).isEmpty(), escaped(f.raw_in(texts)).constData());

    show_start_refusal_notice(*w, f.path + ".gone", StartRefusal::Missing);
    QVERIFY(w->placeholder_label->text().contains(f.shown_file + ".gone"));
    texts = texts_shown_by(w.get());
    QVERIFY2(f.raw_in(texts).isEmpty(), escaped(f.raw_in(texts)).constData());
}

// The delete offer, a deletion that fails (a folder in the file's place) and
// a folder that could not be removed wholly.
void WindowNamesTest::offer_and_messages()
{
    const OddFolder f = make_odd_folder();
    QVERIFY(!f.path.isEmpty());
    read_modals();
    w->offer_delete_after_view(f.path);
    QVERIFY(lumora_test::wait_deletions_answered(w.get()));
    QVERIFY(QFileInfo::exists(f.path));
    const QString folder_in_place = f.path + ".sub";
    QVERIFY(QDir().mkpath(folder_in_place));
    QCOMPARE(lumora_test::delete_and_wait(w.get(), folder_in_place), 0);
    FolderRemovalResult stopped;
    stopped.outcome = FolderRemovalOutcome::Failed;
    stopped.entry = f.path;
    stopped.error = QStringLiteral("Permission denied");
    stopped.left = 1;
    w->folder_removal_ended(f.folder, stopped);

    QCOMPARE(modal_texts.size(), 3);
    for (const QStringList &texts : std::as_const(modal_texts))
        QVERIFY2(f.raw_in(texts).isEmpty(), escaped(f.raw_in(texts)).constData());
    const QStringList expected{f.shown_path, f.shown_path + ".sub", f.shown_path};
    for (int i = 0; i < 3; ++i)
        QVERIFY2(!holding(modal_texts[i], expected[i]).isEmpty(), escaped(modal_texts[i]).constData());
}

// The settings file that cannot be saved is named in the message, with the
// odd characters in the name of a folder on its way.
void WindowNamesTest::settings_folder_shows_safely()
{
    QFETCH(QString, odd);
    QFETCH(QString, shown);
    // A file where the settings folder would be made: the save fails.
    const QString blocker = write_file("appdata" + odd + "x", "not a folder");
    QVERIFY(!blocker.isEmpty());
    const EnvironmentKept kept{"LOCALAPPDATA"};
    qputenv("LOCALAPPDATA", QFile::encodeName(blocker));
    modal_watch.start([this](QWidget *modal) {
        if (!lumora_test::first_look(modal, "read"))
            return;
        if (auto *settings = qobject_cast<SettingsDialog *>(modal)) {
            settings->accept();
            return;
        }
        modal_texts << texts_shown_by(modal);
        lumora_test::dismiss(modal);
    });
    w->open_settings();
    QCOMPARE(modal_texts.size(), 1);
    const QStringList raw = holding(modal_texts[0], "a" + odd + "x");
    QVERIFY2(raw.isEmpty(), escaped(raw).constData());
    const QString shown_folder = dir->path() + "/appdata" + shown + "x";
    QVERIFY2(!holding(modal_texts[0], shown_folder).isEmpty(), escaped(modal_texts[0]).constData());
}

// "[*]" in a window title is Qt's place for the modified marker, which it
// drops from what the title bar shows: in a file name it is text like any.
void WindowNamesTest::title_shows_the_modified_marker_as_written_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("inside") << QStringLiteral("e_[*]_star.mp4");
    QTest::newRow("first") << QStringLiteral("[*]star.mp4");
    QTest::newRow("twice in a row") << QStringLiteral("[*][*].mp4");
    QTest::newRow("three times in a row") << QStringLiteral("[*][*][*].mp4");
    QTest::newRow("apart") << QStringLiteral("a[*]b[*]c.mp4");
    QTest::newRow("in brackets") << QStringLiteral("[[*]]*].mp4");
}

void WindowNamesTest::title_shows_the_modified_marker_as_written()
{
    QFETCH(QString, name);
    const QString path = put("clip_a.mp4", name);
    QVERIFY(!path.isEmpty());
    w->load_media(path, false);
    QVERIFY(lumora_test::wait_paths_answered(w.get()));
    QVERIFY(w->windowHandle());
    // The title the window system is given, as its title bar shows it.
    QCOMPARE(w->windowHandle()->title(), "Lumora - " + name);
}

LUMORA_TEST_MAIN(WindowNamesTest)
#include "tst_window_names.moc"
