// The settings dialog: its pages and controls in order, each box wired to its
// own value and accessor, the lists' presets and fallbacks, Save and Cancel,
// and its look in both themes and languages.
#include "common/own_screen.h"
#include "common/rerun_case.h"
#include "common/shown_popup.h"
#include "common/test_env.h"
#include "core/translations.h"
#include "ui/dialogs/base.h"
#include "ui/dialogs/settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <limits>
#include <optional>
#include <memory>

namespace {

// Every value the dialog is given, with the window's defaults.
struct Values {
    QString theme = QStringLiteral("system");
    bool resume_playback = true;
    bool auto_resume_last = false;
    int seek_step_seconds = 10;
    // The list is empty by default, so a dialog built from plain Values() offers "System default"
    // as its one audio item. Tests that need more entries assign kDevices first.
    QVector<AudioOutputChoice> audio_devices;
    // No value means no device was picked, which is a different state from an empty id, though the
    // dialog shows the system default for both.
    std::optional<QString> audio_device_id;
    QString language_setting = QStringLiteral("system");
    bool double_click_toggle = true;
    bool middle_click_fullscreen = true;
    bool hide_cursor_playback = false;
    bool auto_hide_controls = false;
    bool auto_hide_playlist = false;
    bool click_toggle_controls = true;
    bool always_on_top = false;
    bool minimize_to_tray = true;
    bool remember_window_position = true;
    bool show_seek_preview = false;
    bool playlist_hover_open = false;
    bool playlist_attached_to_window = false;
    bool pause_on_minimize = true;
    bool prompt_delete_after_view = false;
    bool instance_remember_choice = false;
    bool associate_files = false;
    bool monochrome_icon = false;
};

Translator translator(const QString &language) { return make_translator(get_translator(language)); }

// Builds a dialog without a parent, so the returned pointer is its only owner and each test gets a
// fresh one that dies at the end of its scope. The arguments go by position and many neighbours
// are bool, so two swapped ones would still compile; check_box_wiring is the test that notices. A
// new setting needs its place here, in Values and, for a check box, in kBoxes.
std::unique_ptr<SettingsDialog> make_dialog(const Values &v, const QString &language = QStringLiteral("en"))
{
    return std::make_unique<SettingsDialog>(
        nullptr, v.theme, v.resume_playback, v.auto_resume_last, v.seek_step_seconds, v.audio_devices,
        v.audio_device_id, v.language_setting, v.double_click_toggle, v.middle_click_fullscreen,
        v.hide_cursor_playback, v.auto_hide_controls, v.auto_hide_playlist, v.click_toggle_controls, v.always_on_top,
        v.minimize_to_tray, v.remember_window_position, v.show_seek_preview, v.playlist_hover_open,
        v.playlist_attached_to_window, v.pause_on_minimize, v.prompt_delete_after_view, v.instance_remember_choice,
        v.associate_files, v.monochrome_icon, translator(language));
}

// One check box: the value that presets it, its member, its accessor, its text key.
struct Box {
    // Looks up the box's caption in the translation table and also names its data row in the test
    // output.
    const char *key;
    // A pointer to a member of Values, not to a value: it is applied to a concrete object with
    // v.*box.value, so one table serves every Values a test builds.
    bool Values::*value;
    QCheckBox *SettingsDialog::*member;
    // The dialog's getter for the same setting. The tests compare it with the box itself, so a
    // getter that reads a neighbouring box is found even when the box is preset correctly.
    bool (SettingsDialog::*accessor)() const;
};

// The loops of the check box tests run over this table, so a box left out of it is not tested for
// its wiring. Names need not agree across a row: the remember_instance_choice text and accessor go
// with the instance_remember_choice value and the instance_remember_checkbox member. Each row must
// have the four parts of the same setting, or the test fails for a dialog that is right.
const Box kBoxes[] = {
    {"resume_playback", &Values::resume_playback, &SettingsDialog::resume_checkbox, &SettingsDialog::resume_playback},
    {"auto_resume_last", &Values::auto_resume_last, &SettingsDialog::auto_resume_checkbox, &SettingsDialog::auto_resume_last},
    {"double_click_toggle", &Values::double_click_toggle, &SettingsDialog::double_click_checkbox, &SettingsDialog::double_click_toggle},
    {"middle_click_fullscreen", &Values::middle_click_fullscreen, &SettingsDialog::middle_click_checkbox, &SettingsDialog::middle_click_fullscreen},
    {"hide_cursor_playback", &Values::hide_cursor_playback, &SettingsDialog::hide_cursor_checkbox, &SettingsDialog::hide_cursor_playback},
    {"auto_hide_controls", &Values::auto_hide_controls, &SettingsDialog::auto_hide_controls_checkbox, &SettingsDialog::auto_hide_controls},
    {"auto_hide_playlist", &Values::auto_hide_playlist, &SettingsDialog::auto_hide_playlist_checkbox, &SettingsDialog::auto_hide_playlist},
    {"click_toggle_controls", &Values::click_toggle_controls, &SettingsDialog::click_toggle_controls_checkbox, &SettingsDialog::click_toggle_controls},
    {"always_on_top", &Values::always_on_top, &SettingsDialog::always_on_top_checkbox, &SettingsDialog::always_on_top},
    {"minimize_to_tray", &Values::minimize_to_tray, &SettingsDialog::minimize_to_tray_checkbox, &SettingsDialog::minimize_to_tray},
    {"remember_window_position", &Values::remember_window_position, &SettingsDialog::remember_window_position_checkbox, &SettingsDialog::remember_window_position},
    {"show_seek_preview", &Values::show_seek_preview, &SettingsDialog::show_seek_preview_checkbox, &SettingsDialog::show_seek_preview},
    {"playlist_hover_open", &Values::playlist_hover_open, &SettingsDialog::playlist_hover_open_checkbox, &SettingsDialog::playlist_hover_open},
    {"playlist_attached_to_window", &Values::playlist_attached_to_window, &SettingsDialog::playlist_attached_to_window_checkbox, &SettingsDialog::playlist_attached_to_window},
    {"pause_on_minimize", &Values::pause_on_minimize, &SettingsDialog::pause_on_minimize_checkbox, &SettingsDialog::pause_on_minimize},
    {"prompt_delete_after_view", &Values::prompt_delete_after_view, &SettingsDialog::prompt_delete_after_view_checkbox, &SettingsDialog::prompt_delete_after_view},
    {"remember_instance_choice", &Values::instance_remember_choice, &SettingsDialog::instance_remember_checkbox, &SettingsDialog::remember_instance_choice},
    {"associate_files", &Values::associate_files, &SettingsDialog::associate_files_checkbox, &SettingsDialog::associate_files},
    {"monochrome_icon", &Values::monochrome_icon, &SettingsDialog::monochrome_icon_checkbox, &SettingsDialog::monochrome_icon},
};

// Sets the flags named in kBoxes to one state and leaves theme, language, seek step and audio at
// their defaults, so callers can still assign those afterwards.
Values all_boxes(bool on)
{
    Values v;
    for (const Box &box : kBoxes)
        v.*box.value = on;
    return v;
}

// A page's controls, top to bottom, as "Class:text" ("QComboBox:a|b|c" for a list).
QStringList page_controls(QTabWidget *tabs, int index)
{
    // The search goes through the page's descendants, so the scroll area has to sit inside the
    // page widget and cannot be the page itself. The controls are then read from the layout of the
    // widget that it scrolls.
    auto *scroll = tabs->widget(index)->findChild<QScrollArea *>();
    QStringList out;
    QLayout *layout = scroll->widget()->layout();
    // Goes by layout order, which is the order on screen in a vertical layout; findChildren would
    // give the order of creation instead, and a misplaced control could go unseen.
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        // A layout item without a widget is spacing or a nested layout. It is written down as
        // "stretch", so the expected lists also fix that the filler comes last and keeps the
        // controls at the top of the page.
        if (!w) {
            out << QStringLiteral("stretch");
            continue;
        }
        // A widget of any other class adds nothing to the list. The three casts cover the kinds of
        // control the expected lists name; a page that gains another kind needs a branch here
        // before this test can see it.
        if (auto *label = qobject_cast<QLabel *>(w))
            out << "QLabel:" + label->text();
        else if (auto *box = qobject_cast<QCheckBox *>(w))
            out << "QCheckBox:" + box->text();
        else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            QStringList items;
            for (int j = 0; j < combo->count(); ++j)
                items << combo->itemText(j);
            out << "QComboBox:" + items.join('|');
        }
    }
    return out;
}

