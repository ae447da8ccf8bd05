// The window's settings command: the dialog it opens, what Cancel leaves and
// what Save writes, mirrors and re-applies at once.
#include "common/test_env.h"

#include "core/paths.h"
#include "core/settings.h"
#include "core/theme.h"
#include "core/translations.h"
#include "ui/dialogs/base.h"
#include "ui/dialogs/settings.h"
#include "ui/player/start_notice.h"
#include "ui/player/window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

// Runs a real VideoPlayer through open_settings() and then compares the settings file, the
// window's settings map and the live widgets. The dialog is modal, so a test first calls answer(),
// whose timer works the dialog from inside its event loop, and only then opens it; the windows met
// on the way are listed in `seen`. init() writes a known file before the window is built. Several
// tests then edit that file with update_settings_file() to play a second running copy, so that the
// file and the window's map disagree when the dialog opens.
#define JSON_COMPARE(actual, expected) \
    QVERIFY2(Json(actual) == Json(expected), (Json(actual).dump() + " != " + Json(expected).dump()).c_str())

namespace {

// Clears the path whether it holds a file or a folder, because unsaved_settings_are_reported()
// puts a folder there. QFile::remove does not delete a folder, hence the recursive removal after
// it. A missing target is no error.
void remove_settings()
{
    QFile::remove(settings_path());
    QDir(settings_path()).removeRecursively();
    QFile::remove(legacy_settings_path());
}

// Gives an empty array when the file is missing or cannot be opened, so a test comparing two
// results must first check that one of them is not empty.
QByteArray file_bytes()
{
    QFile file(settings_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Settings that a saved file must hold as JSON booleans; save_writes_mirrors_and_applies() checks
// each of them.
const char *const kBoxKeys[] = {
    "resume_playback", "auto_resume_last", "double_click_toggle", "middle_click_fullscreen", "hide_cursor_playback",
    "auto_hide_controls", "auto_hide_playlist", "click_toggle_controls", "always_on_top", "minimize_to_tray",
    "remember_window_position", "show_seek_preview", "playlist_hover_open", "playlist_attached_to_window",
    "pause_on_minimize", "prompt_delete_after_view", "instance_remember_choice", "associate_files", "monochrome_icon",
};

} // namespace

// Qt Test calls init() before and cleanup() after every test function, and for a data-driven one
// around every row, so no row sees the window or the file of another.
class SettingsCommandTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoPlayer> w;
    // Null outside a test that called answer(). The test object is its parent, but it is deleted
    // by hand so that no handler outlives the test it belongs to.
    QTimer *watch = nullptr;
    QStringList seen;  // "Class|title|text" of every modal window answered

    // Answers each modal window once it is up: the settings dialog with
    // `on_settings`, a message box by accepting it.
    void answer(std::function<void(SettingsDialog *)> on_settings)
    {
        // A test may call this twice, as save_writes_mirrors_and_applies() does. Dropping the old
        // timer leaves one handler at work, the latest.
        delete watch;
        watch = new QTimer(this);
        // Polling is needed because open_settings() does not return while the dialog is up; timers
        // still fire in the dialog's own event loop.
        watch->setInterval(20);
        connect(watch, &QTimer::timeout, this, [this, on_settings] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal->property("answered").toBool() || !modal->isVisible())
                return;
            // Marked before the handler runs: a later tick may still find the same window active,
            // and it must not be answered or recorded twice.
            modal->setProperty("answered", true);
            if (auto *dialog = qobject_cast<SettingsDialog *>(modal)) {
                // Recorded before the handler clicks anything, so the dialog comes ahead of any
                // message box its Save leads to; unsaved_settings_are_reported() relies on the box
                // being seen[1].
                seen << QStringLiteral("SettingsDialog|") + dialog->windowTitle();
                on_settings(dialog);
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen << QStringLiteral("QMessageBox|") + box->windowTitle() + "|" + box->text();
                box->accept();
            }
        });
        watch->start();
    }

