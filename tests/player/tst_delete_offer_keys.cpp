// The delete offer under the player's keys. It opens by itself as a file
// ends, while a hand may still be on the keys that seek, change the volume
// or pause: none of them may bring Delete or the folder box under the next
// Space or Return, and the offer coming back with the window (Hide, then
// Show from the notification area) has its focus on Keep again. Only a
// deliberate move to Delete, then Space or Return, deletes the file.
#include "common/window_fixture.h"

#include "ui/dialogs/delete_after_view.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

using lumora_test::clip;
constexpr int kWait = lumora_test::kLoadWait;

// A key the user gives the offer, by the name a row uses.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
Key key_named(const QString &name)
{
    static const QHash<QString, Key> keys{
        {QStringLiteral("Left"), {Qt::Key_Left, Qt::NoModifier}},
        {QStringLiteral("Right"), {Qt::Key_Right, Qt::NoModifier}},
        {QStringLiteral("Up"), {Qt::Key_Up, Qt::NoModifier}},
        {QStringLiteral("Down"), {Qt::Key_Down, Qt::NoModifier}},
        {QStringLiteral("Ctrl+Left"), {Qt::Key_Left, Qt::ControlModifier}},
        {QStringLiteral("Tab"), {Qt::Key_Tab, Qt::NoModifier}},
        {QStringLiteral("Shift+Tab"), {Qt::Key_Backtab, Qt::ShiftModifier}},
    };
    return keys.value(name, {Qt::Key_unknown, Qt::NoModifier});
}

// The keyboard comes to `dialog`, as a window manager gives it to a dialog
// that shows (the offscreen platform may hand it back to the window late);
// true once it has it.
bool give_keyboard(QWidget *dialog)
{
    dialog->activateWindow();
    return QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }, 5000);
}

// The text of the button with the focus in `dialog`.
QString focused_button(QWidget *dialog)
{
    auto *button = dialog ? qobject_cast<QAbstractButton *>(dialog->focusWidget()) : nullptr;
    return button ? button->text() : QStringLiteral("(no button)");
}

} // namespace

class DeleteOfferKeysTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    // Chooses Hide or Show in the notification area's menu, as the menu is
    // when it opens.
    void choose_visibility_entry()
    {
        QMenu *menu = w->tray_menu;
        emit menu->aboutToShow();
        menu->findChild<QAction *>(QStringLiteral("trayVisibilityAction"))->trigger();
    }

    // Hides the window, and the offer with it, to the notification area and
    // shows it again from there; true once the offer is back with the
    // keyboard.
    bool hide_and_show(QPointer<QWidget> offer)
    {
        choose_visibility_entry();
        if (w->isVisible() || !offer || offer->isVisible() || !lumora_test::run_queued())
            return false;
        choose_visibility_entry();
        return QTest::qWaitFor([offer] { return !offer || offer->isVisible(); }, 5000) && offer
               && give_keyboard(offer);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_b.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(900, 600)));
        w->prompt_delete_after_view = true;
        // Offscreen there is no notification area: the window gets an icon
        // of its own, and its menu is the one a notification area shows.
        w->tray_icon = new QSystemTrayIcon(w.get());
        w->update_tray_menu();
    }

    void cleanup() { close_all(); }

    void only_a_deliberate_choice_deletes_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deleted");
        const auto row = [](const QStringList &steps, bool deleted) {
            const QByteArray name = steps.join(QLatin1Char(' ')).toUtf8();
            QTest::addRow("%s, Space", name.constData()) << steps << int(Qt::Key_Space) << deleted;
            QTest::addRow("%s, Return", name.constData()) << steps << int(Qt::Key_Return) << deleted;
        };
        // The player's own keys: seek back and on, volume up and down, the
        // previous file.
        for (const char *arrow : {"Left", "Right", "Up", "Down", "Ctrl+Left"})
            row({QString::fromLatin1(arrow)}, false);
        // A deliberate move to Delete: back from Keep, or on past the box.
        row({"Shift+Tab"}, true);
        row({"Tab", "Tab"}, true);
        // The offer goes with the window and comes back, the focus having
        // been on Keep, on the folder box or on Delete.
        row({"Hide and Show"}, false);
        row({"Tab", "Hide and Show"}, false);
        row({"Shift+Tab", "Hide and Show"}, false);
    }
    // Each row's keys go to the offer through its platform window, then
    // Space or Return: the focus is on the button the row expects before
    // that last key, the last key answers the offer, the folder box is never
    // ticked, and the file is deleted only where the row says so (its folder
    // always stays).
    void only_a_deliberate_choice_deletes()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        QVERIFY(QDir(dir->path()).mkpath("show"));
        const QString one = put("clip_b.mp4", "show/1.mp4");
        const QString notes = write_file("show/notes.txt", "kept");
        QVERIFY(!notes.isEmpty());

        bool offered = false;
        QStringList done;  // each step taken, with the button focused after it
        bool answered = false;
        bool ticked = false;
        modal_watch.start([&](QWidget *modal) {
            QPointer<QWidget> offer = qobject_cast<DeleteAfterViewDialog *>(modal);
            if (!offer || !lumora_test::first_look(offer, "answered"))
                return;
            offered = true;
            const auto take_steps = [&] {
                if (!give_keyboard(offer))
                    return false;
                for (const QString &step : steps) {
                    if (step == QLatin1String("Hide and Show")) {
                        if (!hide_and_show(offer))
                            return false;
                    } else {
                        const Key key = key_named(step);
                        QTest::keyClick(offer->windowHandle(), key.key, key.modifiers);
                    }
                    done << step + QLatin1String(": ") + focused_button(offer);
                }
                QTest::keyClick(offer->windowHandle(), Qt::Key(answer));
                answered = !offer || !offer->isVisible();
                return true;
            };
            if (!take_steps())
                done << QStringLiteral("(the offer lost the keyboard)");
            if (!offer)
                return;
            ticked = static_cast<DeleteAfterViewDialog *>(offer.data())->delete_parent_checkbox->isChecked();
            if (answered)
                return;
            // Still open: it goes unanswered, and the file stays.
            if (!w->isVisible())
                choose_visibility_entry();
            static_cast<QDialog *>(offer.data())->reject();
        });
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(offered && !QApplication::activeModalWidget(), kWait);
        const QByteArray seen = done.join(QStringLiteral(", ")).toUtf8();
        QVERIFY2(done.size() == steps.size(), seen.constData());
        const QString expected = w->t(deleted ? QStringLiteral("delete_file") : QStringLiteral("keep_file"));
        QVERIFY2(done.last().endsWith(QLatin1String(": ") + expected), seen.constData());
        QVERIFY2(answered, seen.constData());
        QVERIFY2(!ticked, seen.constData());
        // The deletion's checks and the removal run off the window's thread.
        QVERIFY(lumora_test::wait_deletions_answered(w.get()));
        QCOMPARE(QFileInfo::exists(one), !deleted);
        QVERIFY(QFileInfo::exists(notes));
    }
};

LUMORA_TEST_MAIN(DeleteOfferKeysTest)
#include "tst_delete_offer_keys.moc"
