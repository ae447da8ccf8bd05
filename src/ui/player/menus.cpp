// The commands: file and folder choosers, the docked playlist toggle, and the
// dialogs.
#include "ui/player/menus.h"
#include "ui/player/window.h"

#include "core/paths.h"
#include "ui/dialogs/about.h"
#include "ui/dialogs/playlist.h"
#include "ui/dialogs/settings.h"

#include <QAudioDevice>
#include <QDir>
#include <QFileDialog>
#include <QMediaDevices>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTabWidget>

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
        QFileDialog::getOpenFileNames(&w, w.t(QStringLiteral("open_video")), QDir::homePath(), media_file_filter());
    // Exit chosen while the chooser was open: the players are released.
    if (w.allow_close)
        return;
    if (!files.isEmpty())
        w.set_playlist(files, 0, true);
}

void MenusMixin::open_directory()
{
    auto &w = self();
    const QString folder = QFileDialog::getExistingDirectory(&w, w.t(QStringLiteral("open_directory")), QDir::homePath());
    if (folder.isEmpty() || w.allow_close)
        return;
    const QStringList list = PlaybackMixin::playlist_for_directory(folder);
    if (!list.isEmpty())
        w.set_playlist(list, 0, true);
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
    if (dialog.exec() != QDialog::Accepted || w.allow_close)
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

void MenusMixin::open_settings()
{
    auto &w = self();
    Settings &s = w.settings;

    // The outputs as they are now; the list is not refreshed while the dialog is open.
    QVector<AudioOutputChoice> outputs;
    for (const QAudioDevice &device : QMediaDevices::audioOutputs())
        outputs.append({device.description(), AudioMixin::device_id_to_hex(device)});
    std::optional<QString> audio_device_id;
    if (s.contains("audio_device_id") && s["audio_device_id"].is_string())
        audio_device_id = py::from_json_string(s["audio_device_id"]);

    // On the heap and watched: the window may be torn down while the dialog runs.
    QPointer<SettingsDialog> dialog = new SettingsDialog(
        &w, w.theme_setting(), py::flag_or(s, "resume_playback", true),
        py::flag_or(s, "auto_resume_last", false), w.seek_step_seconds, outputs, audio_device_id,
        py::str_or(s, "language", QStringLiteral("system")), w.double_click_toggle, w.middle_click_fullscreen,
        w.hide_cursor_playback, w.auto_hide_controls, w.auto_hide_playlist, w.click_toggle_controls,
        w.always_on_top, w.minimize_to_tray, w.remember_window_position, w.show_seek_preview,
        w.playlist_hover_open, w.playlist_attached_to_window, w.pause_on_minimize, w.prompt_delete_after_view,
        py::flag_or(s, "instance_remember_choice", false), w.associate_files, w.monochrome_icon, w.t);
    const int result = dialog->exec();
    if (!dialog)
        return;
    // Exit from the tray while the dialog ran ends the program: apply nothing.
    if (result != QDialog::Accepted || w.allow_close) {
        delete dialog;
        return;
    }

    const bool associate = dialog->associate_files();
    try {
        s["theme"] = py::to_json(dialog->selected_theme());
    } catch (...) {
        s["theme"] = "system";
    }
    s["resume_playback"] = dialog->resume_playback();
    s["auto_resume_last"] = dialog->auto_resume_last();
    s["seek_step_seconds"] = dialog->seek_step_seconds();
    const std::optional<QString> chosen_output = dialog->selected_audio_device_id();
    s["audio_device_id"] = chosen_output ? py::to_json(*chosen_output) : Json(nullptr);
    try {
        s["language"] = py::to_json(dialog->selected_language_setting());
    } catch (...) {
        s["language"] = "system";
    }
    s["double_click_toggle"] = dialog->double_click_toggle();
    s["middle_click_fullscreen"] = dialog->middle_click_fullscreen();
    s["hide_cursor_playback"] = dialog->hide_cursor_playback();
    s["auto_hide_controls"] = dialog->auto_hide_controls();
    s["auto_hide_playlist"] = dialog->auto_hide_playlist();
    s["click_toggle_controls"] = dialog->click_toggle_controls();
    s["always_on_top"] = dialog->always_on_top();
    s["minimize_to_tray"] = dialog->minimize_to_tray();
    s["remember_window_position"] = dialog->remember_window_position();
    s["show_seek_preview"] = dialog->show_seek_preview();
    s["playlist_hover_open"] = dialog->playlist_hover_open();
    s["playlist_attached_to_window"] = dialog->playlist_attached_to_window();
    s["pause_on_minimize"] = dialog->pause_on_minimize();
    s["prompt_delete_after_view"] = dialog->prompt_delete_after_view();
    s["instance_remember_choice"] = dialog->remember_instance_choice();
    s["associate_files"] = associate;
    s["monochrome_icon"] = dialog->monochrome_icon();
    delete dialog;

    // The dialog set the instance keys itself, so the map is written as it is.
    // Its answers go to the file as shown, also where this window's map held
    // them already: another copy or a hand edit may have changed the file since.
    const bool saved = w.persist_settings_keeping_instance_choice(
        {"theme", "resume_playback", "auto_resume_last", "seek_step_seconds", "audio_device_id", "language",
         "double_click_toggle", "middle_click_fullscreen", "hide_cursor_playback", "auto_hide_controls",
         "auto_hide_playlist", "click_toggle_controls", "always_on_top", "minimize_to_tray",
         "remember_window_position", "show_seek_preview", "playlist_hover_open", "playlist_attached_to_window",
         "pause_on_minimize", "prompt_delete_after_view", "instance_remember_choice", "associate_files",
         "monochrome_icon"});

    w.language_setting = s["language"];
    w.language_code = get_language_code(w.language_setting);
    w.translations = &get_translator(w.language_code);
    VideoPlayer *window = &w;
    w.t = [window](const QString &key) { return window->translations ? window->translations->value(key) : key; };

    w.double_click_toggle = py::truthy(s["double_click_toggle"]);
    w.middle_click_fullscreen = py::truthy(s["middle_click_fullscreen"]);
    w.hide_cursor_playback = py::truthy(s["hide_cursor_playback"]);
    w.auto_hide_controls = py::truthy(s["auto_hide_controls"]);
    w.auto_hide_playlist = py::truthy(s["auto_hide_playlist"]);
    w.click_toggle_controls = py::truthy(s["click_toggle_controls"]);
    w.always_on_top = py::truthy(s["always_on_top"]);
    w.minimize_to_tray = py::truthy(s["minimize_to_tray"]);
    w.remember_window_position = py::truthy(s["remember_window_position"]);
    w.show_seek_preview = py::truthy(s["show_seek_preview"]);
    w.playlist_hover_open = py::truthy(s["playlist_hover_open"]);
    w.playlist_attached_to_window = py::truthy(s["playlist_attached_to_window"]);
    w.pause_on_minimize = py::truthy(s["pause_on_minimize"]);
    w.prompt_delete_after_view = py::truthy(s["prompt_delete_after_view"]);
    w.associate_files = associate;
    w.monochrome_icon = py::truthy(s["monochrome_icon"]);
    const std::int64_t step = s.contains("seek_step_seconds") ? py::int_or(s["seek_step_seconds"], 10) : 10;
    w.seek_step_seconds = (step == 5 || step == 10 || step == 15 || step == 20) ? int(step) : 10;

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

    // The new settings are in use but would be lost at exit: say so, in the
    // language just chosen.
    if (!saved)
        QMessageBox::warning(&w, w.t(QStringLiteral("settings_save_failed_title")),
                             format_text(w.t(QStringLiteral("settings_save_failed_text")),
                                         {{QStringLiteral("path"), QDir::toNativeSeparators(settings_path())}}));
}

void MenusMixin::open_about_dialog()
{
    auto &w = self();
    AboutDialog dialog(&w, w.t, w.theme_setting());
    dialog.exec();
}