// The contrast ratio of two colours by their relative luminance (1 to 21);
// body text needs 4.5 to read.
double contrast(const QColor &a, const QColor &b)
{
    // Weighs the three channels by how bright the eye finds them: green counts most, blue least.
    // The weights add up to 1, so white has luminance 1 and black 0.
    const auto luminance = [](const QColor &c) {
        // Undoes the sRGB gamma before the channels are weighed. Very dark values use the straight
        // part of the curve, the others the power part; a channel of 1.0 gives (1.055 / 1.055) to
        // the power 2.4, which is 1.
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a list row as shown: its most common colour is the
// background, and the pixel that stands out most from it the text's colour.
double row_contrast(const QImage &image, const QRect &row)
{
    // Counts how often each exact colour occurs in the row. The caller has to pass a rectangle
    // inside the image, because pixel() needs valid coordinates.
    QHash<QRgb, int> counts;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    // Starts below any possible count, so the first colour looked at is taken. When two colours
    // are equally common, the hash order decides between them.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // 1.0 is the lowest ratio there is, so a row without text, or an empty rectangle, answers 1.0
    // and fails a minimum of 4.5. Smoothed glyph edges are mixtures of text and background; taking
    // the highest ratio skips them and finds the solid part of the letters.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(it.key()), QColor(background)));
    return best;
}

// Two entries share a name and differ in their id, so a dialog that matched devices by name would
// select the wrong one. In the combo box each device stands one place lower than here, because
// "System default" takes index 0.
const QVector<AudioOutputChoice> kDevices{
    {QStringLiteral("Speakers"), QStringLiteral("0a1b")},
    {QStringLiteral("Headphones"), QStringLiteral("ff00")},
    {QStringLiteral("Headphones"), QStringLiteral("ff01")},
};

// Set in the process a row runs in, on a screen of its own.
constexpr char kOnOwnScreen[] = "LUMORA_TEST_ON_OWN_SCREEN";

// Turns the mouse wheel by `notches` (down when negative) over `point` of
// `widget`, through the dialog's platform window and marked as coming from the
// window system, as a mouse's wheel does: Qt then hands it on to the parents
// of a control that leaves it.
void turn_wheel(QWidget *widget, const QPoint &point, int notches)
{
    // A widget has a window handle only once its native window exists, so the dialog must have
    // been shown before this is called.
    QWindow *window = widget->window()->windowHandle();
    // The event goes to the window, not to the widget, so the point is translated into window
    // coordinates; Qt then finds the widget under it by itself.
    const QPointF local = widget->mapTo(widget->window(), point);
    // One notch is 120 units of angle delta, and a positive value turns away from the user: -1
    // gives -120, which scrolls down. The pixel delta stays empty, as with a plain wheel that
    // reports steps.
    QWheelEvent wheel(local, window->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QCoreApplication::sendEvent(window, &wheel);
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the test of the same name, which then runs once for each row. The tests
// build their own dialog and share no dialog state; the scratch folder is the one common member,
// holds the screen description that fits_a_small_screen asks for, and is removed with the object.
class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;

private slots:
    void pages_hold_their_controls_in_order();
    void check_box_wiring_data();
    void check_box_wiring();
    void all_boxes_off_and_on();
    void list_presets_data();
    void list_presets();
    void audio_list_items();
    void lists_answer_what_is_chosen();
    void save_and_cancel_data();
    void save_and_cancel();
    void size_and_scrolling();
    void looks_finished_data();
    void looks_finished();
    void popup_lists_read_data();
    void popup_lists_read();
    void popup_items_line_up_data();
    void popup_items_line_up();
    void pages_fit_data();
    void pages_fit();
    void fits_a_small_screen_data();
    void fits_a_small_screen();
    void wheel_scrolls_past_a_list_data();
    void wheel_scrolls_past_a_list();
};

void SettingsDialogTest::pages_hold_their_controls_in_order()
{
    auto dialog = make_dialog(Values());
    // The tests reach straight into the dialog's widgets through its members, so renaming a member
    // there has to be followed here.
    QTabWidget *tabs = dialog->tabs;
    QVERIFY(tabs->documentMode());
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));

    // Fixes the order of the pages as well as their names. Other tests open pages by number (1 for
    // Playback, 2 for Controls, 4 for System), so moving a page means changing those numbers too.
    const QStringList titles{"Appearance", "Playback", "Controls", "Window", "System"};
    QCOMPARE(tabs->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        QCOMPARE(tabs->tabText(i), titles[i]);

    QCOMPARE(page_controls(tabs, 0),
             QStringList({"QLabel:Theme", "QComboBox:System|Light|Dark", "QLabel:Language",
                          "QComboBox:System|English|Russian", "QCheckBox:Monochrome icon", "stretch"}));
    QCOMPARE(page_controls(tabs, 1),
             QStringList({"QLabel:Seek step (sec)", "QComboBox:5|10|15|20", "QCheckBox:Remember playback position",
                          "QCheckBox:Auto-play last video on startup", "QCheckBox:Show preview frame on seek",
                          "QCheckBox:Offer to delete file after viewing", "stretch"}));
    QCOMPARE(page_controls(tabs, 2),
             QStringList({"QCheckBox:Double-click to play/pause", "QCheckBox:Middle-click for fullscreen",
                          "QCheckBox:Show/hide controls on screen click",
                          "QCheckBox:Auto-hide controls during playback",
                          "QCheckBox:Auto-hide playlist with controls during playback",
                          "QCheckBox:Show playlist by hovering at the right edge",
                          "QCheckBox:Attach playlist to the window", "QCheckBox:Hide cursor during playback",
                          "stretch"}));
    QCOMPARE(page_controls(tabs, 3),
             QStringList({"QCheckBox:Always on top", "QCheckBox:Minimize to tray", "QCheckBox:Remember window position",
                          "QCheckBox:Pause/resume on minimize/restore", "stretch"}));
    // The default Values bring no devices, so the audio list holds its one fixed item. The lists
    // with devices are covered by audio_list_items.
    QCOMPARE(page_controls(tabs, 4),
             QStringList({"QLabel:Audio output", "QComboBox:System default", "QCheckBox:Remember player opening option",
                          "QCheckBox:Associate supported files", "stretch"}));

    // Save stands left of Cancel at the right-hand end of the last row.
    QCOMPARE(dialog->ok_button->text(), QStringLiteral("Save"));
    QCOMPARE(dialog->cancel_button->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog->ok_button->objectName(), QStringLiteral("dialogActionButton"));
    QCOMPARE(dialog->cancel_button->objectName(), QStringLiteral("dialogActionButton"));
    // Asked before the dialog is shown, since a QDialog that opens may itself make an auto-default
    // button the default one.
    QVERIFY(!dialog->ok_button->isDefault() && !dialog->cancel_button->isDefault());
    dialog->show();
    // The positions compared below are settled only after the layout has run, which showing the
    // dialog brings about.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QVERIFY(dialog->ok_button->x() < dialog->cancel_button->x());
    QVERIFY(dialog->ok_button->y() > tabs->geometry().bottom());
    QVERIFY(!dialog->ok_button->icon().isNull());
    QVERIFY(!dialog->cancel_button->icon().isNull());
}

void SettingsDialogTest::check_box_wiring_data()
{
    // Carries the index into kBoxes and not the entry itself: an int needs no registration with
    // Qt's type system, and the key already gives the row a readable name.
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kBoxes)); ++i)
        QTest::newRow(kBoxes[i].key) << i;
}

