// The recent-files dialog and its rows: which files get a row, the hover
// buttons, choosing by button and double-click, the endings and what they
// hand back, "Clear all", and the open-folder action.
#include "common/test_env.h"
#include "common/url_catcher.h"
#include "core/translations.h"
#include "ui/dialogs/base.h"
#include "ui/dialogs/recent.h"

#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

namespace {

// Takes the language as an argument, since some tests run in Russian as well as in English.
Translator translator(const QString &language) { return make_translator(get_translator(language)); }

// The dialog looks at its rows' paths off its thread: waits until every
// look (and every folder asked for) has answered.
bool looked(RecentDialog &dialog)
{
    // Events are handled while it polls, so the worker's answers can reach the dialog in the
    // meantime. False means the worker was still busy after 20 seconds.
    return QTest::qWaitFor([&dialog] { return dialog.path_worker->idle(); }, 20000);
}

// The items have no text of their own here, because a widget draws the row, so the path is read
// from the item's user data.
QStringList paths_shown(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->data(Qt::UserRole).toString();
    return result;
}

// Gives the widget placed on a row, or nullptr when the row has none of this type. Clearing the
// list deletes these widgets, so a pointer from here must not be kept across a clear.
RecentRowWidget *row_at(QListWidget *list, int index)
{
    return qobject_cast<RecentRowWidget *>(list->itemWidget(list->item(index)));
}

// Hands the widget an enter event directly, so hovering can be tested without moving the real
// pointer. sendEvent() delivers before it returns and does not take the event over, which is why
// the event can live on the stack.
void enter(QWidget *widget)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &event);
}

