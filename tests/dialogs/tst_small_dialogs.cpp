// The instance-choice, delete-after-view and about dialogs: their texts in
// both languages, their look, and the answer each way of closing leaves.
#include "common/own_screen.h"
#include "common/rerun_case.h"
#include "common/test_env.h"
#include "core/shown_name.h"
#include "core/translations.h"
#include "core/version.h"
#include "ui/dialogs/about.h"
#include "ui/dialogs/base.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/dialogs/instance.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

// Set in the process a row runs in, on a screen of its own.
constexpr char kOnOwnScreen[] = "LUMORA_TEST_ON_OWN_SCREEN";

// Turns a language code into the callable that the dialogs take and that the tests then use to
// work out the texts they expect, so both sides read the same translations.
Translator translator(const QString &language)
{
    return make_translator(get_translator(language));
}

// Searches the dialog's whole widget tree and returns the first button whose text is exactly the
// given one, or null when there is none. Tests pass the translated text, so a button that shows
// another wording counts as missing.
QPushButton *button_with_text(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// A dialog presses its default button on Enter, so this tells which answer a plain Enter gives. It
// returns null when no button is marked as default.
QPushButton *default_button(QWidget *dialog)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->isDefault())
            return button;
    return nullptr;
}

// The labels of the dialog's own content, top to bottom (not the title).
QList<QLabel *> content_labels(QWidget *dialog)
{
    QList<QLabel *> labels;
    // Labels are told apart by object name and by parent: the title label is skipped by its own
    // name, and so is a label that sits directly in the dialog's frame. A new label placed in
    // either spot would not be counted by the tests.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->objectName() != QLatin1String("glassTitleLabel") && label->parentWidget()->objectName() != QLatin1String("glassDialogFrame"))
            labels << label;
    // The vertical position is relative to the parent and means something only after a layout
    // pass. Tests that index several labels therefore show the dialog or activate its layout
    // before calling this; one that calls it earlier must not depend on the order.
    std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
    return labels;
}

QVBoxLayout *content_layout(QWidget *dialog)
{
    // The title bar sits in the same widget as the content, so its parent's layout is the one
    // wanted. The cast gives null if that layout is not a vertical box.
    return qobject_cast<QVBoxLayout *>(dialog->findChild<GlassTitleBar *>()->parentWidget()->layout());
}

void show_dialog(QDialog &dialog)
{
    // Unlike exec(), open() returns at once, so the test keeps control and can click and type
    // itself. Waiting for exposure makes sure the layout has run and the window can take input
    // before positions are read.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
}

// How a dialog is ended in a test.
enum class Ending { Button, TitleClose, Escape };

// Ends the dialog through real input events instead of calling accept() or reject(), so the wiring
// of the buttons and keys is tested too. The button is used for Ending::Button alone; callers pass
// null for the other two endings.
void end_with(QDialog &dialog, Ending ending, QPushButton *button)
{
    switch (ending) {
    case Ending::Button:
        QTest::mouseClick(button, Qt::LeftButton);
        break;
    case Ending::TitleClose:
        QTest::mouseClick(dialog.findChild<GlassTitleBar *>()->close_button(), Qt::LeftButton);
        break;
    case Ending::Escape:
        // The key is sent to the dialog itself and not to the focused child, so it tests the
        // dialog's own Escape handling.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        break;
    }
}

} // namespace

// Lets Ending travel in a QVariant, which is how the data tables pass values to QFETCH. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace above.
Q_DECLARE_METATYPE(Ending)

class SmallDialogsTest : public QObject {
    Q_OBJECT

private:
    // The X's are replaced by random characters, which gives each process a folder of its own,
    // removed with the test object. Every row in the process shares it, so a folder made by one
    // test is still there for the next.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/lumora-dialogs-XXXXXX")};
    // Read when the test object is built, before a row can change the current directory.
    QString original_cwd = QDir::currentPath();

private slots:
    // Qt Test runs this after each row, failed ones included. Without it, a row of
    // delete_folder_box that moves to another folder would change what a relative path means in
    // later rows.
    void cleanup() { QDir::setCurrent(original_cwd); }

    // ---- instance choice ------------------------------------------------