private slots:
    void init()
    {
        // Also done at the start, in case an earlier run ended before its cleanup.
        remove_settings();
        seen.clear();
        // Starting from the defaults gives the remaining keys known values; tests rely on a seek
        // step of 10, always-on-top off and minimize-to-tray on.
        Settings start = default_settings();
        start["theme"] = "light";
        start["language"] = "en";
        start["audio_device_id"] = "beef";  // an output that is not plugged in
        start["instance_remember_choice"] = true;
        start["instance_choice"] = "new";
        start["volume_level"] = 35;
        // Must come before the window is built, which loads its settings then. Saving later would
        // leave the window running with other values.
        QVERIFY(save_settings(start));
        w = std::make_unique<VideoPlayer>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup()
    {
        // A failed check returns from the test at once, skipping its own reset, so the simulated
        // outage is ended here too; otherwise the next init() could not save.
        settings_detail::simulated_disk_full() = {};
        delete watch;
        watch = nullptr;
        // The window goes before the files do, so that anything it might still write is removed
        // with them.
        w.reset();
        remove_settings();
    }

    void dialog_shows_the_file_as_it_is_now();
    void cancel_changes_nothing_data();
    void cancel_changes_nothing();
    void save_writes_mirrors_and_applies();
    void save_writes_only_what_was_changed_data();
    void save_writes_only_what_was_changed();
    void unsaved_settings_are_reported();
    void untouched_answers_keep_what_another_copy_saved();
    void unticked_box_outlasts_a_full_disk();
    void notice_outlasts_a_new_look_data();
    void notice_outlasts_a_new_look();
};

void SettingsCommandTest::dialog_shows_the_file_as_it_is_now()
{
    // Another copy saved after this window loaded; the window still runs
    // with what it loaded.
    QVERIFY(update_settings_file([](Settings &s) {
        // Each value differs from what the window loaded: light, 10, false and true. The dialog's
        // answers therefore show which of the two sources it read.
        s["theme"] = "dark";
        s["seek_step_seconds"] = 15;
        s["always_on_top"] = true;
        s["minimize_to_tray"] = false;
    }));
    QString theme, language, seek, audio;
    // Each starts as the opposite of what is expected, so the check below fails if the handler
    // never ran.
    bool on_top = false, tray = true, instance = false;
    answer([&](SettingsDialog *d) {
        theme = d->theme_combo->currentText();
        language = d->language_combo->currentText();
        seek = d->seek_combo->currentText();
        audio = d->audio_combo->currentText();
        on_top = d->always_on_top_checkbox->isChecked();
        tray = d->minimize_to_tray_checkbox->isChecked();
        instance = d->instance_remember_checkbox->isChecked();
        d->cancel_button->click();
    });
    w->open_settings();
    // One entry proves that the dialog opened once and that no message box followed it.
    QCOMPARE(seen, QStringList{"SettingsDialog|Settings"});
    QCOMPARE(theme, QStringLiteral("Dark"));
    QCOMPARE(language, QStringLiteral("English"));
    QCOMPARE(seek, QStringLiteral("15"));
    // The saved device "beef" is not among the outputs offered, so the list falls back to this
    // entry. Other tests check that the file keeps "beef" all the same.
    QCOMPARE(audio, QStringLiteral("System default"));
    QVERIFY(on_top && !tray && instance);
    // Looking changed nothing of the window.
    QCOMPARE(w->seek_step_seconds, 10);
    QVERIFY(!w->always_on_top && w->minimize_to_tray);
    // The file says dark by now; cancelling does not pull the other copy's values into the
    // window's map.
    JSON_COMPARE(w->settings["theme"], "light");
}

void SettingsCommandTest::cancel_changes_nothing_data()
{
    QTest::addColumn<bool>("title_bar");
    QTest::newRow("cancel button") << false;
    QTest::newRow("title bar close") << true;
}