void SettingsDialogTest::check_box_wiring()
{
    QFETCH(int, row);
    const Box &box = kBoxes[row];
    // Only this box's value is true: a value handed to the wrong box, or a box
    // read by the wrong accessor, shows up as a second true or a missing one.
    Values v = all_boxes(false);
    // Set after all_boxes(false) has cleared the flags, which also removes the ones that Values
    // turns on by default. With those left on, a value that landed in the wrong box could hide
    // behind a default of true.
    v.*box.value = true;
    auto dialog = make_dialog(v);
    for (const Box &other : kBoxes) {
        // Compares addresses, which works because both names refer to elements of kBoxes. A loop
        // over copies would never find a match, and every box would be expected to be off.
        const bool expected = &other == &box;
        QCOMPARE((dialog.get()->*other.member)->isChecked(), expected);
        QCOMPARE((dialog.get()->*other.accessor)(), expected);
    }
    QCheckBox *check = dialog.get()->*box.member;
    // The expected caption comes from the same translation table the dialog's translator is made
    // from, so rewording a text does not break this check, while a box using another box's key
    // does.
    QCOMPARE(check->text(), get_translator("en").value(QString::fromLatin1(box.key)));

    // A real click on the box turns its answer, and only its answer, off.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // A box on a hidden page cannot be clicked, so its page is brought to the front first. Asking
    // each page whether it contains the box keeps the test independent of which page that is.
    for (int page = 0; page < dialog->tabs->count(); ++page)
        if (dialog->tabs->widget(page)->isAncestorOf(check))
            dialog->tabs->setCurrentIndex(page);
    // Aims 8 pixels from the left edge at half height, where the tick square is. The widget may be
    // wider than its text, and a click on the empty part to the right would not toggle it.
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
    // The other boxes began as false, so after the click every accessor has to answer false, this
    // one included. A true here means that the click moved a second box or that the accessor is
    // not tied to this one.
    for (const Box &other : kBoxes)
        QCOMPARE((dialog.get()->*other.accessor)(), false);
    // The second click at the same place turns the box on again, so the accessor is shown to
    // follow the box in both directions and not only to drop to false.
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
    QVERIFY((dialog.get()->*box.accessor)());
}