    void instance_texts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("remember");
        QTest::newRow("en") << QStringLiteral("en") << false;
        QTest::newRow("ru, remembered") << QStringLiteral("ru") << true;
    }
    void instance_texts()
    {
        QFETCH(QString, language);
        QFETCH(bool, remember);
        const Translator t = translator(language);
        InstanceChoiceDialog dialog(nullptr, t, remember, QStringLiteral("dark"));
        QCOMPARE(dialog.windowTitle(), t(QStringLiteral("instance_title")));
        QCOMPARE(dialog.findChild<GlassTitleBar *>()->title_label()->text(), t(QStringLiteral("instance_title")));
        QCOMPARE(dialog.minimumWidth(), 360);
        // The comparisons above would pass even if a missing text came back as its own key on both
        // sides. This one fails in that case, because the key starts with "instance".
        QVERIFY(!t(QStringLiteral("instance_text")).startsWith(QLatin1String("instance")));

        const QList<QLabel *> labels = content_labels(&dialog);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0]->text(), t(QStringLiteral("instance_text")));
        QVERIFY(labels[0]->wordWrap());

        QPushButton *open = button_with_text(&dialog, t(QStringLiteral("instance_open")));
        QPushButton *fresh = button_with_text(&dialog, t(QStringLiteral("instance_new")));
        QPushButton *cancel = button_with_text(&dialog, t(QStringLiteral("cancel")));
        QVERIFY(open && fresh && cancel);
        // Enter has to open in the running copy, so "open" must be the default;
        // instance_enter_opens checks the same through a key press.
        QCOMPARE(default_button(&dialog), open);
        QVERIFY(open->icon().isNull() && open->objectName().isEmpty());
        QCOMPARE(dialog.remember_checkbox->text(), t(QStringLiteral("instance_remember")));
        QCOMPARE(dialog.remember_checkbox->isChecked(), remember);
        QCOMPARE(dialog.remember_choice(), remember);
        // Before an answer is given the choice is null, not merely empty. A caller can tell "no
        // answer" from a real one, and instance_endings expects the same null after a cancel.
        QVERIFY(dialog.choice().isNull());

        // Open, New, then Cancel at the right; the box below the buttons.
        show_dialog(dialog);
        QVERIFY(open->x() < fresh->x());
        // Comparing the right edge of one button with the left edge of the next also rules out an
        // overlap, which comparing the two left edges would not.
        QVERIFY(fresh->geometry().right() < cancel->x());
        QVERIFY(dialog.remember_checkbox->y() > open->geometry().bottom());
        QVERIFY(labels[0]->y() < open->y());
    }

    void instance_endings_data()
    {
        QTest::addColumn<QString>("button");  // key of the button, or empty
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("result");
        // A data column accepts only its exact type, and result() returns an int, so the enum
        // values are turned into ints before they go into the rows.
        const int accepted = QDialog::Accepted, rejected = QDialog::Rejected;
        // Five endings with the box left alone and five with it ticked give ten rows. In this
        // table "remember" says whether the test ticks the box; the dialog itself always starts
        // with it clear.
        for (bool remember : {false, true}) {
            const QString tag = remember ? QStringLiteral(", remembered") : QString();
            QTest::newRow(qPrintable("open" + tag)) << QStringLiteral("instance_open") << Ending::Button << remember << QStringLiteral("open") << accepted;
            QTest::newRow(qPrintable("new" + tag)) << QStringLiteral("instance_new") << Ending::Button << remember << QStringLiteral("new") << accepted;
            // The null QString is meant: each way of refusing must leave a null choice, and the
            // test checks that separately from the text.
            QTest::newRow(qPrintable("cancel" + tag)) << QStringLiteral("cancel") << Ending::Button << remember << QString() << rejected;
            QTest::newRow(qPrintable("title close" + tag)) << QString() << Ending::TitleClose << remember << QString() << rejected;
            QTest::newRow(qPrintable("escape" + tag)) << QString() << Ending::Escape << remember << QString() << rejected;
        }
    }
    void instance_endings()
    {
        QFETCH(QString, button);
        QFETCH(Ending, ending);
        QFETCH(bool, remember);
        QFETCH(QString, choice);
        QFETCH(int, result);
        const Translator t = translator(QStringLiteral("en"));
        InstanceChoiceDialog dialog(nullptr, t, false, QStringLiteral("light"));
        show_dialog(dialog);
        // The click is aimed 8 px from the left edge, at the box's indicator. The default target
        // is the middle of the widget, which can lie past the end of the text, where a check box
        // ignores clicks.
        if (remember)
            QTest::mouseClick(dialog.remember_checkbox, Qt::LeftButton, {}, QPoint(8, dialog.remember_checkbox->height() / 2));
        QCOMPARE(dialog.remember_checkbox->isChecked(), remember);
        // Rows without a button have an empty key and pass null, so no text is looked up for them.
        end_with(dialog, ending, button.isEmpty() ? nullptr : button_with_text(&dialog, t(button)));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
        QCOMPARE(dialog.choice(), choice);
        // QString's == treats null and empty as equal, so the comparison above would accept an
        // empty string. This line checks that a refusal really gives null.
        QCOMPARE(dialog.choice().isNull(), choice.isNull());
        // The box is reported as it is, whatever the ending.
        QCOMPARE(dialog.remember_choice(), remember);
    }

    // Start-up runs the dialog with exec() and reads it afterwards.
    void instance_exec_then_read()
    {
        const Translator t = translator(QStringLiteral("en"));
        InstanceChoiceDialog dialog(nullptr, t, true, QStringLiteral("system"));
        // exec() blocks, so the answer has to be queued first; the timer fires once the dialog's
        // own event loop is running. The box starts ticked and is cleared here, so the last check
        // shows that the state at closing is reported and not the one passed in.
        QTimer::singleShot(0, &dialog, [&dialog, t] {
            dialog.remember_checkbox->setChecked(false);
            button_with_text(&dialog, t(QStringLiteral("instance_new")))->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.choice(), QStringLiteral("new"));
        QVERIFY(!dialog.remember_choice());
    }

    // The question is asked by a start with no window of its own, while
    // the running copy's window may stay on top: the question stays on top
    // as well, and comes to the front as it opens.
    void instance_stays_on_top()
    {
        InstanceChoiceDialog dialog(nullptr, translator(QStringLiteral("en")), false, QStringLiteral("dark"));
        QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        show_dialog(dialog);
        // The first checks read what the widget asks for, this one what its native window was
        // given. The window handle exists only once the dialog has been shown.
        QVERIFY(dialog.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        // Activation arrives as a later event, so the check is repeated until it holds or times
        // out.
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        dialog.reject();
    }

    // The question's buttons show their whole texts on a small screen, in
    // one row where the screen has room for it, else one under another.
    // Each row runs again in a process of its own, on a screen of its size.
    void instance_buttons_fit_the_screen_data()
    {
        // Screen sizes are in physical pixels, and the scale is a string because it goes into an
        // environment variable. At scale 2, 1024x600 leaves 512x300 to lay out in, enough for one
        // row; the upright 800x1280 leaves a width of 400, where the Russian buttons must stack.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<bool>("one_row");
        QTest::newRow("ru, 1024x600 at 2") << QStringLiteral("ru") << QSize(1024, 600) << "2" << true;
        QTest::newRow("en, 1024x600 at 2") << QStringLiteral("en") << QSize(1024, 600) << "2" << true;
        QTest::newRow("ru, 1366x768 at 1.5") << QStringLiteral("ru") << QSize(1366, 768) << "1.5" << true;
        QTest::newRow("ru, 800x1280 at 2, upright") << QStringLiteral("ru") << QSize(800, 1280) << "2" << false;
    }
    void instance_buttons_fit_the_screen()
    {
        QFETCH(QString, language);
        QFETCH(QSize, screen);
        QFETCH(QString, scale);
        QFETCH(bool, one_row);
        // The first pass has no marker set: it describes the screen, runs this same row in a child
        // process and takes over its result. The child finds the marker and goes on to the real
        // checks below. Without the marker the child would start another child in turn.
        if (!qEnvironmentVariableIsSet(kOnOwnScreen)) {
            const QString platform = lumora_test::offscreen_platform_with_screen(scratch.filePath(QStringLiteral("screen.json")), screen);
            QVERIFY(!platform.isEmpty());
            QProcessEnvironment env;
            // Qt reads the platform and the scale factor when the application object is created,
            // so they cannot be changed in the running process; hence the second one.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
            env.insert(QString::fromLatin1(kOnOwnScreen), QStringLiteral("1"));
            QVERIFY2(lumora_test::rerun_current_case(env, 60000), "the case failed on its own screen (its output is above)");
            return;
        }
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // Proves that the requested screen and scale took effect before anything is measured. For
        // 1366 at 1.5 the quotient is 910.67, so the expected width is 911.
        QCOMPARE(available.width(), qRound(screen.width() / scale.toDouble()));

        const Translator t = translator(language);
        InstanceChoiceDialog dialog(nullptr, t, false, QStringLiteral("dark"));
        show_dialog(dialog);
        QVERIFY2(available.contains(dialog.geometry()),
                 qPrintable(QStringLiteral("%1 %2x%3 on %4x%5").arg(dialog.x()).arg(dialog.width()).arg(dialog.height())
                                .arg(available.width()).arg(available.height())));
        QList<QPushButton *> buttons;
        // The order of the keys fixes what the indexes mean below: 0 is open, 1 is new, 2 is
        // cancel.
        for (const char *key : {"instance_open", "instance_new", "cancel"})
            buttons << button_with_text(&dialog, t(QString::fromLatin1(key)));
        for (QPushButton *button : buttons) {
            QVERIFY(button);
            // The text and the sheet's padding at either side (14 px).
            const int need = button->fontMetrics().horizontalAdvance(button->text()) + 2 * 14;
            // A text 90 px wide needs 90 + 28 = 118 px. A narrower button would show its text
            // clipped, even though the dialog as a whole fits the screen.
            QVERIFY2(button->width() >= need,
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(button->text()).arg(button->width()).arg(need)));
            // A button's own position is relative to its parent, so it is mapped to the dialog
            // first. This catches a button that is wide enough but runs over the dialog's edge.
            QVERIFY(QRect(QPoint(), dialog.size()).contains(QRect(button->mapTo(&dialog, QPoint()), button->size())));
        }
        const bool in_a_row = buttons[0]->y() == buttons[1]->y() && buttons[1]->y() == buttons[2]->y();
        QCOMPARE(in_a_row, one_row);
        dialog.reject();
    }

    void instance_enter_opens()
    {
        const Translator t = translator(QStringLiteral("en"));
        InstanceChoiceDialog dialog(nullptr, t, false, QStringLiteral("dark"));
        show_dialog(dialog);
        // A check box does not use Return itself, so the key passes on to the dialog, which
        // presses its default button. Having the focus on the box must not change what Enter
        // means.
        dialog.remember_checkbox->setFocus();
        QTest::keyClick(dialog.remember_checkbox, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.choice(), QStringLiteral("open"));
    }

    // ---- delete after view ----------------------------------------------

    void delete_texts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }
    void delete_texts()
    {
        QFETCH(QString, language);
        const Translator t = translator(language);
        const QString folder = scratch.filePath(QStringLiteral("Show"));
        // Only the folder is made. The file is never created, since the test needs nothing but the
        // texts drawn from its path.
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/episode 1.mkv");
        DeleteAfterViewDialog dialog(nullptr, path, t, QStringLiteral("dark"));

        QCOMPARE(dialog.windowTitle(), t(QStringLiteral("delete_after_view_title")));
        QCOMPARE(dialog.minimumWidth(), 420);
        show_dialog(dialog);
        const QList<QLabel *> labels = content_labels(&dialog);
        QCOMPARE(labels.size(), 3);
        QCOMPARE(labels[0]->text(), format_text(t(QStringLiteral("delete_after_view_text")), {{QStringLiteral("name"), QStringLiteral("episode 1.mkv")}}));
        // If a translation had lost its {name} placeholder, both sides of the comparison above
        // would still agree. These two checks make sure that the name is really put in and no
        // placeholder is left over.
        QVERIFY(labels[0]->text().contains(QLatin1String("episode 1.mkv")));
        QVERIFY(!labels[0]->text().contains(QLatin1String("{name}")));
        QCOMPARE(labels[1]->text(), path);
        QCOMPARE(labels[2]->text(), format_text(t(QStringLiteral("parent_folder_name")), {{QStringLiteral("name"), QStringLiteral("Show")}}));
        for (QLabel *label : {labels[1], labels[2]}) {
            QCOMPARE(label->objectName(), QStringLiteral("recentPathLabel"));
            // The whole flag value is compared, so the labels may be selected with the mouse and
            // do nothing else, such as follow links.
            QCOMPARE(label->textInteractionFlags(), Qt::TextInteractionFlags(Qt::TextSelectableByMouse));
            QVERIFY(label->wordWrap());
        }
        // By default a label guesses whether its text is rich text, and a file name with tags in
        // it would then be drawn as markup.
        for (QLabel *label : labels)
            QCOMPARE(label->textFormat(), Qt::PlainText);

        QCheckBox *box = dialog.delete_parent_checkbox;
        QCOMPARE(box->text(), t(QStringLiteral("delete_parent_folder")));
        QVERIFY(!box->isChecked());
        QVERIFY(box->isEnabled());
        // Question, path, box, folder name, then the buttons.
        QVERIFY(labels[1]->y() < box->y() && box->y() < labels[2]->y());

        QPushButton *remove = button_with_text(&dialog, t(QStringLiteral("delete_file")));
        QPushButton *keep = button_with_text(&dialog, t(QStringLiteral("keep_file")));
        QVERIFY(remove && keep);
        // Deleting cannot be the answer to a stray Enter, so the default is the button that keeps
        // the file.
        QCOMPARE(default_button(&dialog), keep);
        for (QPushButton *button : {remove, keep}) {
            QCOMPARE(button->objectName(), QStringLiteral("dialogActionButton"));
            QCOMPARE(button->iconSize(), QSize(20, 20));
            QVERIFY(button->y() > labels[2]->y());
        }
        QVERIFY(remove->geometry().right() < keep->x());
    }

    void delete_endings_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Ending>("ending");
        // Whether the test ticks the folder box. The three refusing rows all tick it and still
        // expect false for both answers: the box counts only together with the delete button.
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("should_delete");
        QTest::addColumn<bool>("delete_folder");
        QTest::addColumn<int>("result");
        const int accepted = QDialog::Accepted, rejected = QDialog::Rejected;
        QTest::newRow("delete") << QStringLiteral("delete_file") << Ending::Button << false << true << false << accepted;
        QTest::newRow("delete with folder") << QStringLiteral("delete_file") << Ending::Button << true << true << true << accepted;
        QTest::newRow("keep, box ticked") << QStringLiteral("keep_file") << Ending::Button << true << false << false << rejected;
        QTest::newRow("title close, box ticked") << QString() << Ending::TitleClose << true << false << false << rejected;
        QTest::newRow("escape, box ticked") << QString() << Ending::Escape << true << false << false << rejected;
    }
    void delete_endings()
    {
        QFETCH(QString, button);
        QFETCH(Ending, ending);
        QFETCH(bool, tick);
        QFETCH(bool, should_delete);
        QFETCH(bool, delete_folder);
        QFETCH(int, result);
        const Translator t = translator(QStringLiteral("en"));
        DeleteAfterViewDialog dialog(nullptr, scratch.filePath(QStringLiteral("Show/a.mp4")), t, QStringLiteral("light"));
        show_dialog(dialog);
        if (tick)
            QTest::mouseClick(dialog.delete_parent_checkbox, Qt::LeftButton, {}, QPoint(8, dialog.delete_parent_checkbox->height() / 2));
        // Confirms that the click landed on the box, so the ticked rows do not pass merely because
        // nothing was ticked.
        QCOMPARE(dialog.delete_parent_checkbox->isChecked(), tick);
        end_with(dialog, ending, button.isEmpty() ? nullptr : button_with_text(&dialog, t(button)));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
        QCOMPARE(dialog.should_delete(), should_delete);
        QCOMPARE(dialog.should_delete_parent_folder(), delete_folder);
    }

    // Sends Enter twice, to two separate dialogs: once to whatever has the focus at opening, once
    // with the focus moved to the folder box. The second dialog is a new one because the first has
    // already been answered.
    void delete_enter_keeps()
    {
        const Translator t = translator(QStringLiteral("en"));
        DeleteAfterViewDialog dialog(nullptr, scratch.filePath(QStringLiteral("Show/a.mp4")), t);
        show_dialog(dialog);
        // Whatever has the focus when the dialog opens, Enter never deletes.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.should_delete());

        DeleteAfterViewDialog again(nullptr, scratch.filePath(QStringLiteral("Show/a.mp4")), t);
        show_dialog(again);
        again.delete_parent_checkbox->setFocus();
        QTest::keyClick(again.delete_parent_checkbox, Qt::Key_Return);
        QCOMPARE(again.result(), int(QDialog::Rejected));
        QVERIFY(!again.should_delete());
    }

    // Names show exactly as written: no markup, no second substitution.
    void delete_names_are_plain_text_data()
    {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("folder_name");
        QTest::newRow("markup") << QStringLiteral("<b>x<b>.mkv") << QStringLiteral("<i>dir<i>");
        // Read as markup, "a&amp;b" would appear as "a&b", so this folder name shows whether
        // entities are left alone.
        QTest::newRow("image tag") << QStringLiteral("<img src=x>.mkv") << QStringLiteral("a&amp;b");
        // Catches a substitution that is run again on its own result: {name} becomes "{name}.mkv",
        // and a second pass would make that "{name}.mkv.mkv".
        QTest::newRow("braces") << QStringLiteral("{name}.mkv") << QStringLiteral("{name}");
    }
    void delete_names_are_plain_text()
    {
        QFETCH(QString, file_name);
        QFETCH(QString, folder_name);
        const Translator t = translator(QStringLiteral("en"));
        const QString folder = scratch.filePath(folder_name);
        const QString path = folder + QLatin1Char('/') + file_name;
        DeleteAfterViewDialog dialog(nullptr, path, t);
        // A fixed size and a forced layout pass place the labels without opening a window. The
        // sort by position in content_labels needs this.
        dialog.resize(520, 300);
        dialog.layout()->activate();
        const QList<QLabel *> labels = content_labels(&dialog);
        // The expected texts are spelled out here. Building them with format_text would repeat a
        // substitution mistake on both sides and hide it.
        QCOMPARE(labels[0]->text(), QStringLiteral("Delete viewed file: %1?").arg(file_name));
        QCOMPARE(labels[1]->text(), path);
        QCOMPARE(labels[2]->text(), QStringLiteral("Folder: %1").arg(folder_name));
        for (QLabel *label : labels)
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // A long name or path is cut in the middle, after the safe-display rule:
    // the dialog keeps a size that fits a screen, and the start and the end
    // of each name stay readable.
    void delete_long_names_cut_in_the_middle_data()
    {
        QTest::addColumn<QString>("folder");     // below the scratch folder
        QTest::addColumn<QString>("file_name");
        const QString part = QString(200, QLatin1Char('d'));
        QStringList deep;
        // The nineteen names take 10 x 201 + 9 x 202 = 3828 characters and the slashes between
        // them 18 more, 3846 in all. With a slash and the file name of 204 characters, that makes
        // 4051 below the scratch folder.
        for (int i = 0; i < 19; ++i)
            deep << part + QString::number(i);
        QTest::newRow("path of 4000 characters") << deep.join(QLatin1Char('/')) << QString(200, QLatin1Char('f')) + QStringLiteral(".mkv");
        // Control characters, a right-to-left override (U+202E) and a line break are mixed into a
        // name that is also too long. The cut and the replacement of unsafe characters must
        // therefore work together.
        QTest::newRow("long name, unsafe characters")
            << QStringLiteral("Show")
            << QStringLiteral("\x1b]0;x\x07") + QString(120, QLatin1Char('n')) + QChar(0x202E) + QString(120, QLatin1Char('m')) + QStringLiteral("\n.mkv");
        QTest::newRow("long folder name") << QString(250, QLatin1Char('e')) << QStringLiteral("a.mkv");
    }
    void delete_long_names_cut_in_the_middle()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file_name);
        const Translator t = translator(QStringLiteral("en"));
        const QString path = scratch.filePath(folder) + QLatin1Char('/') + file_name;
        DeleteAfterViewDialog dialog(nullptr, path, t);
        show_dialog(dialog);
        // The size it asks for (a screen wider than this one would give it
        // all of that), and all of its content in the size it opens at.
        const QSize asked = dialog.sizeHint();
        QVERIFY2(asked.width() <= 680 && asked.height() <= 420,
                 qPrintable(QStringLiteral("%1x%2").arg(asked.width()).arg(asked.height())));
        QVERIFY2(dialog.width() >= dialog.minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2").arg(dialog.width()).arg(dialog.minimumSizeHint().width())));

        const QList<QLabel *> labels = content_labels(&dialog);
        QCOMPARE(labels.size(), 3);
        // The expected texts go through the safe-display rule first, because a label may differ
        // from the real name by that rule and by the cut, and by nothing else.
        const QString shown_path = shown_text(path);
        const QString shown_name = shown_text(file_name);
        // Only the last part of the path is the folder's name. In the deep row that is the
        // nineteenth folder, 200 letters followed by "18".
        const QString shown_folder = shown_text(QFileInfo(scratch.filePath(folder)).fileName());
        const struct {
            QLabel *label;
            QString whole;     // the name or path as it would show uncut
            QString before;    // what stands before it in the label
        } shown[] = {{labels[0], shown_name, QStringLiteral("Delete viewed file: ")},
                     {labels[1], shown_path, QString()},
                     {labels[2], shown_folder, QStringLiteral("Folder: ")}};
        for (const auto &row : shown) {
            const QString text = row.label->text();
            // Runs on the full label text, before anything is stripped, so the ellipsis and the
            // joiner added by the cut must pass the rule as well.
            for (const QChar c : text)
                QVERIFY2(!is_unsafe_to_show(c.unicode()), qPrintable(text));
            QVERIFY2(text.startsWith(row.before), qPrintable(text));
            QString cut = text.mid(row.before.size());
            // The question mark closes the sentence and is not part of the name: "Delete viewed
            // file: a.mkv?" first loses its opening words and then the mark, which leaves "a.mkv".
            if (cut.endsWith(QLatin1Char('?')) && !row.whole.endsWith(QLatin1Char('?')))
                cut.chop(1);
            const QFontMetrics metrics(row.label->font());
            // A name that fits in the label's width must be shown whole. The file name "a.mkv"
            // beside the overlong folder takes this branch, which guards against cutting without
            // need.
            if (metrics.horizontalAdvance(row.whole) <= row.label->width()) {
                QCOMPARE(cut, row.whole);
                continue;
            }
            // Cut once, in the middle: its start and end are the name's own,
            // kept on one line.
            QCOMPARE(cut.count(QChar(0x2026)), 1);
            // U+2060 is a word joiner: it has no width and forbids a line break after the
            // ellipsis. It is removed next, so that the text left is just start, ellipsis and end.
            QVERIFY(cut.contains(QStringLiteral("\u2026\u2060")));
            cut.remove(QChar(0x2060));
            const qsizetype mark = cut.indexOf(QChar(0x2026));
            // With the ellipsis at index 30 in a text of 61 characters, 30 stand before it and 61
            // - 30 - 1 = 30 after. At least ten on each side are needed for the name to stay
            // recognizable.
            QVERIFY2(mark >= 10 && cut.size() - mark - 1 >= 10, qPrintable(cut));
            // The part before the ellipsis must open the full name and the part after it must
            // close it, so no character is invented or moved.
            QVERIFY2(row.whole.startsWith(cut.left(mark)) && row.whole.endsWith(cut.mid(mark + 1)), qPrintable(cut));
            QVERIFY2(metrics.horizontalAdvance(cut) <= row.label->width(),
                     qPrintable(QStringLiteral("%1 > %2").arg(metrics.horizontalAdvance(cut)).arg(row.label->width())));
        }
        // The path shows its folders' start and the file's own end.
        QVERIFY(labels[1]->text().startsWith(shown_path.left(12)));
        QVERIFY(labels[1]->text().endsWith(shown_path.right(12)));
    }

    // The folder box is never offered for a folder that must not go.
    void delete_folder_box_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder_name");
        QTest::addColumn<bool>("offered");
        // Show lies inside the system's temporary folder and is still offered, so the ban must
        // cover the protected folder itself and not everything below it.
        const QString show = QDir::cleanPath(scratch.filePath(QStringLiteral("Show")));
        QTest::newRow("ordinary folder") << QString() << show + QStringLiteral("/a.mkv") << QStringLiteral("Show") << true;
        // The expected name is taken from the home folder of whoever runs the test. An empty first
        // column leaves the current directory as it is.
        QTest::newRow("home") << QString() << QDir::homePath() + QStringLiteral("/a.mkv") << QDir(QDir::homePath()).dirName() << false;
        // The root has no name of its own, so its label ends right after "Folder: ".
        QTest::newRow("root") << QString() << QStringLiteral("/a.mkv") << QString() << false;