void SettingsCommandTest::cancel_changes_nothing()
{
    QFETCH(bool, title_bar);
    const QByteArray before = file_bytes();
    // Without this, a file that could not be read would equal itself as empty bytes and the
    // comparison after Cancel would prove nothing.
    QVERIFY(!before.isEmpty());
    const Settings map_before = w->settings;
    // The panel's style sheet carries the theme's colours, so an unchanged sheet shows that no new
    // theme was applied, not even for a preview left behind.
    const QString sheet_before = w->glass_panel->styleSheet();
    answer([title_bar](SettingsDialog *d) {
        // Everything changed, then thrown away.
        d->theme_combo->setCurrentIndex(2);
        d->language_combo->setCurrentIndex(2);
        d->seek_combo->setCurrentIndex(3);
        for (QCheckBox *box : d->findChildren<QCheckBox *>())
            box->toggle();
        // The title bar is the dialog's own widget, so its close button is clicked like any other;
        // both ways out must end the same.
        if (title_bar)
            d->findChild<GlassTitleBar *>()->close_button()->click();
        else
            d->cancel_button->click();
    });
    w->open_settings();
    QCOMPARE(seen.size(), 1);
    // Compared byte for byte, which also catches a rewrite that keeps the values but changes their
    // layout.
    QCOMPARE(file_bytes(), before);
    QVERIFY(w->settings == map_before);
    QCOMPARE(w->seek_step_seconds, 10);
    QVERIFY(!w->always_on_top && w->minimize_to_tray);
    QCOMPARE(w->t("settings"), QStringLiteral("Settings"));
    QCOMPARE(w->glass_panel->styleSheet(), sheet_before);
}

void SettingsCommandTest::save_writes_mirrors_and_applies()
{
    answer([](SettingsDialog *d) {
        // Entries are picked by their data, not their position or label, so the test holds
        // whatever the order or language of the list. A value not offered gives -1, which clears
        // the choice and fails the checks below.
        d->theme_combo->setCurrentIndex(d->theme_combo->findData("dark"));
        d->language_combo->setCurrentIndex(d->language_combo->findData("ru"));
        d->seek_combo->setCurrentIndex(d->seek_combo->findData(15));
        d->always_on_top_checkbox->setChecked(true);
        d->minimize_to_tray_checkbox->setChecked(false);
        d->instance_remember_checkbox->setChecked(false);
        d->associate_files_checkbox->setChecked(true);
        d->ok_button->click();
    });
    w->open_settings();
    QCOMPARE(seen, QStringList{"SettingsDialog|Settings"});  // no warning: the file was saved

    const Settings file = Json::parse(file_bytes().toStdString());
    JSON_COMPARE(file["theme"], "dark");
    JSON_COMPARE(file["language"], "ru");
    // The type is checked on its own because the JSON library compares numbers by value: 15.0
    // would pass the next check too.
    QVERIFY(file["seek_step_seconds"].is_number_integer());
    JSON_COMPARE(file["seek_step_seconds"], 15);
    // The unplugged output was not offered and not touched: it stays.
    JSON_COMPARE(file["audio_device_id"], "beef");
    for (const char *key : kBoxKeys)
        QVERIFY2(file[key].is_boolean(), key);
    JSON_COMPARE(file["always_on_top"], true);
    JSON_COMPARE(file["minimize_to_tray"], false);
    JSON_COMPARE(file["instance_remember_choice"], false);
    JSON_COMPARE(file["associate_files"], true);
    // Keys the dialog does not offer are saved as they were.
    JSON_COMPARE(file["volume_level"], 35);
    JSON_COMPARE(file["instance_choice"], "new");
    // The window's map, written out as text, must be exactly the file: neither side holds a key or
    // value that the other lacks.
    QCOMPARE(QByteArray::fromStdString(settings_to_text(w->settings)), file_bytes());

    // Mirrored into the window and applied at once.
    QCOMPARE(w->seek_step_seconds, 15);
    QVERIFY(w->always_on_top && !w->minimize_to_tray && w->associate_files);
    QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(w->language_code, QStringLiteral("ru"));
    QCOMPARE(w->t("settings"), QString::fromUtf8("Настройки"));
    // An action keeps the text it was given, so this shows that existing actions were
    // retranslated, not just that new lookups use Russian.
    QCOMPARE(w->settings_action->text(), QString::fromUtf8("Настройки"));
    QVERIFY(w->glass_panel->styleSheet().contains(get_theme_colors("dark").css("panel_bg")));
    QVERIFY(w->controls_visible);

    // The next dialog speaks the new language and shows the new values.
    QString title, theme;
    answer([&](SettingsDialog *d) {
        title = d->windowTitle();
        // Read as the stored value, since the label shown is now Russian.
        theme = d->selected_theme();
        d->cancel_button->click();
    });
    w->open_settings();
    QCOMPARE(title, QString::fromUtf8("Настройки"));
    QCOMPARE(theme, QStringLiteral("dark"));
}