void SettingsDialogTest::all_boxes_off_and_on()
{
    // Both states are needed: an accessor that returned a constant would pass one round and fail
    // the other. Together with the one-true-at-a-time rows of check_box_wiring this covers presets
    // that work only alone or only together.
    for (bool on : {false, true}) {
        auto dialog = make_dialog(all_boxes(on));
        for (const Box &box : kBoxes) {
            QCOMPARE((dialog.get()->*box.member)->isChecked(), on);
            // Asked twice, an accessor answers the same.
            QCOMPARE((dialog.get()->*box.accessor)(), on);
            QCOMPARE((dialog.get()->*box.accessor)(), on);
        }
    }
}

void SettingsDialogTest::list_presets_data()
{
    // The first three columns are what the dialog is given, the last three what its lists must
    // show for it.
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("seek");
    QTest::addColumn<QString>("theme_shown");
    QTest::addColumn<QString>("language_shown");
    QTest::addColumn<QString>("seek_shown");

    QTest::newRow("known values") << "dark" << "ru" << 15 << "Dark" << "Russian" << "15";
    QTest::newRow("light, english, 20") << "light" << "en" << 20 << "Light" << "English" << "20";
    // Values are matched with case: "Dark" and "RU" are not the stored "dark" and "ru", so both
    // lists fall back to System. The seek step of 10 is a known one and stays, so one bad value
    // does not disturb the others.
    QTest::newRow("capitalised") << "Dark" << "RU" << 10 << "System" << "System" << "10";
    // 7 is not among 5, 10, 15 and 20, so the list shows 5, its first item. The unknown theme and
    // language likewise end at the first item, System.
    QTest::newRow("unknown") << "blue" << "fr" << 7 << "System" << "System" << "5";
    // Empty strings and a step of 0 take the same way out as unknown values: the first item of
    // each list.
    QTest::newRow("empty") << "" << "" << 0 << "System" << "System" << "5";
}

void SettingsDialogTest::list_presets()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(int, seek);
    QFETCH(QString, theme_shown);
    QFETCH(QString, language_shown);
    QFETCH(QString, seek_shown);

    Values v;
    v.theme = theme;
    v.language_setting = language;
    v.seek_step_seconds = seek;
    auto dialog = make_dialog(v);
    QCOMPARE(dialog->theme_combo->currentText(), theme_shown);
    QCOMPARE(dialog->language_combo->currentText(), language_shown);
    QCOMPARE(dialog->seek_combo->currentText(), seek_shown);
    // The answers are the shown items' values, never the unknown input.
    QCOMPARE(dialog->selected_theme(), dialog->theme_combo->currentData().toString());
    // What Save would hand on is limited to these values. For the row with "blue" and "fr" the
    // dialog answers "system" twice, so an unknown setting is replaced and not carried along.
    QVERIFY(QStringList({"system", "light", "dark"}).contains(dialog->selected_theme()));
    QVERIFY(QStringList({"system", "en", "ru"}).contains(dialog->selected_language_setting()));
    // The number comes from the shown item: given 7, the list shows 5 and the answer is 5.
    QCOMPARE(dialog->seek_step_seconds(), seek_shown.toInt());
}

void SettingsDialogTest::audio_list_items()
{
    // One situation for the audio list. The index is the expected row of the combo box, where 0
    // stands for the system default and device i of the vector is found at i + 1.
    struct Case {
        const char *name;
        QVector<AudioOutputChoice> devices;
        std::optional<QString> id;
        int index;
    };
    // Ids are compared exactly: "ff00" is the second device and so row 2, while "FF00" matches
    // nothing and gives row 0. "ff01" must reach row 3 although row 2 carries the same name. An id
    // whose device is no longer in the list also ends at the system default.
    const Case cases[] = {
        {"no id", kDevices, std::nullopt, 0},
        {"empty id", kDevices, QString(""), 0},
        {"second device", kDevices, QString("ff00"), 2},
        {"same name, other id", kDevices, QString("ff01"), 3},
        {"unplugged device", kDevices, QString("beef"), 0},
        {"upper-case id", kDevices, QString("FF00"), 0},
        {"no devices", {}, QString("ff00"), 0},
    };
    for (const Case &c : cases) {
        Values v;
        v.audio_devices = c.devices;
        v.audio_device_id = c.id;
        auto dialog = make_dialog(v);
        QComboBox *combo = dialog->audio_combo;
        // The cases run in a plain loop without data rows, so the case name is passed along to
        // tell which one failed.
        QVERIFY2(combo->currentIndex() == c.index, c.name);
        QCOMPARE(combo->count(), c.devices.size() + 1);
        QCOMPARE(combo->itemText(0), QStringLiteral("System default"));
        // The first item carries no data at all, not an empty string. This is what sets "no
        // choice" apart from an id.
        QVERIFY(!combo->itemData(0).isValid());
        for (int i = 0; i < c.devices.size(); ++i) {
            QCOMPARE(combo->itemText(i + 1), c.devices[i].description);
            QCOMPARE(combo->itemData(i + 1).toString(), c.devices[i].id_hex);
        }
        // Row 0 has to come back as no value, even where an id was given, such as "beef". For the
        // other rows the index is moved back by one to reach the device: row 3 is devices[2],
        // whose id is "ff01".
        const std::optional<QString> expected =
            c.index == 0 ? std::nullopt : std::optional<QString>(c.devices[c.index - 1].id_hex);
        QVERIFY2(dialog->selected_audio_device_id() == expected, c.name);
        QCOMPARE(dialog->audio_devices.size(), c.devices.size());
    }
}

