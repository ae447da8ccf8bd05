// The commands: file and folder choosers, the docked playlist toggle, and the
// dialogs.
#include "ui/player/menus.h"
#include "ui/player/window.h"

#include "core/paths.h"
#include "core/shown_name.h"
#include "core/theme.h"
#include "ui/dialogs/about.h"
#include "ui/dialogs/playlist.h"
#include "ui/dialogs/settings.h"
#include "ui/dialogs/window_modal.h"

#include <QAudioDevice>
#include <QDir>
#include <QPointer>
#include <QStringList>
#include <QTabWidget>

#include <string>
#include <vector>

VideoPlayer &MenusMixin::self() { return static_cast<VideoPlayer &>(*this); }

QString MenusMixin::media_file_filter()
{
    auto &w = self();
    // The folder playlist's eight extensions, in the chooser's own order.
    const QString patterns = QStringLiteral("*.mp4 *.mkv *.avi *.mov *.flv *.webm *.wmv *.m4v");
#ifdef Q_OS_WIN
    const QString everything = QStringLiteral("*.*");
#else
    // "*.*" would hide the files whose names have no dot.
    const QString everything = QStringLiteral("*");
#endif
    return QStringLiteral("%1 (%2);;%3 (%4)")
        .arg(w.t(QStringLiteral("video_files")), patterns, w.t(QStringLiteral("all_files")),
             everything);
}

void MenusMixin::open_file()
{
    auto &w = self();
    const QStringList files =
        choose_files_window_modal(&w, w.t(QStringLiteral("open_video")), QDir::homePath(), media_file_filter());
    // Exit chosen while the chooser was open: the players are released.
    if (w.allow_close)
        return;
    if (!files.isEmpty())
        w.set_playlist(files, 0, true);
}

void MenusMixin::open_directory()
{
    auto &w = self();
    const QString folder = choose_folder_window_modal(&w, w.t(QStringLiteral("open_directory")), QDir::homePath());
    if (folder.isEmpty() || w.allow_close)
        return;
    // Listed off this thread: a folder on a share may never list.
    w.open_folder_path(folder);
}

void MenusMixin::open_playlist_dialog()
{
    self().toggle_docked_playlist();
}

void MenusMixin::open_media_library_dialog(const QString &initial_tab)
{
    auto &w = self();
    PlaylistDialog dialog(&w, w.playlist, w.playlist_index, w.get_recent_list(), w.media_path, w.t,
                          [&w] { w.clear_recent_positions(); },
                          w.theme_setting(), initial_tab);
    // Held while the dialog runs, so that playlist changes reach its playlist
    // tab; let go on every way out, an exception included.
    w.playlist_dialog = &dialog;
    struct Release {
        QPointer<QDialog> &held;
        ~Release() { held = nullptr; }
    } release{w.playlist_dialog};

    // Exit from the tray while the dialog ran ends the program: load nothing.
    if (exec_window_modal(dialog) != QDialog::Accepted || w.allow_close)
        return;
    const std::optional<QString> path = dialog.selected_path();
    const std::optional<int> index = dialog.selected_index();
    w.playlist_dialog = nullptr;
    if (path && !path->isEmpty())
        w.load_media(*path, true);
    else if (index)
        w.play_playlist_index(*index, true);
}

void MenusMixin::open_recent_dialog()
{
    open_media_library_dialog(QStringLiteral("recent"));
}