void SettingsCommandTest::save_writes_only_what_was_changed_data()
{
    // A small code read by the handler: "on top" at the start ticks the box, "light" alone picks
    // that theme, "other copy" at the end makes a second save while the dialog is up. "on top,
    // other copy" does both.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("on_top");
    QTest::addColumn<QString>("theme");
    QTest::newRow("nothing") << "" << false << "dark";
    QTest::newRow("a box ticked") << "on top" << true << "dark";
    // Back to what this window still runs with: a change all the same.
    QTest::newRow("theme back to the window's") << "light" << false << "light";
    // Another copy saves while the dialog is open.
    QTest::newRow("a box ticked, another copy saves meanwhile") << "on top, other copy" << true << "dark";
}

// Another copy saved Theme: Dark and file associations after this window
// loaded: this window's Save writes what its user changed and nothing else,
// and the window then runs with the file's answers.
void SettingsCommandTest::save_writes_only_what_was_changed()
{
    QFETCH(QString, edit);
    QFETCH(bool, on_top);
    QFETCH(QString, theme);
    QVERIFY(update_settings_file([](Settings &s) {
        s["theme"] = "dark";
        s["associate_files"] = true;
        // An entry the dialog knows nothing of, and which the window's map does not have either:
        // writing that whole map back would lose it.
        s["positions"]["/v/other.mkv"] = Json::object({{"path", "/v/other.mkv"}, {"pos", 5}});
    }));
    answer([edit](SettingsDialog *d) {
        if (edit.startsWith("on top"))
            d->always_on_top_checkbox->setChecked(true);
        if (edit == "light")
            d->theme_combo->setCurrentIndex(d->theme_combo->findData("light"));
        if (edit.endsWith("other copy"))
            QVERIFY(update_settings_file([](Settings &s) {
                // Saved after the dialog filled its controls: it still shows the tray box ticked
                // and English. Neither was touched, so neither may be written back.
                s["minimize_to_tray"] = false;
                s["language"] = "ru";
            }));
        d->ok_button->click();
    });
    w->open_settings();
    QCOMPARE(seen, QStringList{"SettingsDialog|Settings"});

    const Settings file = Json::parse(file_bytes().toStdString());
    // Traced for "on top, other copy": the file held dark, tray on and English when the dialog
    // opened, then tray off and Russian. Save adds only always-on-top, so the file ends with dark,
    // on top, tray off and Russian.
    JSON_COMPARE(file["theme"], theme.toStdString());
    JSON_COMPARE(file["associate_files"], true);
    JSON_COMPARE(file["always_on_top"], on_top);
    JSON_COMPARE(file["audio_device_id"], "beef");
    JSON_COMPARE(file["instance_remember_choice"], true);
    const bool other_copy = edit.endsWith("other copy");
    JSON_COMPARE(file["minimize_to_tray"], !other_copy);
    JSON_COMPARE(file["language"], other_copy ? "ru" : "en");
    QVERIFY(file["positions"].contains("/v/other.mkv"));

    // The window follows the file.
    for (const char *key : {"theme", "associate_files", "always_on_top", "minimize_to_tray", "language"})
        QVERIFY2(w->settings[key] == file[key], key);
    // Nobody ticked this in the dialog; the window can only have it from the file, read again as
    // part of Save.
    QVERIFY(w->associate_files);
    QCOMPARE(w->always_on_top, on_top);
    QCOMPARE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on_top);
    QCOMPARE(w->minimize_to_tray, !other_copy);
    QCOMPARE(w->language_code, other_copy ? QStringLiteral("ru") : QStringLiteral("en"));
    QVERIFY(w->glass_panel->styleSheet().contains(get_theme_colors(theme).css("panel_bg")));
}