void SettingsDialogTest::lists_answer_what_is_chosen()
{
    Values v;
    v.audio_devices = kDevices;
    // The first device, so the list starts at row 1. The Up key further down then has exactly one
    // step to the system default.
    v.audio_device_id = QStringLiteral("0a1b");
    auto dialog = make_dialog(v);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

    // Chosen with the keyboard, as a user would.
    dialog->theme_combo->setFocus();
    // The list is closed, and an arrow key moves its current item without opening it. The theme
    // starts at System, so two steps down pass Light and reach Dark.
    QTest::keyClick(dialog->theme_combo, Qt::Key_Down);
    QTest::keyClick(dialog->theme_combo, Qt::Key_Down);
    QCOMPARE(dialog->selected_theme(), QStringLiteral("dark"));
    dialog->language_combo->setFocus();
    QTest::keyClick(dialog->language_combo, Qt::Key_Down);
    QCOMPARE(dialog->selected_language_setting(), QStringLiteral("en"));

    // The page has to be in front before its list is given the focus, since a widget on a hidden
    // page cannot take it.
    dialog->tabs->setCurrentIndex(1);
    dialog->seek_combo->setFocus();
    // From the default of 10 the first key press gives 15 and the second 20.
    QTest::keyClick(dialog->seek_combo, Qt::Key_Down);
    QTest::keyClick(dialog->seek_combo, Qt::Key_Down);
    QCOMPARE(dialog->seek_step_seconds(), 20);
    // The step is kept as an int in the item's data, so it need not be parsed back from the
    // displayed text.
    QCOMPARE(dialog->seek_combo->currentData().typeId(), QMetaType::Int);

    dialog->tabs->setCurrentIndex(4);
    // Before any key is pressed the preset device must still be the answer, so the later change is
    // known to come from the key.
    QCOMPARE(dialog->selected_audio_device_id(), std::optional<QString>(QStringLiteral("0a1b")));
    dialog->audio_combo->setFocus();
    QTest::keyClick(dialog->audio_combo, Qt::Key_Up);
    QVERIFY(!dialog->selected_audio_device_id());
    // Appearance is not applied while the dialog is open.
    QCOMPARE(dialog->property("glass_theme").toString(), QStringLiteral("system"));
    QCOMPARE(dialog->tabs->tabText(0), QStringLiteral("Appearance"));
}

void SettingsDialogTest::save_and_cancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    // The numbers are QDialog's own result codes. Only Save accepts; the other three ways out must
    // all read as rejected to the code that opened the dialog.
    QTest::newRow("save") << "save" << int(QDialog::Accepted);
    QTest::newRow("cancel") << "cancel" << int(QDialog::Rejected);
    QTest::newRow("title bar close") << "close" << int(QDialog::Rejected);
    QTest::newRow("escape") << "escape" << int(QDialog::Rejected);
}

void SettingsDialogTest::save_and_cancel()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    auto dialog = make_dialog(Values());
    // open() shows the dialog and returns at once. exec() would block here until the dialog
    // closed, and the clicks below would never be sent.
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // A change away from the default of false, made before the dialog ends, so that the last check
    // can tell whether it survived.
    dialog->associate_files_checkbox->setChecked(true);
    if (how == "save")
        QTest::mouseClick(dialog->ok_button, Qt::LeftButton);
    else if (how == "cancel")
        QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
    else if (how == "close")
        QTest::mouseClick(dialog->findChild<GlassTitleBar *>()->close_button(), Qt::LeftButton);
    else
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // Closing hides the dialog but does not delete it. The test still owns it and can read the
    // result and the accessors afterwards, which a caller that saves settings relies on too.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), result);
    // Whatever the ending, the controls keep what the user did.
    QVERIFY(dialog->associate_files());
}

void SettingsDialogTest::size_and_scrolling()
{
    auto dialog = make_dialog(Values(), QStringLiteral("ru"));
    QCOMPARE(dialog->minimumWidth(), 500);
    QCOMPARE(dialog->maximumHeight(), 600);
    // Asks for a height well below what the page needs. The dialog may still end up taller if its
    // layout demands more, so the final check looks at the real height first.
    dialog->resize(500, 300);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QVERIFY(dialog->height() <= 600);
    // The Controls page has eight check boxes, more than any other page, so it is the first to run
    // out of height.
    dialog->tabs->setCurrentIndex(2);
    auto *scroll = dialog->tabs->widget(2)->findChild<QScrollArea *>();
    // The page is laid out only after it comes to the front, so the widths are polled until they
    // settle. A content widget wider than its viewport would have its right side cut off, as there
    // is no horizontal bar to reach it.
    QTRY_VERIFY(scroll->widget()->width() <= scroll->viewport()->width());
    QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    // The long Russian texts of the controls page do not fit 300 pixels: it scrolls down.
    if (dialog->height() < dialog->sizeHint().height())
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
}

void SettingsDialogTest::looks_finished_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::newRow("light en") << "light" << "en";
    QTest::newRow("dark en") << "dark" << "en";
    QTest::newRow("light ru") << "light" << "ru";
    QTest::newRow("dark ru") << "dark" << "ru";
}

void SettingsDialogTest::looks_finished()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    // Ticked boxes, so the pictures show the check marks in both themes as well. The devices are
    // added to give the audio list real entries.
    Values v = all_boxes(true);
    v.theme = theme;
    v.audio_devices = kDevices;
    auto dialog = make_dialog(v, language);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Every page's texts fit the dialog's width: no label or box is cut off.
    for (int page = 0; page < dialog->tabs->count(); ++page) {
        dialog->tabs->setCurrentIndex(page);
        auto *scroll = dialog->tabs->widget(page)->findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->widget()->isVisible());
        // The search is recursive and also finds the inner parts of other widgets; only check
        // boxes and labels are measured. A widget narrower than its size hint has less room than
        // its text asks for.
        for (QWidget *w : scroll->widget()->findChildren<QWidget *>()) {
            if (qobject_cast<QCheckBox *>(w) || qobject_cast<QLabel *>(w))
                QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(dialog->tabs->tabText(page) + ": " + w->property("text").toString()));
        }
        // Draws the dialog with its children into an image of its own, so other windows on the
        // screen do not get into the picture.
        const QImage image = dialog->grab().toImage();
        QVERIFY(!image.isNull());
        // Pictures to look at when LUMORA_SHOT_DIR names a folder.
        const QString shots = qEnvironmentVariable("LUMORA_SHOT_DIR");
        if (!shots.isEmpty())
            image.save(QDir(shots).filePath(QStringLiteral("settings-%1-%2-%3.png").arg(theme, language).arg(page)));
    }
    // The tab bar shows all five titles without scroll arrows.
    QTabBar *bar = dialog->tabs->tabBar();
    // When tabs do not fit, the bar lays the last one out beyond its own width. The right edge of
    // the last tab therefore speaks for all the tabs before it.
    QVERIFY(bar->tabRect(bar->count() - 1).right() <= bar->width());
}