namespace {

// The answers the settings dialog gives, named as the settings file names them.
const std::vector<std::string> &dialog_keys()
{
    static const std::vector<std::string> keys = {
        "theme", "resume_playback", "auto_resume_last", "seek_step_seconds", "audio_device_id", "language",
        "double_click_toggle", "middle_click_fullscreen", "hide_cursor_playback", "auto_hide_controls",
        "auto_hide_playlist", "click_toggle_controls", "always_on_top", "minimize_to_tray",
        "remember_window_position", "show_seek_preview", "playlist_hover_open", "playlist_attached_to_window",
        "pause_on_minimize", "prompt_delete_after_view", "instance_remember_choice", "associate_files",
        "monochrome_icon"};
    return keys;
}

// A seek step the list offers, else the usual one.
int seek_step_of(const Settings &s)
{
    const std::int64_t step = s.contains("seek_step_seconds") ? py::int_or(s["seek_step_seconds"], 10) : 10;
    return (step == 5 || step == 10 || step == 15 || step == 20) ? int(step) : 10;
}

// The dialog, showing the answers in `shown` read as the window reads them.
SettingsDialog *settings_dialog_showing(VideoPlayer &w, const Settings &shown)
{
    // The outputs as they are now; the list is not refreshed while the dialog is open.
    QVector<AudioOutputChoice> outputs;
    for (const QAudioDevice &device : AudioMixin::known_audio_outputs())
        outputs.append({device.description(), AudioMixin::device_id_to_hex(device)});
    std::optional<QString> audio_device_id;
    if (shown.contains("audio_device_id") && shown["audio_device_id"].is_string())
        audio_device_id = py::from_json_string(shown["audio_device_id"]);
    const auto flag = [&shown](const char *key, bool fallback) { return py::flag_or(shown, key, fallback); };
    return new SettingsDialog(
        &w, theme_name_setting(shown), flag("resume_playback", true), flag("auto_resume_last", false),
        seek_step_of(shown), outputs, audio_device_id, py::str_or(shown, "language", QStringLiteral("system")),
        flag("double_click_toggle", true), flag("middle_click_fullscreen", true), flag("hide_cursor_playback", false),
        flag("auto_hide_controls", false), flag("auto_hide_playlist", false), flag("click_toggle_controls", true),
        flag("always_on_top", false), flag("minimize_to_tray", true), flag("remember_window_position", true),
        flag("show_seek_preview", false), flag("playlist_hover_open", false),
        flag("playlist_attached_to_window", false), flag("pause_on_minimize", true),
        flag("prompt_delete_after_view", false), flag("instance_remember_choice", false),
        flag("associate_files", false), flag("monochrome_icon", false), w.t);
}

// What the dialog's controls show, as the file stores it.
Settings dialog_answers(const SettingsDialog &d)
{
    Settings a = Settings::object();
    a["theme"] = py::to_json(d.selected_theme());
    a["resume_playback"] = d.resume_playback();
    a["auto_resume_last"] = d.auto_resume_last();
    a["seek_step_seconds"] = d.seek_step_seconds();
    const std::optional<QString> output = d.selected_audio_device_id();
    a["audio_device_id"] = output ? py::to_json(*output) : Json(nullptr);
    a["language"] = py::to_json(d.selected_language_setting());
    a["double_click_toggle"] = d.double_click_toggle();
    a["middle_click_fullscreen"] = d.middle_click_fullscreen();
    a["hide_cursor_playback"] = d.hide_cursor_playback();
    a["auto_hide_controls"] = d.auto_hide_controls();
    a["auto_hide_playlist"] = d.auto_hide_playlist();
    a["click_toggle_controls"] = d.click_toggle_controls();
    a["always_on_top"] = d.always_on_top();
    a["minimize_to_tray"] = d.minimize_to_tray();
    a["remember_window_position"] = d.remember_window_position();
    a["show_seek_preview"] = d.show_seek_preview();
    a["playlist_hover_open"] = d.playlist_hover_open();
    a["playlist_attached_to_window"] = d.playlist_attached_to_window();
    a["pause_on_minimize"] = d.pause_on_minimize();
    a["prompt_delete_after_view"] = d.prompt_delete_after_view();
    a["instance_remember_choice"] = d.remember_instance_choice();
    a["associate_files"] = d.associate_files();
    a["monochrome_icon"] = d.monochrome_icon();
    return a;
}

} // namespace