void SettingsCommandTest::unsaved_settings_are_reported()
{
    // A folder where the file should be: no save can replace it.
    QVERIFY(QFile::remove(settings_path()));
    // The folder takes the file's own path, so the failure comes from the file system itself, not
    // from the simulated full disk used elsewhere.
    QVERIFY(QDir().mkpath(settings_path()));
    answer([](SettingsDialog *d) {
        d->theme_combo->setCurrentIndex(d->theme_combo->findData("dark"));
        d->language_combo->setCurrentIndex(d->language_combo->findData("ru"));
        d->ok_button->click();
    });
    w->open_settings();
    // Waits with the event loop running, because the warning may come up only after
    // open_settings() has returned.
    QTRY_COMPARE(seen.size(), 2);
    // Told in the language just chosen, after the new settings were applied.
    QVERIFY2(seen[1].startsWith(QString::fromUtf8("QMessageBox|Настройки не сохранены|")), qPrintable(seen[1]));
    QVERIFY(seen[1].contains(QDir::toNativeSeparators(settings_path())));
    QCOMPARE(w->t("settings"), QString::fromUtf8("Настройки"));
    QVERIFY(w->glass_panel->styleSheet().contains(get_theme_colors("dark").css("panel_bg")));
    // The failed write does not undo the choice: the window goes on with it in memory.
    JSON_COMPARE(w->settings["theme"], "dark");
}

void SettingsCommandTest::untouched_answers_keep_what_another_copy_saved()
{
    // Another copy (or a hand edit) changes every key the dialog offers, and
    // one it does not, after this window loaded.
    const char *const answered[] = {
        "theme", "resume_playback", "auto_resume_last", "seek_step_seconds", "audio_device_id", "language",
        "double_click_toggle", "middle_click_fullscreen", "hide_cursor_playback", "auto_hide_controls",
        "auto_hide_playlist", "click_toggle_controls", "always_on_top", "minimize_to_tray",
        "remember_window_position", "show_seek_preview", "playlist_hover_open", "playlist_attached_to_window",
        "pause_on_minimize", "prompt_delete_after_view", "instance_remember_choice", "associate_files",
        "monochrome_icon"};
    // Only booleans are flipped; the other keys get explicit values below, each different from the
    // light, "en", 10 and "beef" the window holds.
    QVERIFY(update_settings_file([&](Settings &s) {
        for (const char *key : answered)
            if (s[key].is_boolean())
                s[key] = !s[key].get<bool>();
        s["theme"] = "dark";
        s["language"] = "ru";
        s["seek_step_seconds"] = 20;
        s["audio_device_id"] = "cafe";
        s["volume_level"] = 99;
    }));
    // Taken as the reference after the other copy's save, so the loop below compares with what was
    // really stored, key by key.
    const Settings other = load_settings();

    // Saved with nothing touched: the file stays as the other copy left it,
    // and the window takes its answers.
    answer([](SettingsDialog *d) { d->ok_button->click(); });
    w->open_settings();
    QCOMPARE(seen, QStringList{"SettingsDialog|Settings"});
    const Settings file = Json::parse(file_bytes().toStdString());
    for (const char *key : answered) {
        QVERIFY2(file[key] == other[key], key);
        QVERIFY2(w->settings[key] == other[key], key);
    }
    JSON_COMPARE(file["volume_level"], 99);
    QCOMPARE(w->seek_step_seconds, 20);
    QCOMPARE(w->t("settings"), QString::fromUtf8("Настройки"));
    // Flipped from on, off and off, so the window's own members follow the file and not only its
    // map.
    QVERIFY(!w->minimize_to_tray && w->always_on_top && w->associate_files);
}