#ifndef Q_OS_WIN
        QTest::newRow("/tmp") << QString() << QStringLiteral("/tmp/a.mkv") << QStringLiteral("tmp") << false;
        // The path names no folder at all, so the dialog has to resolve it against the current
        // directory to find out that the folder is protected.
        QTest::newRow("relative in /tmp") << QStringLiteral("/tmp") << QStringLiteral("a.mkv") << QStringLiteral("tmp") << false;
        QTest::newRow("/var/tmp") << QString() << QStringLiteral("/var/tmp/a.mkv") << QStringLiteral("tmp") << false;
#endif
        // The counterpart of the rows around it: a relative path alone is no reason to refuse,
        // only the folder it leads to.
        QTest::newRow("relative in an ordinary folder") << show << QStringLiteral("a.mkv") << QStringLiteral("Show") << true;
        QTest::newRow("relative in home") << QDir::homePath() << QStringLiteral("a.mkv") << QDir(QDir::homePath()).dirName() << false;
        QTest::newRow("empty path") << QString() << QString() << QString() << false;
    }
    void delete_folder_box()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, path);
        QFETCH(QString, folder_name);
        QFETCH(bool, offered);
        // The folder must exist before setCurrent can enter it, and this row may be run without
        // the tests that would have made it earlier.
        QDir().mkpath(scratch.filePath(QStringLiteral("Show")));
        if (!cwd.isEmpty())
            QVERIFY(QDir::setCurrent(cwd));
        const Translator t = translator(QStringLiteral("en"));
        DeleteAfterViewDialog dialog(nullptr, path, t);
        QCheckBox *box = dialog.delete_parent_checkbox;
        QCOMPARE(box->isEnabled(), offered);
        QVERIFY(!box->isChecked());
        const QList<QLabel *> labels = content_labels(&dialog);
        // The dialog has not been laid out yet, so the labels have no dependable order; the
        // folder's text is looked for among all of them.
        bool found = false;
        for (QLabel *label : labels)
            found = found || label->text() == QStringLiteral("Folder: %1").arg(folder_name);
        QVERIFY2(found, qPrintable(folder_name));

        show_dialog(dialog);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        // A disabled box ignores the click, so it ends up ticked exactly when the folder is
        // offered.
        QCOMPARE(box->isChecked(), offered);
        // Even a box ticked behind the user's back is not obeyed when disabled.
        box->setChecked(true);
        button_with_text(&dialog, QStringLiteral("Delete"))->click();
        QVERIFY(dialog.should_delete());
        // In the home row the box is ticked by now but disabled, and the answer must still be
        // false. The file's own deletion is not affected by this.
        QCOMPARE(dialog.should_delete_parent_folder(), offered);
    }

    // A box that may not be ticked looks it, in both themes.
    void delete_folder_box_looks_disabled_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void delete_folder_box_looks_disabled()
    {
        QFETCH(QString, theme);
        const Translator t = translator(QStringLiteral("en"));
        // Measures how far the box's text stands out from a mid-grey ground of 128, in the
        // direction the theme draws text. In the light theme a darkest pixel of 28 gives 128 - 28
        // = 100; in the dark theme a brightest one of 228 gives the same.
        const auto text_contrast = [&](const QString &path) {
            DeleteAfterViewDialog dialog(nullptr, path, t, theme);
            dialog.resize(480, 300);
            dialog.layout()->activate();
            QCheckBox *box = dialog.delete_parent_checkbox;
            QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(128, 128, 128));
            box->render(&image);
            // Both start at the opposite extreme, so the first pixel read replaces them.
            int darkest = 255, brightest = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 30; x < image.width(); ++x) {
                    darkest = qMin(darkest, qGray(image.pixel(x, y)));
                    brightest = qMax(brightest, qGray(image.pixel(x, y)));
                }
            return theme == QLatin1String("light") ? 128 - darkest : brightest - 128;
        };
        // The two calls differ only in the path: an ordinary folder enables the box and the home
        // folder disables it. Any difference in contrast comes from that state.
        const int enabled = text_contrast(scratch.filePath(QStringLiteral("Show/a.mkv")));
        const int disabled = text_contrast(QDir::homePath() + QStringLiteral("/a.mkv"));
        // The first check makes sure that enabled text is plainly visible, the second that the
        // disabled text is clearly weaker. With 110 for enabled, disabled has to stay below 80.
        QVERIFY2(enabled > 70, qPrintable(QString::number(enabled)));
        QVERIFY2(disabled < enabled - 30, qPrintable(QStringLiteral("%1 vs %2").arg(disabled).arg(enabled)));
    }

    // An empty path must still give a dialog with all its labels, their names left blank, instead
    // of failing to open.
    void delete_empty_path_opens()
    {
        const Translator t = translator(QStringLiteral("en"));
        DeleteAfterViewDialog dialog(nullptr, QString(), t);
        show_dialog(dialog);
        const QList<QLabel *> labels = content_labels(&dialog);
        QCOMPARE(labels[0]->text(), QStringLiteral("Delete viewed file: ?"));
        QCOMPARE(labels[1]->text(), QString());
        QCOMPARE(labels[2]->text(), QStringLiteral("Folder: "));
    }

    // ---- about ----------------------------------------------------------

    void about_texts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("version_line");
        // The version is written out in both rows, while the test also builds the line from
        // VERSION_STRING. Raising the version therefore means changing these rows too.
        QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Version: 1.0.4.60");
        QTest::newRow("ru") << QStringLiteral("ru") << QStringLiteral("Версия: 1.0.4.60");
    }
    void about_texts()
    {
        QFETCH(QString, language);
        QFETCH(QString, version_line);
        const Translator t = translator(language);
        AboutDialog dialog(nullptr, t, QStringLiteral("dark"));
        QCOMPARE(dialog.windowTitle(), t(QStringLiteral("about_tab")));
        QCOMPARE(dialog.minimumWidth(), 360);
        QCOMPARE(content_layout(&dialog)->contentsMargins(), QMargins(20, 14, 20, 20));
        // There is nothing to answer here, so the dialog has no push buttons; the test ends it
        // from the title bar, which counts as Rejected.
        QVERIFY(dialog.findChildren<QPushButton *>().isEmpty());

        show_dialog(dialog);
        QVERIFY(dialog.width() >= 360);
        const QList<QLabel *> labels = content_labels(&dialog);
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels[0]->text(), QStringLiteral("Lumora Player"));
        QCOMPARE(labels[1]->text(), version_line);
        QCOMPARE(labels[1]->text(), t(QStringLiteral("version")) + QStringLiteral(": ") + QLatin1String(VERSION_STRING));
        QCOMPARE(labels[2]->text(), t(QStringLiteral("author")));
        QCOMPARE(labels[3]->text(), QStringLiteral(LUMORA_AUTHOR_EMAIL));
        // The address exists both as a macro and as a constant. This keeps the two equal,
        // whichever of them the dialog uses.
        QCOMPARE(QString::fromUtf8(AUTHOR_EMAIL), QStringLiteral(LUMORA_AUTHOR_EMAIL));
        const Qt::TextInteractionFlags selectable(Qt::TextSelectableByMouse);
        // Only the mouse-selection bit is looked at, so the program's name must not be selectable.
        // The two lines below compare the full value and allow that one flag alone.
        QCOMPARE(labels[0]->textInteractionFlags() & Qt::TextSelectableByMouse, Qt::TextInteractionFlags());
        QCOMPARE(labels[1]->textInteractionFlags(), selectable);
        QCOMPARE(labels[3]->textInteractionFlags(), selectable);
        QCOMPARE(labels[3]->textFormat(), Qt::PlainText);
        QVERIFY(!labels[3]->openExternalLinks());
        // Tests just the horizontal bit, so the vertical alignment stays free to change.
        for (QLabel *label : labels)
            QVERIFY(label->alignment() & Qt::AlignHCenter);
        // The style strings are compared letter by letter, so even a change of spacing in the
        // dialog has to be repeated here.
        QCOMPARE(labels[0]->styleSheet(), QStringLiteral("font-size: 18px; font-weight: bold;"));
        QCOMPARE(labels[1]->styleSheet(), QStringLiteral("font-size: 13px; color: gray;"));
        QCOMPARE(labels[2]->styleSheet(), QStringLiteral("font-size: 12px; color: gray;"));
        QCOMPARE(labels[3]->styleSheet(), QStringLiteral("font-size: 14px;"));
        // 12 px more between the version and the author heading.
        QVERIFY(labels[2]->y() - labels[1]->geometry().bottom() >= 12 + 12);

        QTest::mouseClick(dialog.findChild<GlassTitleBar *>()->close_button(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included after it, at the end.
LUMORA_TEST_MAIN(SmallDialogsTest)
#include "tst_small_dialogs.moc"
