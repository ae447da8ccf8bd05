// The media-library dialog: both tabs' rows and markers, the buttons per tab,
// every way of choosing and of ending with what the dialog hands back,
// clearing the recent list, refreshing the playlist tab and opening a folder.
#include "common/test_env.h"
#include "common/url_catcher.h"
#include "core/translations.h"
#include "ui/dialogs/base.h"
#include "ui/dialogs/playlist.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

namespace {

// The tests compare literal labels such as "Clear all" and "No recent files", so the translator is
// always asked for "en" and the results do not hang on the language of the machine.
Translator english() { return make_translator(get_translator(QStringLiteral("en"))); }

// Reads the rows from top to bottom with their marker: the "> " before the open file is part of
// the item's text, so one comparison covers names, order and marker together.
QStringList texts(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

// Reads what the rows store rather than what they show. On the recent tab that is the path as it
// was given, without the "> " its text may carry. The playlist tab stores row numbers under the
// same role, so this helper is meant for the recent list.
QStringList user_data(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->data(Qt::UserRole).toString();
    return result;
}

// Uses open() and not exec(), because open() returns at once and lets the test go on driving the
// dialog. Tests that ask isVisible() need this first: the children of a dialog that was never
// shown are not visible, whatever their own state.
void show_dialog(QDialog &dialog)
{
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

// A real double-click on a row of a list.
void double_click_row(QListWidget *list, int row)
{
    // visualItemRect() answers in viewport coordinates, so both events go to the viewport and not
    // to the list itself. The single click comes first because the view compares a double-click
    // with the item pressed last before it reports it.
    const QPoint centre = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
}

// The text a tool tip shows on screen.
QString shown_tool_tip(const QString &tip)
{
    // Qt makes the same guess for a tool tip: text that looks like markup is rendered, other text
    // is shown as it is. Passing it through QTextDocument resolves escapes and drops tags, so an
    // escaped name comes back as written while a bare "<b>" would be lost.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The dialog looks at its recent rows' paths off its thread: waits until
// every look (and every folder asked for) has answered.
bool looked(PlaylistDialog &dialog)
{
    // qWaitFor() keeps handling events between polls, so answers sent back to this thread can
    // arrive while it waits; a plain sleep would hold them up. It gives false when the worker is
    // still busy after 20 seconds, so the call belongs inside QVERIFY.
    return QTest::qWaitFor([&dialog] { return dialog.path_worker->idle(); }, 20000);
}

} // namespace

// The tests build a dialog from a playlist, a playing index, a recent list and the path of the
// open file, act on it by mouse or through its methods, and read back its widgets, result(),
// selected_index() and selected_path(). Recent entries are mostly real files in a temporary
// folder, because missing ones lose their rows; playlist paths may be made up. Folders the dialog
// opens end up in the catcher.
class PlaylistDialogTest : public QObject {
    Q_OBJECT

private:
    // Made anew by init() before each test and deleted by cleanup() after it, so files left by one
    // test cannot give rows in the next.
    std::unique_ptr<QTemporaryDir> dir;
    // Taken when the test object is built, before a test moves the working directory, so that
    // cleanup() has a place to return to.
    QString original_cwd = QDir::currentPath();
    UrlCatcher catcher;

    // Creates an empty file under the temporary folder, with its parent folders, and returns the
    // full path. It needs the folder made by init(). The file is closed again on return, so a test
    // can remove it straight away.
    QString touch(const QString &name)
    {
        const QString path = QDir(dir->path()).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return path;
    }

private slots:
    // From here on QDesktopServices::openUrl() with a file: URL calls the catcher's "open" slot,
    // so no file manager starts and the tests can compare the URL. The registration holds for the
    // whole process.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open"); }
    // The registration refers to catcher, a member of this object, so it is taken back while the
    // catcher still lives.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The catcher lives as long as the test object, so URLs caught by one test would otherwise
        // still be there in the next.
        catcher.urls.clear();
    }
    void cleanup()
    {
        // The order matters: some tests make the temporary folder the working directory, and
        // Windows does not remove a folder that is in use as one. Step out first, then delete.
        QDir::setCurrent(original_cwd);
        dir.reset();
    }

    // ---- the playlist tab -------------------------------------------------

    void playlist_rows_data()
    {
        QTest::addColumn<QStringList>("playlist");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("current");
        const QStringList five{"/v/a.mkv", "/v/b.mp4", "/v/c d.avi", "/v/e.webm", "/v/f.mov"};
        // The index both marks and selects: with 2, the third row reads "> c d.avi" and is the
        // current one.
        QTest::newRow("five, index 2") << five << 2 << QStringList{"a.mkv", "b.mp4", "> c d.avi", "e.webm", "f.mov"} << 2;
        QTest::newRow("index -1") << five << -1 << QStringList{"a.mkv", "b.mp4", "c d.avi", "e.webm", "f.mov"} << 0;
        // Five entries have the indexes 0 to 4, so 5 is the first one too high. Like -1 it marks
        // no row, yet row 0 becomes current, so open_selected() still has a row to choose.
        QTest::newRow("index past the end") << five << 5 << QStringList{"a.mkv", "b.mp4", "c d.avi", "e.webm", "f.mov"} << 0;
        // "/" has no file name part, so the row shows the path itself instead of an empty text.
        QTest::newRow("root entry") << QStringList{"/", "/v/x.mkv"} << 0 << QStringList{"> /", "x.mkv"} << 0;
        // Without rows nothing can be current, so -1 is expected although the index given is 0.
        QTest::newRow("empty") << QStringList{} << 0 << QStringList{} << -1;
    }
    void playlist_rows()
    {
        QFETCH(QStringList, playlist);
        QFETCH(int, index);
        QFETCH(QStringList, expected);
        QFETCH(int, current);
        QStringList caller = playlist;
        PlaylistDialog dialog(nullptr, caller, index, {}, QString(), english(), nullptr);
        caller.append(QStringLiteral("/v/late.mkv"));  // the dialog keeps its own copy

        QCOMPARE(texts(dialog.list_widget), expected);
        QCOMPARE(dialog.list_widget->currentRow(), current);
        for (int row = 0; row < dialog.list_widget->count(); ++row) {
            const QListWidgetItem *item = dialog.list_widget->item(row);
            // The row text holds only the file name, so the tool tip has to carry the whole path.
            // The stored value is the position in the playlist, not a path as on the recent tab.
            QCOMPARE(item->toolTip(), playlist.at(row));
            QCOMPARE(item->data(Qt::UserRole), QVariant(row));
            QCOMPARE(item->sizeHint(), QSize(0, 34));
        }
        // Asks isHidden() and not isVisible(): this dialog is never shown, so isVisible() would be
        // false for the list and the label alike.
        QCOMPARE(dialog.list_widget->isHidden(), playlist.isEmpty());
        QCOMPARE(dialog.empty_label->isHidden(), !playlist.isEmpty());
        QCOMPARE(dialog.empty_label->text(), QStringLiteral("No files in playlist"));

        // The playing entry can be chosen like any other; no row, no choice.
        dialog.open_selected();
        // For "index -1" nothing is playing but row 0 is current, so the choice is 0. For the
        // empty playlist the current row is -1 and no index is handed back.
        QCOMPARE(dialog.selected_index().has_value(), current >= 0);
        if (current >= 0)
            QCOMPARE(*dialog.selected_index(), current);
        // A QDialog that was never finished has the result 0, which is Rejected, so the empty case
        // passes only if open_selected() did not accept.
        QCOMPARE(dialog.result(), current >= 0 ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QVERIFY(!dialog.selected_path().has_value());
    }

    // ---- the recent tab ---------------------------------------------------

    void recent_rows()
    {
        const QString a = touch("a.mkv");
        const QString b = touch("sub/b.mkv");
        // touch() made this folder along with b.mkv, so the entry exists and keeps its row
        // although it is not a file.
        const QString folder = QDir(dir->path()).filePath("sub");
        const QString gone = QDir(dir->path()).filePath("gone.mkv");
        // The dotted path and the open file's "sub/b.mkv" are both relative, so they mean b.mkv
        // only while the temporary folder is the working directory. This has to come before the
        // dialog is built.
        QDir::setCurrent(dir->path());
        // b twice: as written and by a relative, dotted spelling.
        const QString b_relative = QStringLiteral("./sub/../sub/b.mkv");
        const QStringList recent{a, gone, b, folder, b_relative};

        PlaylistDialog dialog(nullptr, {}, -1, recent, QStringLiteral("sub/b.mkv"), english(), nullptr);
        QVERIFY(looked(dialog));
        // Of the five entries only "gone" is dropped. The two spellings of b.mkv keep a row each,
        // stored as written and not made absolute.
        QCOMPARE(user_data(dialog.recent_list_widget), (QStringList{a, b, folder, b_relative}));
        QCOMPARE(texts(dialog.recent_list_widget), (QStringList{a, "> " + b, folder, "> " + b_relative}));
        // The open file was given in a third spelling, yet both rows of b.mkv are marked: what
        // counts is the file a path leads to, not its text.
        const QList<bool> marked{false, true, false, true};
        for (int row = 0; row < 4; ++row) {
            const QListWidgetItem *item = dialog.recent_list_widget->item(row);
            QCOMPARE(item->toolTip(), user_data(dialog.recent_list_widget).at(row));
            QCOMPARE(item->data(PlaylistDialog::is_current_role).toBool(), marked.at(row));
            QCOMPARE(item->sizeHint(), QSize(0, 34));
        }
        // The newest row is current, whether or not it is the open file.
        QCOMPARE(dialog.recent_list_widget->currentRow(), 0);
        QVERIFY(!dialog.recent_list_widget->isHidden());
        QVERIFY(dialog.recent_empty_label->isHidden());

        // Missing paths are pruned: a file that comes back later stays out.
        QFile::remove(a);
        // a.mkv still existed at the first look, so its row can go only after another one. The
        // check of the rows has to wait again, because the answer comes from the worker.
        dialog.populate_recent_list();
        QVERIFY(looked(dialog));
        QCOMPARE(user_data(dialog.recent_list_widget), (QStringList{b, folder, b_relative}));
        touch("a.mkv");
        dialog.populate_recent_list();
        QVERIFY(looked(dialog));
        QCOMPARE(user_data(dialog.recent_list_widget), (QStringList{b, folder, b_relative}));
        QCOMPARE(dialog.recent_list_widget->currentRow(), 0);
        // With a.mkv gone, row 0 is b, which is the open file, so the current row and the marked
        // row now coincide.
        QVERIFY(dialog.is_recent_selected_current());
    }

    // The open file is recognised by its media key: the platform's case rule.
    void recent_marker_case()
    {
        const QString upper = touch("Movie.mkv");
        // The open path differs from the row only in the case of one letter. Windows counts both
        // as one file, so the row is marked there and stays plain elsewhere. The texts are read
        // without looked(), so marker and row must stand as soon as the dialog is built.
        PlaylistDialog dialog(nullptr, {}, -1, {upper}, QDir(dir->path()).filePath("movie.mkv"), english(), nullptr);
#ifdef Q_OS_WIN
        QCOMPARE(texts(dialog.recent_list_widget), QStringList{"> " + upper});
#else
        QCOMPARE(texts(dialog.recent_list_widget), QStringList{upper});
#endif
        // No path gives an empty key, and "/./" is folded away, so both spellings of Movie.mkv
        // share one key.
        QCOMPARE(PlaylistDialog::_normalized_path(QString()), QString());
        QCOMPARE(PlaylistDialog::_normalized_path(upper), PlaylistDialog::_normalized_path(dir->path() + "/./Movie.mkv"));

        // Nothing open: nothing marked, every row can be chosen.
        PlaylistDialog none(nullptr, {}, -1, {upper}, QString(), english(), nullptr, QStringLiteral("dark"), QStringLiteral("recent"));
        QCOMPARE(texts(none.recent_list_widget), QStringList{upper});
        none.open_recent_selected();
        QCOMPARE(none.result(), int(QDialog::Accepted));
        QCOMPARE(none.selected_path(), std::optional<QString>(upper));
    }

    // A file name that looks like markup is shown as written, in the rows and
    // in their tool tips.
    void markup_names_stay_plain()
    {
        // Rendered as markup this name would read "bold & co.mkv": the tag would vanish and
        // "&amp;" would turn into "&".
        const QString odd = touch("<b>bold &amp; co.mkv");
        PlaylistDialog dialog(nullptr, {odd}, 0, {odd}, QString(), english(), nullptr);
        // The playlist row has the marker because its index is 0, while the recent row further
        // down has none, because that marker follows the open path, which is empty here.
        QCOMPARE(dialog.list_widget->item(0)->text(), "> <b>bold &amp; co.mkv");
        for (const QListWidget *list : {dialog.list_widget, dialog.recent_list_widget})
            QCOMPARE(shown_tool_tip(list->item(0)->toolTip()), odd);
        QCOMPARE(dialog.recent_list_widget->item(0)->text(), odd);
    }

    // ---- buttons ----------------------------------------------------------

    void buttons_per_tab_data()
    {
        QTest::addColumn<QString>("initial_tab");
        QTest::addColumn<bool>("recent_tab");
        // Only the exact word "recent" brings up the recent tab; the capitalised spelling and an
        // empty string fall back to the playlist tab.
        QTest::newRow("recent") << QStringLiteral("recent") << true;
        QTest::newRow("playlist") << QStringLiteral("playlist") << false;
        QTest::newRow("Recent") << QStringLiteral("Recent") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void buttons_per_tab()
    {
        QFETCH(QString, initial_tab);
        QFETCH(bool, recent_tab);
        const QString a = touch("a.mkv");
        // One entry in each list keeps both recent buttons enabled, so the checks below see
        // visibility change with the tab alone.
        PlaylistDialog dialog(nullptr, {a}, 0, {a}, QString(), english(), nullptr, QStringLiteral("light"), initial_tab);
        show_dialog(dialog);
        QCOMPARE(dialog.tabs->currentWidget(), recent_tab ? dialog.recent_tab : dialog.playlist_tab);
        QCOMPARE(dialog.clear_recent_button->isVisible(), recent_tab);
        QCOMPARE(dialog.open_recent_folder_button->isVisible(), recent_tab);
        QVERIFY(dialog.close_button->isVisible());
        QVERIFY(dialog.clear_recent_button->isEnabled() && dialog.open_recent_folder_button->isEnabled());

        // Switching by the tab bar shows or hides the two at once.
        QTabBar *bar = dialog.tabs->tabBar();
        // Tab 0 is the playlist and tab 1 the recent list. This click goes to the tab that is not
        // in front and the later one goes back, so both directions are covered for every data row.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(recent_tab ? 0 : 1).center());
        QCOMPARE(dialog.clear_recent_button->isVisible(), !recent_tab);
        QCOMPARE(dialog.open_recent_folder_button->isVisible(), !recent_tab);
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(recent_tab ? 1 : 0).center());
        QCOMPARE(dialog.clear_recent_button->isVisible(), recent_tab);

        // No current recent row: no folder to open; the rows still clear.
        dialog.recent_list_widget->setCurrentRow(-1);
        QVERIFY(!dialog.open_recent_folder_button->isEnabled());
        QVERIFY(dialog.clear_recent_button->isEnabled());
        dialog.recent_list_widget->setCurrentRow(0);
        QVERIFY(dialog.open_recent_folder_button->isEnabled());
    }

    void widget_contract()
    {
        PlaylistDialog dialog(nullptr, {}, -1, {}, QString(), english(), nullptr, QStringLiteral("dark"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Playlist and Recent"));
        QCOMPARE(dialog.minimumSize(), QSize(560, 420));
        QCOMPARE(dialog.property("glass_theme").toString(), QStringLiteral("dark"));
        QCOMPARE(dialog.tabs->objectName(), QStringLiteral("glassTabs"));
        QCOMPARE(dialog.tabs->tabText(0), QStringLiteral("Playlist/Recent"));
        QCOMPARE(dialog.tabs->tabText(1), QStringLiteral("Recent"));
        for (QListWidget *list : {dialog.list_widget, dialog.recent_list_widget}) {
            QCOMPARE(list->objectName(), QStringLiteral("glassList"));
            QVERIFY(list->uniformItemSizes());
        }
        for (QLabel *label : {dialog.empty_label, dialog.recent_empty_label})
            QCOMPARE(label->objectName(), QStringLiteral("emptyStateLabel"));
        // The two lists are matched by position, so a button added to one needs its label at the
        // same place in the other.
        const QList<QPushButton *> buttons{dialog.clear_recent_button, dialog.open_recent_folder_button, dialog.close_button};
        const QStringList names{"Clear all", "Open folder", "Cancel"};
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->text(), names[i]);
            QCOMPARE(buttons[i]->objectName(), QStringLiteral("dialogActionButton"));
            QCOMPARE(buttons[i]->iconSize(), QSize(20, 20));
        }
        // Empty recent list: nothing to clear, nothing to open.
        QVERIFY(!dialog.clear_recent_button->isEnabled() && !dialog.open_recent_folder_button->isEnabled());
        QVERIFY(!dialog.recent_empty_label->isHidden());
        QCOMPARE(dialog.recent_empty_label->text(), QStringLiteral("No recent files"));
    }

    // ---- choosing and ending ----------------------------------------------

    void double_click_playlist_row()
    {
        // The paths do not exist, and the rows are there all the same: unlike the recent tab, the
        // playlist tab does not drop missing files. Row 2 is clicked while row 0 is playing, so
        // the result must come from the click.
        PlaylistDialog dialog(nullptr, {"/v/a.mkv", "/v/b.mkv", "/v/c.mkv"}, 0, {}, QString(), english(), nullptr);
        show_dialog(dialog);
        double_click_row(dialog.list_widget, 2);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selected_index(), std::optional<int>(2));
        QVERIFY(!dialog.selected_path().has_value());
    }

    // The open file is a, so row 0 is the one that must be refused, and row 1 shows that the same
    // dialog still accepts another file afterwards. Only selected_path() is filled; an index would
    // mean a choice from the playlist.
    void double_click_recent_row()
    {
        const QString a = touch("a.mkv");
        const QString b = touch("b.mkv");
        PlaylistDialog dialog(nullptr, {a}, 0, {a, b}, a, english(), nullptr, QStringLiteral("system"), QStringLiteral("recent"));
        show_dialog(dialog);
        // The open file is refused: the dialog stays open, nothing chosen.
        double_click_row(dialog.recent_list_widget, 0);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.selected_path() && !dialog.selected_index());
        double_click_row(dialog.recent_list_widget, 1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selected_path(), std::optional<QString>(b));
        QVERIFY(!dialog.selected_index().has_value());
    }

    // Calls the method directly on an empty recent list, so the path cannot have come from a row.
    // It equals the open file, which a double-click on its row would refuse.
    void open_recent_path()
    {
        PlaylistDialog dialog(nullptr, {}, -1, {}, QStringLiteral("/v/a.mkv"), english(), nullptr);
        show_dialog(dialog);
        dialog.open_recent_path(QString());
        QVERIFY(dialog.isVisible());
        // Chosen as given: neither existence nor the open file is checked.
        dialog.open_recent_path(QStringLiteral("/v/a.mkv"));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.selected_path(), std::optional<QString>(QStringLiteral("/v/a.mkv")));
    }