// The counterpart of enter(): a plain QEvent is enough, as a leave event carries no position.
void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// open() returns at once, unlike exec(), so the test can go on working with the window. Clicks and
// isVisible() checks rely on the dialog being on screen.
void show_dialog(QDialog &dialog)
{
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

// Finds a button by its visible label, so the text must be in the dialog's language. The first
// match wins; nullptr means there is none.
QPushButton *button_with_text(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

// The tests come in two groups. Some build a whole RecentDialog from a list of paths and check its
// rows, its endings and what selected_path() and recent_files() hand back; the others use a
// RecentRowWidget alone to pin down hovering, binding and what happens once its item is deleted.
// Paths that need a row are real files in a temporary folder, and folders opened by the dialog are
// caught as URLs.
class RecentDialogTest : public QObject {
    Q_OBJECT

private:
    // There is no cleanup() here: a folder is deleted when init() puts the next one in its place,
    // and the last one goes with the test object.
    std::unique_ptr<QTemporaryDir> dir;
    UrlCatcher catcher;

    QString touch(const QString &name)
    {
        const QString path = QDir(dir->path()).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return path;
    }

private slots:
    // Sends file: URLs opened through QDesktopServices to the catcher instead of a file manager.
    // This applies to the whole process, so cleanupTestCase() takes it back.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The catcher is shared by all tests, so what the previous one opened has to be dropped
        // here.
        catcher.urls.clear();
    }

    // ---- the list -----------------------------------------------------------

    void rows()
    {
        const QString a = touch("a.mkv");
        const QString odd = touch("<i>odd & b.mkv");
        // Called only for the folder it creates on the way; the path of x.mkv itself is not used.
        touch("sub/x.mkv");
        const QString folder = QDir(dir->path()).filePath("sub");
        const QString gone = QDir(dir->path()).filePath("gone.mkv");
        // Six entries, of which four get a row: the missing file and the empty path drop out,
        // while the second a and the folder stay, in the order given.
        const QStringList caller{a, gone, odd, a, folder, QString()};
        RecentDialog dialog(nullptr, caller, translator("en"), nullptr, QStringLiteral("dark"));
        // Missing paths are found by the worker, so the list can be compared with the expected
        // four rows only after it has answered.
        QVERIFY(looked(dialog));

        // Gone and empty paths get no row; duplicates and folders do.
        const QStringList expected{a, odd, a, folder};
        QCOMPARE(paths_shown(dialog.list_widget), expected);
        QCOMPARE(dialog.recent_files(), expected);
        QCOMPARE(caller.size(), 6);
        QCOMPARE(dialog.list_widget->currentRow(), 0);
        // Nothing has been chosen yet, so selected_path() answers with the current row, which is
        // the first.
        QCOMPARE(dialog.selected_path(), std::optional<QString>(a));

        for (int i = 0; i < expected.size(); ++i) {
            QListWidgetItem *item = dialog.list_widget->item(i);
            // The row widget shows the path. A text on the item as well would be drawn by the list
            // underneath it.
            QVERIFY(item->text().isEmpty());
            QCOMPARE(item->sizeHint(), QSize(0, 36));
            RecentRowWidget *row = row_at(dialog.list_widget, i);
            QVERIFY(row);
            QCOMPARE(row->item(), item);
            QCOMPARE(row->path(), expected[i]);
            auto *label = row->findChild<QLabel *>(QStringLiteral("recentPathLabel"));
            QVERIFY(label);
            // Plain text: a file name can look like markup.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), expected[i]);
            // A label whose text can be selected takes the mouse for itself, so a row has to watch
            // its label's events to notice clicks there; row_binding() checks that part.
            QCOMPARE(label->textInteractionFlags(), Qt::TextInteractionFlags(Qt::TextSelectableByMouse));
            // The order is fixed, launch first and open folder second, and other tests reach the
            // buttons by these positions.
            const QList<QWidget *> buttons = row->action_buttons();
            QCOMPARE(buttons.size(), 2);
            const QStringList tips{"Launch", "Open folder"};
            for (int k = 0; k < 2; ++k) {
                auto *button = qobject_cast<QToolButton *>(buttons[k]);
                QVERIFY(button);
                QCOMPARE(button->objectName(), QStringLiteral("recentActionButton"));
                QCOMPARE(button->iconSize(), QSize(18, 18));
                QCOMPARE(button->toolTip(), tips[k]);
                // The buttons start hidden and appear while the pointer is over the row.
                QVERIFY(button->isHidden());
            }
        }

        // Changing the returned copy changes nothing inside.
        QStringList copy = dialog.recent_files();
        copy.clear();
        QCOMPARE(dialog.recent_files(), expected);
    }

    // The one path given does not exist, so the dialog ends up without rows after the look.
    // open_selected() then has nothing to choose and leaves it open, but "Clear all" still runs
    // its callback even though there is nothing to clear.
    void empty_list()
    {
        int calls = 0;
        RecentDialog dialog(nullptr, {QDir(dir->path()).filePath("gone.mkv")}, translator("en"), [&calls] { ++calls; });
        QVERIFY(looked(dialog));
        QCOMPARE(dialog.list_widget->count(), 0);
        QCOMPARE(dialog.list_widget->currentRow(), -1);
        QVERIFY(!dialog.selected_path().has_value());
        QVERIFY(dialog.recent_files().isEmpty());
        show_dialog(dialog);
        dialog.open_selected();
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(button_with_text(&dialog, "Clear all"), Qt::LeftButton);
        QCOMPARE(calls, 1);
    }

    void widget_contract_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }
    // The expected texts come from the same translator the dialog gets, so the test holds in both
    // languages and fails only when a widget uses a different key or a fixed text.
    void widget_contract()
    {
        QFETCH(QString, language);
        const Translator t = translator(language);
        RecentDialog dialog(nullptr, {}, t, nullptr, QStringLiteral("light"));
        QCOMPARE(dialog.windowTitle(), t("recent_title"));
        QCOMPARE(dialog.minimumWidth(), 420);
        QCOMPARE(dialog.property("glass_theme").toString(), QStringLiteral("light"));
        QCOMPARE(dialog.list_widget->minimumHeight(), 180);
        QVERIFY(dialog.list_widget->uniformItemSizes());
        QCOMPARE(dialog.list_widget->spacing(), 4);
        // The title twice: in the frame's title bar and in the header.
        int titles = 0;
        // Adds a bool for each label, which counts those that carry the title.
        for (QLabel *label : dialog.findChildren<QLabel *>())
            titles += label->text() == t("recent_title");
        QCOMPARE(titles, 2);
        QPushButton *clear = button_with_text(&dialog, t("clear_all"));
        QPushButton *cancel = button_with_text(&dialog, t("cancel"));
        QVERIFY(clear && cancel);
        for (QPushButton *button : {clear, cancel}) {
            QCOMPARE(button->objectName(), QStringLiteral("dialogActionButton"));
            QCOMPARE(button->iconSize(), QSize(20, 20));
        }
        show_dialog(dialog);
        // Positions mean something only after the layout has run, hence the show before it. "Clear
        // all" has to end before "Cancel" begins, and the list has to start above both.
        QVERIFY(clear->geometry().right() < cancel->x());
        QVERIFY(dialog.list_widget->y() < clear->y());
    }

    // Only the exact words "Open" and "Открыть" are exchanged. A text that differs in case or has
    // something added, or the bare key, comes back unchanged, so a new wording in a translation is
    // shown as it stands.
    void launch_text_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("launch");
        QTest::newRow("en") << QStringLiteral("Open") << QStringLiteral("Launch");
        QTest::newRow("ru") << QStringLiteral("Открыть") << QStringLiteral("Запустить");
        QTest::newRow("key itself") << QStringLiteral("open_selected") << QStringLiteral("open_selected");
        QTest::newRow("other case") << QStringLiteral("open") << QStringLiteral("open");
        QTest::newRow("added text") << QStringLiteral("Open…") << QStringLiteral("Open…");
    }
    void launch_text()
    {
        QFETCH(QString, open);
        QFETCH(QString, launch);
        QCOMPARE(RecentDialog::launch_text(open), launch);
    }

    // Checks the exchange of launch_text() where the user sees it: the first tool tip reads
    // "Запустить" and not "Открыть".
    void russian_tool_tips()
    {
        const QString a = touch("a.mkv");
        RecentDialog dialog(nullptr, {a}, translator("ru"), nullptr);
        const QList<QWidget *> buttons = row_at(dialog.list_widget, 0)->action_buttons();
        QCOMPARE(buttons[0]->toolTip(), QStringLiteral("Запустить"));
        QCOMPARE(buttons[1]->toolTip(), QStringLiteral("Открыть папку"));
    }

    // ---- choosing and ending ------------------------------------------------

    // Every way of choosing accepts with that row's path, whichever row was
    // current before.
    void choosing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("launch button") << QStringLiteral("launch");
        QTest::newRow("double-click on the row") << QStringLiteral("row");
        QTest::newRow("double-click on the path") << QStringLiteral("label");
        QTest::newRow("right-button double-click") << QStringLiteral("right");
    }
    // Row 0 is current when the dialog opens and everything is done to row 1. Getting b back
    // therefore shows that the row acted on is chosen, not the one that was current.
    void choosing()
    {
        QFETCH(QString, how);
        const QString a = touch("a.mkv");
        const QString b = touch("b.mkv");
        RecentDialog dialog(nullptr, {a, b}, translator("en"), nullptr);
        show_dialog(dialog);
        RecentRowWidget *row = row_at(dialog.list_widget, 1);
        auto *label = row->findChild<QLabel *>(QStringLiteral("recentPathLabel"));
        if (how == QLatin1String("launch")) {
            // The launch button is hidden until the pointer is over the row, so the row is entered
            // first.
            enter(row);
            QTest::mouseClick(row->action_buttons().at(0), Qt::LeftButton);
        } else if (how == QLatin1String("row")) {
            QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(2, row->height() / 2));
        } else if (how == QLatin1String("label")) {
            // This double-click is sent to the label, so it counts only if the row picks it up
            // from there.
            QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(3, label->height() / 2));
        } else {
            // The row does not ask which button was used: a right-button double-click chooses as
            // well.
            QTest::mouseDClick(row, Qt::RightButton, {}, QPoint(2, row->height() / 2));
        }
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selected_path(), std::optional<QString>(b));
    }

    void open_selected_and_path()
    {
        const QString a = touch("a.mkv");
        RecentDialog dialog(nullptr, {a}, translator("en"), nullptr);
        show_dialog(dialog);
        // An empty path is ignored, so the dialog is still open for the choice that follows.
        dialog.open_path(QString());
        QVERIFY(dialog.isVisible());
        dialog.open_selected();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selected_path(), std::optional<QString>(a));

        // A chosen path is handed back as given, existing or not.
        RecentDialog other(nullptr, {a}, translator("en"), nullptr);
        // This dialog was never shown and the path is not in its list; accepting still records
        // both the result and the path.
        other.open_path(QStringLiteral("/nowhere/x.mkv"));
        QCOMPARE(other.result(), int(QDialog::Accepted));
        QCOMPARE(other.selected_path(), std::optional<QString>(QStringLiteral("/nowhere/x.mkv")));
    }

    void endings_data()
    {
        QTest::addColumn<int>("how");  // 0 Cancel, 1 title bar close, 2 Escape
        QTest::newRow("cancel") << 0;
        QTest::newRow("title bar close") << 1;
        QTest::newRow("escape") << 2;
    }
    // The second row is made current before the dialog ends, so the path handed back can be told
    // from the default first row. After a rejection selected_path() still has a value, b here, so
    // a caller has to look at result() before using it.
    void endings()
    {
        QFETCH(int, how);
        const QString a = touch("a.mkv");
        const QString b = touch("b.mkv");
        RecentDialog dialog(nullptr, {a, b}, translator("en"), nullptr);
        show_dialog(dialog);
        dialog.list_widget->setCurrentRow(1);
        if (how == 0)
            QTest::mouseClick(button_with_text(&dialog, "Cancel"), Qt::LeftButton);
        else if (how == 1)
            QTest::mouseClick(dialog.findChild<GlassTitleBar *>()->close_button(), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Nothing was chosen: the current row answers, as it does while open.
        QCOMPARE(dialog.selected_path(), std::optional<QString>(b));
        QCOMPARE(dialog.recent_files(), (QStringList{a, b}));
    }

    // The same path is listed twice, and one click must empty both rows yet run the callback once.
    // The dialog stays open, and with no current row left selected_path() is empty and
    // open_selected() does nothing.
    void clear_all()
    {
        const QString a = touch("a.mkv");
        int calls = 0;
        RecentDialog dialog(nullptr, {a, a}, translator("en"), [&calls] { ++calls; });
        show_dialog(dialog);
        QTest::mouseClick(button_with_text(&dialog, "Clear all"), Qt::LeftButton);
        QCOMPARE(calls, 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.list_widget->count(), 0);
        QVERIFY(dialog.recent_files().isEmpty());
        QVERIFY(!dialog.selected_path().has_value());
        dialog.open_selected();
        QVERIFY(dialog.isVisible());
    }

    void open_folder()
    {
        const QString a = touch("one/a.mkv");
        const QString b = touch("two/b.mkv");
        RecentDialog dialog(nullptr, {a, b}, translator("en"), nullptr);
        show_dialog(dialog);
        RecentRowWidget *row = row_at(dialog.list_widget, 1);
        enter(row);
        // Row 0 is current while the folder button of row 1 is clicked. The button has to use its
        // own row's path, so "two" is opened, and the current row stays on a.
        QTest::mouseClick(row->action_buttons().at(1), Qt::LeftButton);
        QVERIFY(looked(dialog));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QDir(dir->path()).filePath("two"))});
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.selected_path(), std::optional<QString>(a));

        catcher.urls.clear();
        // Without a button the current row decides. That is still a, so this time the folder is
        // "one".
        dialog.open_folder_selected();
        QVERIFY(looked(dialog));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QDir(dir->path()).filePath("one"))});
        catcher.urls.clear();
        // The row is still listed but its folder is gone, so opening it must do nothing; the empty
        // path is just as silent. The wait makes sure a late answer would be seen before the
        // catcher is checked.
        QVERIFY(QDir(dir->path() + "/one").removeRecursively());
        dialog.open_folder_selected();
        dialog.open_folder_path(QString());
        QVERIFY(looked(dialog));
        QVERIFY(catcher.urls.isEmpty());
    }

    // ---- the row on its own -------------------------------------------------

    void row_hover()
    {
        // Uses a row with no list and no binding, since showing and hiding the buttons depends on
        // neither.
        RecentRowWidget row;
        QVERIFY(row.testAttribute(Qt::WA_Hover));
        // These two exist before row.show() and so appear together with it. That they are hidden
        // later is the work of set_action_buttons().
        auto *first = new QToolButton(&row);
        auto *second = new QToolButton(&row);
        row.show();
        enter(&row);  // no buttons yet: nothing to show
        row.set_action_buttons({first, second});
        QVERIFY(first->isHidden() && second->isHidden());
        enter(&row);
        QVERIFY(first->isVisible() && second->isVisible());
        leave(&row);
        QVERIFY(first->isHidden() && second->isHidden());

        // New buttons while the pointer is over the row stay hidden until
        // it leaves and enters again; the old ones are not touched again.
        enter(&row);
        // The row is already visible, and Qt does not show a child added to a visible parent until
        // it is told to. Entering the row again is what brings this button up.
        auto *third = new QToolButton(&row);
        row.set_action_buttons({third});
        QVERIFY(third->isHidden());
        leave(&row);
        QVERIFY(first->isVisible());
        enter(&row);
        QVERIFY(third->isVisible());
        // The row still has this button in its set when it is deleted, so the following leave
        // would reach for freed memory if the row did not notice that the button had gone.
        delete third;
        leave(&row);  // a button gone meanwhile is skipped
    }

    void row_binding_data()
    {
        QTest::addColumn<bool>("bind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("callback");
        QTest::addColumn<bool>("selects");
        QTest::addColumn<int>("activations");
        // Selecting and activating have different needs. A bound row selects its item on a press
        // even with an empty path or no callback; activating takes a binding, a path and a
        // callback together.
        QTest::newRow("never bound") << false << QStringLiteral("/v/a.mkv") << true << false << 0;
        QTest::newRow("bound") << true << QStringLiteral("/v/a.mkv") << true << true << 1;
        QTest::newRow("empty path") << true << QString() << true << true << 0;
        QTest::newRow("no callback") << true << QStringLiteral("/v/a.mkv") << false << true << 0;
    }
    void row_binding()
    {
        QFETCH(bool, bind);
        QFETCH(QString, path);
        QFETCH(bool, callback);
        QFETCH(bool, selects);
        QFETCH(int, activations);
        QListWidget list;
        list.addItem(QStringLiteral("first"));
        auto *item = new QListWidgetItem(QStringLiteral("second"), &list);
        // Starts from the other row, so that the bound item becomes current only if the row widget
        // made it so. This is set back before each step for the same reason.
        list.setCurrentRow(0);
        // On its own, so that only the row (not the list under it) selects.
        auto row_owner = std::make_unique<RecentRowWidget>();
        RecentRowWidget *row = row_owner.get();
        auto *label = new QLabel(QStringLiteral("text"), row);
        QStringList activated;
        if (bind) {
            // Stays an empty function when the data row asks for no callback, and the row has to
            // check for that before it calls.
            RecentRowWidget::Activate activate;
            if (callback)
                activate = [&activated](const QString &p) { activated << p; };
            row->bind_item(&list, item, path, activate, label);
        }
        row->show();
        QVERIFY(QTest::qWaitForWindowExposed(row));

        // The middle button shows that a press with a button other than the left one selects too.
        QTest::mousePress(row, Qt::MiddleButton, {}, QPoint(2, 2));
        QCOMPARE(list.currentItem() == item, selects);
        list.setCurrentRow(0);
        QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(list.currentItem() == item, selects);
        // One double-click gives one activation, although mouseDClick() also sends ordinary
        // presses; those only select.
        QCOMPARE(activated.size(), activations);

        // On the label: a press selects and still reaches the label; a
        // double-click of an activatable row is taken from it.
        list.setCurrentRow(0);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), label->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // The filter is called directly, so its return value can be checked: false lets the event
        // go on to the label, which needs the press for selecting text. The cast to QObject
        // reaches eventFilter() through the base class, where it is public.
        QVERIFY(!static_cast<QObject *>(row)->eventFilter(label, &press));
        QCOMPARE(list.currentItem() == item, selects);
        list.setCurrentRow(0);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), label->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        // True keeps the double-click from the label, so it does not also select a word there.
        // Where nothing can be activated, the label gets the event as usual.
        QCOMPARE(static_cast<QObject *>(row)->eventFilter(label, &dbl), activations > 0);
        QCOMPARE(list.currentItem() == item, selects);
        // One activation came from the row and one from the label, so the bound case counts 2 and
        // the others 0.
        QCOMPARE(activated.size(), activations * 2);
        for (const QString &p : activated)
            QCOMPARE(p, path);
    }

    // A second binding replaces everything: a label bound earlier is only
    // passed through, and binding without a label leaves none.
    void row_rebinding()
    {
        // Both callbacks write to the same list and the two paths differ, so the one entry at the
        // end tells that the new path was used and the old binding is no longer called.
        QListWidget list;
        auto *item = new QListWidgetItem(QStringLiteral("only"), &list);
        RecentRowWidget row;
        QLabel old_label(QStringLiteral("old"));
        QStringList activated;
        row.bind_item(&list, item, QStringLiteral("/v/old.mkv"), [&](const QString &p) { activated << p; }, &old_label);
        row.bind_item(&list, item, QStringLiteral("/v/new.mkv"), [&](const QString &p) { activated << p; });
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
        // The old label is no longer the row's own, so the filter must neither take its event nor
        // activate anything.
        QVERIFY(!static_cast<QObject *>(&row)->eventFilter(&old_label, &dbl));
        QVERIFY(activated.isEmpty());
        QTest::mouseDClick(&row, Qt::LeftButton);
        QCOMPARE(activated, QStringList{"/v/new.mkv"});
    }

    // Clearing the list deletes its items while their row widgets may still
    // get events: a row must not reach for its deleted item.
    void row_outlives_its_item()
    {
        // The item belongs to the list and the row merely refers to it, so the row has to find out
        // by itself when the item or the whole list has been deleted. item() then gives nullptr.
        QListWidget list;
        auto *item = new QListWidgetItem(QStringLiteral("only"), &list);
        RecentRowWidget row;  // not placed on the list, so the clear leaves it
        QLabel label(QStringLiteral("path"), &row);
        int activations = 0;
        row.bind_item(&list, item, QStringLiteral("/v/a.mkv"), [&](const QString &) { ++activations; }, &label);
        QCOMPARE(row.item(), item);
        list.clear();
        QCOMPARE(row.item(), nullptr);
        // A new item may land at the address of the deleted one, so a remembered raw pointer could
        // seem valid again. With no row current beforehand, currentRow() staying at -1 shows that
        // the press did not select the newcomer.
        list.addItem(QStringLiteral("newcomer"));
        list.setCurrentRow(-1);
        QTest::mousePress(&row, Qt::LeftButton);
        QTest::mouseDClick(&row, Qt::LeftButton);
        QCOMPARE(list.currentRow(), -1);
        // The path is held by the row itself, so a double-click still activates once although the
        // item is gone; the press before it does not count.
        QCOMPARE(activations, 1);  // the path still activates

        // And a row whose list is gone.
        auto *other = new QListWidget();
        auto *other_item = new QListWidgetItem(QStringLiteral("x"), other);
        row.bind_item(other, other_item, QStringLiteral("/v/b.mkv"), nullptr);
        // Deleting the list deletes its items as well, so both things the row refers to vanish at
        // once.
        delete other;
        QCOMPARE(row.item(), nullptr);
        // No comparison follows: the test passes if the press gets through without touching the
        // deleted list.
        QTest::mousePress(&row, Qt::LeftButton);
    }
};

// The moc output has to follow the class, because the Q_OBJECT class is declared here and not in a
// header.
LUMORA_TEST_MAIN(RecentDialogTest)
#include "tst_recent_dialog.moc"