void SettingsDialogTest::popup_lists_read_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("list");
    // Two themes by four lists make eight rows. The list names are matched by the tests that use
    // this table, and a name they do not know would end up at the audio list.
    for (const char *theme : {"light", "dark"}) {
        for (const char *list : {"theme", "language", "seek", "audio"})
            QTest::addRow("%s, %s", theme, list) << QString::fromLatin1(theme) << QString::fromLatin1(list);
    }
}

// An open drop-down list is a window of its own: every item in it, the
// highlighted one too, reads at a contrast of at least 4.5 to 1.
void SettingsDialogTest::popup_lists_read()
{
    QFETCH(QString, theme);
    QFETCH(QString, list);
    Values v;
    v.theme = theme;
    v.audio_devices = kDevices;
    auto dialog = make_dialog(v);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QComboBox *combo = list == "theme" ? dialog->theme_combo
                       : list == "language" ? dialog->language_combo
                       : list == "seek" ? dialog->seek_combo
                                        : dialog->audio_combo;
    // The list's page must be in front, because the pop-up is placed by the position of the
    // visible combo box.
    for (int page = 0; page < dialog->tabs->count(); ++page)
        if (dialog->tabs->widget(page)->isAncestorOf(combo))
            dialog->tabs->setCurrentIndex(page);
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    // The view lives in a pop-up container, and window() climbs up to it. If that gave the dialog,
    // the picture below would show the wrong window, which the next check rules out.
    QWidget *popup = view->window();
    QVERIFY(popup != dialog.get());
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    const QImage shown = lumora_test::shown_popup(popup, false);
    QVERIFY(!shown.isNull());
    const QString shots = qEnvironmentVariable("LUMORA_SHOT_DIR");
    if (!shots.isEmpty())
        shown.save(QDir(shots).filePath(QStringLiteral("settings-list-%1-%2.png").arg(theme, list)));
    for (int row = 0; row < combo->count(); ++row) {
        // The rectangle is in the coordinates of the view's viewport. It is moved into those of
        // the pop-up before it is used on the picture, since frame and margins shift the two
        // against each other.
        const QRect item = view->visualRect(view->model()->index(row, 0));
        QVERIFY(item.isValid());
        const QRect on_popup(view->viewport()->mapTo(popup, item.topLeft()), item.size());
        // The intersection keeps the pixel lookups within the picture. An item lying wholly
        // outside it leaves no pixels, gives a ratio of 1 and fails, so a row that is cut away
        // does not pass unnoticed.
        const double ratio = row_contrast(shown, on_popup & shown.rect());
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(combo->itemText(row)).arg(ratio)));
    }
    combo->hidePopup();
}

// Uses the same theme and list rows as popup_lists_read, so a row added there is run here as well.
void SettingsDialogTest::popup_items_line_up_data() { popup_lists_read_data(); }

// In an open drop-down list every item's text starts at the same place, the
// current one too, and nothing is drawn beside a text.
void SettingsDialogTest::popup_items_line_up()
{
    QFETCH(QString, theme);
    QFETCH(QString, list);
    Values v;
    v.theme = theme;
    v.audio_devices = kDevices;
    auto dialog = make_dialog(v);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QComboBox *combo = list == "theme" ? dialog->theme_combo
                       : list == "language" ? dialog->language_combo
                       : list == "seek" ? dialog->seek_combo
                                        : dialog->audio_combo;
    for (int page = 0; page < dialog->tabs->count(); ++page)
        if (dialog->tabs->widget(page)->isAncestorOf(combo))
            dialog->tabs->setCurrentIndex(page);
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QWidget *popup = view->window();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    const QImage shown = lumora_test::shown_popup(popup, false);
    const QFontMetrics metrics(view->font());
    // Empty until the first row has been measured. That row becomes the reference for those below
    // it, so no fixed distance from the border is written into the test.
    std::optional<int> first_left;
    for (int row = 0; row < combo->count(); ++row) {
        const QRect item = view->visualRect(view->model()->index(row, 0));
        const QRect area = QRect(view->viewport()->mapTo(popup, item.topLeft()), item.size()) & shown.rect();
        // The row's most common colour is its background; ink is what
        // stands out from it.
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[shown.pixel(x, y)];
        // Picks the entry with the highest count; first is the colour, second how many pixels have
        // it.
        const QRgb background = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                                                 [](auto a, auto b) { return a.second < b.second; })->first;
        // The two ends start crossed over, so the first pixel of ink sets both. Without ink they
        // stay that way, and the check for left < right reports the row instead of measuring
        // nothing.
        int left = area.right();
        int right = area.left();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // The limit is lower than the 4.5 asked of readable text, because this looks for
                // anything visible beside the text, such as a faint tick. Pixels closer to the
                // background than 2 to 1, like the soft rims of letters, are left out.
                if (contrast(QColor(shown.pixel(x, y)), QColor(background)) >= 2.0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        const QString text = combo->itemText(row);
        QVERIFY2(left < right, qPrintable(text));
        const QByteArray where = QStringLiteral("%1: ink from %2 to %3, text %4 wide")
                                     .arg(text).arg(left).arg(right).arg(metrics.horizontalAdvance(text)).toUtf8();
        // Both ends are ink, hence the + 1. Ink from 10 to 50 is 41 pixels wide; with a text width
        // of 40 the limit is 43 and the row passes. A mark drawn beside the text would stretch the
        // ink well past the 3 spare pixels.
        QVERIFY2(right - left + 1 <= metrics.horizontalAdvance(text) + 3, where.constData());
        if (!first_left)
            first_left = left;
        // Letters do not all begin at the same distance from their origin, so a difference of 2
        // pixels is allowed. An item indented for a check mark would be off by more.
        QVERIFY2(qAbs(left - *first_left) <= 2, where.constData());
    }
    combo->hidePopup();
}

void SettingsDialogTest::pages_fit_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("points");
    // The program's own font size, and a larger one.
    for (int points : {10, 12}) {
        for (const char *language : {"en", "ru"}) {
            for (const char *theme : {"light", "dark"})
                QTest::addRow("%s %s %dpt", theme, language, points)
                    << QString::fromLatin1(theme) << QString::fromLatin1(language) << points;
        }
    }
}