    void endings_data()
    {
        QTest::addColumn<bool>("title_close");
        QTest::newRow("cancel") << false;
        QTest::newRow("title bar close") << true;
    }
    void endings()
    {
        QFETCH(bool, title_close);
        const QString a = touch("a.mkv");
        PlaylistDialog dialog(nullptr, {a}, 0, {a}, QString(), english(), nullptr);
        // exec() blocks in its own event loop, so the click has to be queued beforehand; the zero
        // timer fires once that loop runs. Without it the test would hang in exec().
        QTimer::singleShot(0, &dialog, [&] {
            // The cast gives both branches of the conditional one common type, which it needs
            // because the two buttons are reached through different pointer types.
            QTest::mouseClick(title_close ? static_cast<QAbstractButton *>(dialog.findChild<GlassTitleBar *>()->close_button())
                                          : dialog.close_button,
                              Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!dialog.selected_index() && !dialog.selected_path());
    }

    // ---- clearing, refreshing, folders ------------------------------------

    void clear_recent()
    {
        const QString a = touch("a.mkv");
        const QString b = touch("b.mkv");
        int calls = 0;
        PlaylistDialog dialog(nullptr, {a, b}, 1, {a, b}, QString(), english(), [&calls] { ++calls; },
                              QStringLiteral("system"), QStringLiteral("recent"));
        show_dialog(dialog);
        QTest::mouseClick(dialog.clear_recent_button, Qt::LeftButton);
        QCOMPARE(calls, 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.recent_list_widget->count(), 0);
        QVERIFY(!dialog.recent_list_widget->isVisible());
        QVERIFY(dialog.recent_empty_label->isVisible());
        QVERIFY(!dialog.clear_recent_button->isEnabled() && !dialog.open_recent_folder_button->isEnabled());
        QVERIFY(!dialog.selected_index() && !dialog.selected_path());
        // Both lists were built from the same two files, so this shows that clearing empties the
        // recent tab only and leaves the playlist with its marker on index 1.
        QCOMPARE(texts(dialog.list_widget), (QStringList{"a.mkv", "> b.mkv"}));

        // Without a callback the same happens, without the call.
        PlaylistDialog quiet(nullptr, {}, -1, {a}, QString(), english(), nullptr);
        quiet.clear_recent();
        QCOMPARE(quiet.recent_list_widget->count(), 0);
    }

    // refresh() swaps the rows and the index of the playlist tab while the dialog is open. The
    // caller's list is emptied right after the call, so the rows checked next cannot depend on it.
    void refresh_playlist_tab()
    {
        const QString a = touch("a.mkv");
        const QString b = touch("b.mkv");
        PlaylistDialog dialog(nullptr, {a, b}, 0, {a, b}, a, english(), nullptr);
        show_dialog(dialog);
        QStringList next{"/w/x.mkv", "/w/y.mkv", "/w/z.mkv"};
        dialog.refresh(next, 1);
        next.clear();
        QCOMPARE(texts(dialog.list_widget), (QStringList{"x.mkv", "> y.mkv", "z.mkv"}));
        QCOMPARE(dialog.list_widget->currentRow(), 1);
        // The recent tab still marks the file open when the dialog was built.
        QCOMPARE(texts(dialog.recent_list_widget), (QStringList{"> " + a, b}));

        // An empty refresh has to swap the list for its label, and with no current row
        // open_selected() must neither choose nor close.
        dialog.refresh({}, -1);
        QVERIFY(!dialog.list_widget->isVisible());
        QVERIFY(dialog.empty_label->isVisible());
        dialog.open_selected();
        QVERIFY(dialog.isVisible());
    }

    void open_folder()
    {
        const QString a = touch("sub/a.mkv");
        const QString b = touch("b.mkv");
        QDir::setCurrent(dir->path());
        // The relative entry comes first, so its row is current from the start and the button acts
        // on it without a click on the row.
        PlaylistDialog dialog(nullptr, {}, -1, {QStringLiteral("sub/a.mkv"), b}, QString(), english(), nullptr,
                              QStringLiteral("system"), QStringLiteral("recent"));
        show_dialog(dialog);
        // A relative path's folder is handed over absolute.
        QTest::mouseClick(dialog.open_recent_folder_button, Qt::LeftButton);
        // The folder is checked by the worker before it is opened, so the URL may not be there
        // right after the click.
        QVERIFY(looked(dialog));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(a).absolutePath())});
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.selected_path());

        // Gone folders and empty paths open nothing.
        catcher.urls.clear();
        // The three calls cover an empty path, a parent folder that does not exist and a parent
        // that is a file. The wait comes before the emptiness check, which would otherwise pass
        // merely because no answer had arrived yet.
        dialog.open_folder_path(QString());
        dialog.open_folder_path(dir->path() + "/nowhere/x.mkv");
        dialog.open_folder_path(b + "/inside");  // the "folder" is a file
        QVERIFY(looked(dialog));
        QVERIFY(catcher.urls.isEmpty());
        // The folder disappears after the dialog has looked at the row, so its existence must be
        // checked again at the moment of opening.
        QVERIFY(QDir(dir->path() + "/sub").removeRecursively());
        dialog.open_recent_folder_selected();
        QVERIFY(looked(dialog));
        QVERIFY(catcher.urls.isEmpty());
    }
};

// A class with Q_OBJECT that is declared in a .cpp file needs its moc output included in that
// file, after the class.
LUMORA_TEST_MAIN(PlaylistDialogTest)
#include "tst_playlist_dialog.moc"