void SettingsCommandTest::unticked_box_outlasts_a_full_disk()
{
    // A reference to state shared by the whole process: changing it here affects the saves of the
    // window.
    auto &full = settings_detail::simulated_disk_full();
    full.settings_writes = true;
    answer([](SettingsDialog *d) {
        d->instance_remember_checkbox->setChecked(false);
        d->ok_button->click();
    });
    w->open_settings();
    QTRY_COMPARE(seen.size(), 2);  // the warning: nothing was saved
    // Saves made during the outage take the file's instance keys first.
    w->persist_settings();
    // Saved twice on purpose: the first failed save must not use up the memory of the unsaved
    // answer. The file still says true, and a second save that took it over would tick the box
    // again.
    w->persist_settings();
    JSON_COMPARE(w->settings["instance_remember_choice"], false);

    full.settings_writes = false;
    // The first save that can succeed. It has to carry the answer given during the outage into the
    // file, which has said true up to now.
    w->persist_settings();
    full = {};
    JSON_COMPARE(Json::parse(file_bytes().toStdString())["instance_remember_choice"], false);
    JSON_COMPARE(w->settings["instance_remember_choice"], false);
}

void SettingsCommandTest::notice_outlasts_a_new_look_data()
{
    // Chooses how the notice comes up: a refusal at start-up, or a real load that fails. Each is
    // paired with a change of only the theme or only the language.
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::newRow("missing file, new theme") << true << "dark" << "en";
    QTest::newRow("missing file, new language") << true << "light" << "ru";
    QTest::newRow("unplayable file, new theme") << false << "dark" << "en";
    QTest::newRow("unplayable file, new language") << false << "light" << "ru";
}

void SettingsCommandTest::notice_outlasts_a_new_look()
{
    // The notice that stands in place of the drop hint (a file named at
    // start-up that is not there, a file that cannot be played) stays when
    // the settings dialog changes the theme or the language, and speaks the
    // new language.
    QFETCH(bool, missing);
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QTemporaryDir folder;
    QString name, reason;
    if (missing) {
        name = QStringLiteral("gone away.mp4");
        reason = QStringLiteral("unplayable_missing");
        // The name is never created in the folder, and the notice is raised directly, without a
        // load.
        show_start_refusal_notice(*w, folder.filePath(name), StartRefusal::Missing);
    } else {
        name = QStringLiteral("damaged.mp4");
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Makes 200 lines of 14 bytes, 2800 in all: the file exists and can be read, so the reason
        // must be damage and not absence.
        file.write(QByteArray("no video here\n").repeated(200));
        file.close();
        w->load_media(file.fileName(), true);
        // The limit grows with the window's own load watchdog, three times its span plus 20
        // seconds, so a slow machine has time to reach the verdict.
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), 3 * w->load_watchdog_ms + 20000);
        reason = QStringLiteral("unplayable_damaged");  // it holds nothing to play
    }
    // Builds the expected text from the language's own table instead of asking the window, so it
    // can be compared before and after the switch. It is the sentence with the bare file name,
    // then the reason on a second line.
    const auto notice = [&](const QString &code) {
        const TextTable &table = get_translator(code);
        const QString text = format_text(table.value(QStringLiteral("unplayable_file")), {{QStringLiteral("name"), name}});
        return reason.isEmpty() ? text : text + QStringLiteral("\n") + table.value(reason);
    };
    QCOMPARE(w->placeholder_label->text(), notice(QStringLiteral("en")));

    answer([&](SettingsDialog *d) {
        d->theme_combo->setCurrentIndex(d->theme_combo->findData(theme));
        d->language_combo->setCurrentIndex(d->language_combo->findData(language));
        d->ok_button->click();
    });
    w->open_settings();
    QCOMPARE(seen, QStringList{"SettingsDialog|Settings"});
    QCOMPARE(w->language_code, language);
    QVERIFY(w->glass_panel->styleSheet().contains(get_theme_colors(theme).css("panel_bg")));

    // The text alone is not enough: a re-applied look could keep the label's words while the stack
    // shows another page.
    QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
    QCOMPARE(w->placeholder_label->text(), notice(language));
    // If the Russian table merely repeated the English words, the comparison above would pass
    // without any translation.
    if (language == QLatin1String("ru"))
        QVERIFY(notice(language) != notice(QStringLiteral("en")));
}

LUMORA_TEST_MAIN(SettingsCommandTest)
#include "tst_settings_command.moc"