// Shown at its own size, the dialog fits every page's widest text inside the
// page (nothing runs past its right border), and a page either fits its
// height or scrolls by at least a row, never by a few pixels.
void SettingsDialogTest::pages_fit()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(int, points);
    // Read before the font is replaced, since it is the value that gets put back.
    const QFont app_font = QApplication::font();
    // The application font must be set before the dialog is built, so that its sizes are worked
    // out from this font.
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), points));
    // Puts the font back in its destructor. The check macros leave the function by return when
    // they fail, so a plain call at the end would be skipped and the larger font would stay for
    // the tests that follow.
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{app_font};

    Values v = all_boxes(true);
    v.theme = theme;
    v.audio_devices = kDevices;
    auto dialog = make_dialog(v, language);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    for (int page = 0; page < dialog->tabs->count(); ++page) {
        dialog->tabs->setCurrentIndex(page);
        auto *scroll = dialog->tabs->widget(page)->findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->widget()->isVisible());
        // Switching the page leaves layout work in the event queue. It is handled here, so the
        // measures below are those of the finished page.
        QApplication::processEvents();
        const QString where = dialog->tabs->tabText(page);
        QWidget *viewport = scroll->viewport();
        // Starts at the largest int, so the first control sets it. It ends as the height of the
        // lowest control on the page, the measure for what counts as a real scroll distance.
        int row = std::numeric_limits<int>::max();
        // Only the page's own controls are measured. The inner widgets of a combo box would
        // otherwise lower the row height and loosen the check on scrolling.
        for (QWidget *w : scroll->widget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!qobject_cast<QCheckBox *>(w) && !qobject_cast<QLabel *>(w) && !qobject_cast<QComboBox *>(w))
                continue;
            // Adds the width the control asks for to its left edge, not the width it was given. A
            // control squeezed to fit would look fine by its real width: at x 12 with a hint of
            // 500 it needs 512 pixels, however narrow it is drawn.
            const int right = w->mapTo(viewport, QPoint(0, 0)).x() + w->sizeHint().width();
            QVERIFY2(right <= viewport->width(),
                     qPrintable(QStringLiteral("%1: \"%2\" needs %3 of %4 pixels")
                                    .arg(where, w->property("text").toString())
                                    .arg(right)
                                    .arg(viewport->width())));
            row = std::min(row, w->height());
        }
        // The maximum is the number of pixels the page can be moved. With a lowest control of 20
        // pixels, 0 and 24 pass, while 5 fails: such a page looks complete and yet shifts a little
        // under the wheel.
        const int range = scroll->verticalScrollBar()->maximum();
        QVERIFY2(range == 0 || range >= row, qPrintable(QStringLiteral("%1 scrolls by %2 pixels").arg(where).arg(range)));
    }
    QVERIFY(dialog->height() <= 600);
}

void SettingsDialogTest::fits_a_small_screen_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("screen");
    // The scale is kept as text because it goes unchanged into an environment variable; the test
    // turns it into a number only to check the width.
    QTest::addColumn<QString>("scale");
    for (const char *language : {"en", "ru"}) {
        for (const char *theme : {"light", "dark"}) {
            QTest::addRow("%s %s, 1024x600 at 2", theme, language)
                << QString::fromLatin1(theme) << QString::fromLatin1(language) << QSize(1024, 600) << "2";
            QTest::addRow("%s %s, 1920x1080", theme, language)
                << QString::fromLatin1(theme) << QString::fromLatin1(language) << QSize(1920, 1080) << "1";
        }
    }
}