void MenusMixin::open_settings()
{
    auto &w = self();
    // The dialog shows the file's answers as they are now (another copy may
    // have saved since this window loaded), with what this window changed
    // and could not save yet on top; an unusable file leaves the window's own.
    std::optional<Settings> shown = w.settings_store.peek_from_file(w.settings, dialog_keys());
    if (!shown)
        shown = w.settings;

    // On the heap and watched: the window may be torn down while the dialog runs.
    QPointer<SettingsDialog> dialog = settings_dialog_showing(w, *shown);
    // Read back from the controls, so that a value the file holds in another
    // form than the dialog offers (a stray step, an output not plugged in)
    // counts as unchanged.
    const Settings before = dialog_answers(*dialog);
    const int result = exec_window_modal(*dialog);
    if (!dialog)
        return;
    // Exit from the tray while the dialog ran ends the program: apply nothing.
    if (result != QDialog::Accepted || w.allow_close) {
        delete dialog;
        return;
    }
    const Settings after = dialog_answers(*dialog);
    delete dialog;

    // Only what the user changed is written, over the file as it is now:
    // answers another copy saved meanwhile stay. The window's map takes the
    // file's answers first, so that it measures this save against them.
    std::vector<std::string> changed;
    for (const std::string &key : dialog_keys())
        if (after[key] != before[key])
            changed.push_back(key);
    std::vector<std::string> adopted = dialog_keys();
    adopted.push_back("instance_choice");
    w.settings_store.adopt_from_file(w.settings, adopted);
    for (const std::string &key : changed)
        w.settings[key] = after[key];
    const bool saved = w.persist_settings_keeping_instance_choice(changed);
    // Another copy may have saved between the two reads: the window follows
    // the file as this save left it.
    w.settings_store.adopt_from_file(w.settings, adopted);
    apply_settings_answers();

    // The new settings are in use but would be lost at exit: say so, in the
    // language just chosen.
    if (!saved)
        warn_window_modal(&w, w.t(QStringLiteral("settings_save_failed_title")),
                          format_text(w.t(QStringLiteral("settings_save_failed_text")),
                                      {{QStringLiteral("path"), shown_text(QDir::toNativeSeparators(settings_path()))}}));
}

void MenusMixin::apply_settings_answers()
{
    auto &w = self();
    Settings &s = w.settings;
    w.language_setting = s.contains("language") ? s["language"] : Json("system");
    w.language_code = get_language_code(w.language_setting);
    w.translations = &get_translator(w.language_code);
    VideoPlayer *window = &w;
    w.t = [window](const QString &key) { return window->translations ? window->translations->value(key) : key; };

    w.double_click_toggle = py::flag_or(s, "double_click_toggle", true);
    w.middle_click_fullscreen = py::flag_or(s, "middle_click_fullscreen", true);
    w.hide_cursor_playback = py::flag_or(s, "hide_cursor_playback", false);
    w.auto_hide_controls = py::flag_or(s, "auto_hide_controls", false);
    w.auto_hide_playlist = py::flag_or(s, "auto_hide_playlist", false);
    w.click_toggle_controls = py::flag_or(s, "click_toggle_controls", true);
    w.always_on_top = py::flag_or(s, "always_on_top", false);
    w.minimize_to_tray = py::flag_or(s, "minimize_to_tray", true);
    w.remember_window_position = py::flag_or(s, "remember_window_position", true);
    w.show_seek_preview = py::flag_or(s, "show_seek_preview", false);
    w.playlist_hover_open = py::flag_or(s, "playlist_hover_open", false);
    w.playlist_attached_to_window = py::flag_or(s, "playlist_attached_to_window", false);
    w.pause_on_minimize = py::flag_or(s, "pause_on_minimize", true);
    w.prompt_delete_after_view = py::flag_or(s, "prompt_delete_after_view", false);
    w.associate_files = py::flag_or(s, "associate_files", false);
    w.monochrome_icon = py::flag_or(s, "monochrome_icon", false);
    w.seek_step_seconds = seek_step_of(s);

    // Every step runs even when an earlier one fails: a theme that cannot be
    // applied must not leave the window flags or the associations behind.
    const auto run = [](auto &&step) {
        try {
            step();
        } catch (...) {
        }
    };
    run([&] { w.apply_theme(w.theme_setting()); });
    run([&] { w.set_preview_source(w.media_path); });
    run([&] { w.apply_audio_device(s.contains("audio_device_id") ? s["audio_device_id"] : Json(nullptr)); });
    run([&] { w.apply_language(); });
    run([&] { w.apply_app_icon(); });
    run([&] { w.apply_playlist_attachment(); });
    run([&] { w.update_cursor_state(); });
    run([&] { w.apply_window_flags(); });
    run([&] { w.apply_file_associations(); });
    run([&] { w.show_controls(false); });
}

void MenusMixin::open_about_dialog()
{
    auto &w = self();
    AboutDialog dialog(&w, w.t, w.theme_setting());
    exec_window_modal(dialog);
}