// On a small screen (1024x600 at scale 2 leaves 512x300) the dialog stays on
// the screen, every page title shows whole, no check box's text is cut (it
// has the width it needs, or it wraps and has the height that takes), and a
// page that does not fit scrolls. Each row runs again in a process of its
// own, on a screen of its size.
void SettingsDialogTest::fits_a_small_screen()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    // Splits the test into two roles. The first process lacks the variable, prepares the screen,
    // starts the same row again and reports its outcome. The second finds the variable set and
    // goes on to the real checks; without this mark it would start yet another process, and so on.
    if (!qEnvironmentVariableIsSet(kOnOwnScreen)) {
        const QString platform =
            lumora_test::offscreen_platform_with_screen(scratch.filePath(QStringLiteral("screen.json")), screen);
        QVERIFY(!platform.isEmpty());
        QProcessEnvironment env;
        // Qt reads the platform and the scale when the application object is created, so they
        // cannot be changed for the running process. This is why a new one is needed.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        env.insert(QString::fromLatin1(kOnOwnScreen), QStringLiteral("1"));
        QVERIFY2(lumora_test::rerun_current_case(env, 60000), "the case failed on its own screen (its output is above)");
        return;
    }
    // Screen sizes are in scaled pixels, so 1024 at a scale of 2 has to read as 512. The
    // comparison proves that the platform and the scale took effect; otherwise the checks could
    // pass on a screen of another size.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(available.width(), qRound(screen.width() / scale.toDouble()));

    Values v = all_boxes(true);
    v.theme = theme;
    v.audio_devices = kDevices;
    auto dialog = make_dialog(v, language);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QApplication::processEvents();
    // Puts the dialog's current size in front of a message. It reads the size when called, so
    // later resizing shows up. It returns a byte array, which lives until the end of the check
    // that uses its constData().
    const auto where = [&dialog](const QString &what) {
        return QStringLiteral("dialog %1x%2: %3").arg(dialog->width()).arg(dialog->height()).arg(what).toUtf8();
    };
    QVERIFY2(available.contains(dialog->geometry()), where(QStringLiteral("off the screen")).constData());

    // Every title whole inside the bar, and no scroll arrows over it.
    QTabBar *bar = dialog->tabs->tabBar();
    for (int tab = 0; tab < bar->count(); ++tab) {
        const QRect rect = bar->tabRect(tab);
        const int text = bar->fontMetrics().horizontalAdvance(bar->tabText(tab));
        // The tab must be wider than its text, not just as wide, because the title needs some room
        // on both sides. A tab with a shortened title would be at or below the text's width.
        QVERIFY2(bar->rect().contains(rect) && rect.width() > text,
                 where(QStringLiteral("tab \"%1\" at %2..%3 of %4, text %5 wide")
                           .arg(bar->tabText(tab)).arg(rect.left()).arg(rect.right()).arg(bar->width()).arg(text))
                     .constData());
    }
    // QTabBar's scroll arrows are tool buttons among its children, and they exist even while
    // hidden, so their visibility is what counts.
    for (QToolButton *arrow : bar->findChildren<QToolButton *>())
        QVERIFY2(!arrow->isVisible(), where(QStringLiteral("the tabs scroll behind arrows")).constData());

    for (int page = 0; page < dialog->tabs->count(); ++page) {
        dialog->tabs->setCurrentIndex(page);
        auto *scroll = dialog->tabs->widget(page)->findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->widget()->isVisible());
        QApplication::processEvents();
        QWidget *content = scroll->widget();
        QWidget *viewport = scroll->viewport();
        // Follows the lowest edge of the check boxes. Each page has check boxes below its lists,
        // so this is also the lower end of the page's controls.
        int bottom = 0;
        for (QCheckBox *box : content->findChildren<QCheckBox *>()) {
            // Worded before the checks because two of them use it. The height is given as -1 for a
            // box that does not wrap.
            const QString what = QStringLiteral("\"%1\" %2x%3 at x %4 in a page %5 wide; needs %6 wide or %7 high")
                                     .arg(box->text()).arg(box->width()).arg(box->height())
                                     .arg(box->mapTo(viewport, QPoint()).x()).arg(viewport->width())
                                     .arg(box->sizeHint().width())
                                     .arg(box->hasHeightForWidth() ? box->heightForWidth(box->width()) : -1);
            // Either is enough: the box has the width for its text on one line, or it wraps and is
            // as tall as the wrapped text needs at its present width. A box that wraps but was
            // given one line's height fails both.
            const bool whole = box->width() >= box->sizeHint().width();
            const bool wrapped = box->hasHeightForWidth() && box->height() >= box->heightForWidth(box->width());
            QVERIFY2(whole || wrapped, where(what).constData());
            // Wrapping alone is not enough: the right edge, mapped into the visible area, must lie
            // inside it, as the page cannot be scrolled sideways.
            QVERIFY2(box->mapTo(viewport, QPoint(box->width(), 0)).x() <= viewport->width(), where(what).constData());
            // Measured within the content widget, so the scroll position does not change it.
            // QRect's bottom() is the last row inside the box, one less than top plus height,
            // which the + 1 below makes up for.
            bottom = std::max(bottom, box->geometry().bottom());
        }
        // What does not fit the page is reached by scrolling.
        const int hidden = bottom + 1 - viewport->height();
        // A lowest row of 399 in a viewport 250 high leaves 399 + 1 - 250 = 150 pixels hidden, and
        // the bar must reach at least 150. If the page fits, the number is zero or negative and a
        // bar that cannot move is accepted.
        QVERIFY2(hidden <= scroll->verticalScrollBar()->maximum(),
                 where(QStringLiteral("%1: %2 px below the page, scrolls %3")
                           .arg(dialog->tabs->tabText(page)).arg(hidden)
                           .arg(scroll->verticalScrollBar()->maximum()))
                     .constData());
        const QString shots = qEnvironmentVariable("LUMORA_SHOT_DIR");
        if (!shots.isEmpty())
            dialog->grab().save(QDir(shots).filePath(
                QStringLiteral("settings-small-%1-%2-%3-%4.png").arg(theme, language).arg(screen.width()).arg(page)));
    }
}

void SettingsDialogTest::wheel_scrolls_past_a_list_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("ru") << "ru";
}

// The mouse wheel over a drop-down that does not have the focus scrolls the
// page and leaves the list's value; once the list has the focus, the wheel
// changes its value.
void SettingsDialogTest::wheel_scrolls_past_a_list()
{
    QFETCH(QString, language);
    Values v = all_boxes(true);
    // A value from the middle of the list, so that a turn of the wheel in either direction would
    // visibly change it. At the end of the list an unwanted step could go unnoticed.
    v.seek_step_seconds = 10;
    auto dialog = make_dialog(v, language);
    // Low enough for the Playback page to need its scroll bar.
    dialog->resize(500, 300);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->tabs->setCurrentIndex(1);
    auto *scroll = dialog->tabs->widget(1)->findChild<QScrollArea *>();
    QComboBox *combo = dialog->seek_combo;
    QTRY_VERIFY(combo->isVisible());
    // The range is known only after the layout has run. Without one the page could not move, and
    // the wheel would have nothing to show.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // Moves the focus to a button outside the page, since showing the page may have given it to
    // the list.
    dialog->ok_button->setFocus();
    QVERIFY(!combo->hasFocus());

    turn_wheel(combo, combo->rect().center(), -1);
    // Checked at once, and together with the focus: had the wheel given the list the focus, the
    // next notch would change the setting by accident.
    QCOMPARE(combo->currentText(), QStringLiteral("10"));
    QVERIFY(!combo->hasFocus());
    QTRY_VERIFY(scroll->verticalScrollBar()->value() > 0);

    // Back up the page, then the list with the focus takes the wheel.
    scroll->verticalScrollBar()->setValue(0);
    // The page stands at the top again, so the list is back under the point that is aimed at, and
    // any movement of the page would show as a value above 0.
    combo->setFocus();
    QTRY_VERIFY(combo->hasFocus());
    // The same turn as before, so the focus is the only difference. One notch down goes to the
    // next item, from 10 to 15, and the page must stay at 0 because the list has used up the
    // event.
    turn_wheel(combo, combo->rect().center(), -1);
    QCOMPARE(combo->currentText(), QStringLiteral("15"));
    QCOMPARE(scroll->verticalScrollBar()->value(), 0);
}

// The class is declared in a source file, so the moc output for its Q_OBJECT has to be included
// after it; without that include the slots' meta-object code would be missing at link time.
LUMORA_TEST_MAIN(SettingsDialogTest)
#include "tst_settings_dialog.moc"
