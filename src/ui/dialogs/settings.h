#pragma once
// The settings dialog: five pages of options in a tab widget over a Save /
// Cancel row, in the glass dialog frame. It is given the current values, and
// after its modal run the window reads the edited ones through the accessors;
// it reads, writes and applies nothing itself.
#include "core/translations.h"

#include <QDialog>
#include <QString>
#include <QVector>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

// One audio output as the audio list shows it: its name, and its identity as
// the lower-case hexadecimal text under which the settings store it. Taken
// from the system's devices once, when the dialog is built.
struct AudioOutputChoice {
    QString description;
    QString id_hex;
};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(QWidget *parent, const QString &theme, bool resume_playback, bool auto_resume_last,
                   int seek_step_seconds, const QVector<AudioOutputChoice> &audio_devices,
                   const std::optional<QString> &audio_device_id, const QString &language_setting,
                   bool double_click_toggle, bool middle_click_fullscreen, bool hide_cursor_playback,
                   bool auto_hide_controls, bool auto_hide_playlist, bool click_toggle_controls, bool always_on_top,
                   bool minimize_to_tray, bool remember_window_position, bool show_seek_preview,
                   bool playlist_hover_open, bool playlist_attached_to_window, bool pause_on_minimize,
                   bool prompt_delete_after_view, bool instance_remember_choice, bool associate_files,
                   bool monochrome_icon, Translator t);

    // ---- The edited values, read from the controls at each call ----
    QString selected_theme() const;                           // "system", "light" or "dark"
    bool resume_playback() const;
    bool auto_resume_last() const;
    int seek_step_seconds() const;                            // 5, 10, 15 or 20
    std::optional<QString> selected_audio_device_id() const;  // none: the system default
    QString selected_language_setting() const;                // "system", "en" or "ru"
    bool double_click_toggle() const;
    bool middle_click_fullscreen() const;
    bool hide_cursor_playback() const;
    bool auto_hide_controls() const;
    bool auto_hide_playlist() const;
    bool click_toggle_controls() const;
    bool always_on_top() const;
    bool minimize_to_tray() const;
    bool remember_window_position() const;
    bool show_seek_preview() const;
    bool playlist_hover_open() const;
    bool playlist_attached_to_window() const;
    bool pause_on_minimize() const;
    bool prompt_delete_after_view() const;
    bool remember_instance_choice() const;
    bool associate_files() const;
    bool monochrome_icon() const;

    // ---- Controls (made by the page builder) ----
    QPushButton *ok_button = nullptr;
    QPushButton *cancel_button = nullptr;
    QTabWidget *tabs = nullptr;
    QLabel *theme_label = nullptr;
    QComboBox *theme_combo = nullptr;
    QLabel *language_label = nullptr;
    QComboBox *language_combo = nullptr;
    QLabel *audio_label = nullptr;
    QComboBox *audio_combo = nullptr;
    QVector<AudioOutputChoice> audio_devices;
    QLabel *seek_label = nullptr;
    QComboBox *seek_combo = nullptr;
    QCheckBox *resume_checkbox = nullptr;
    QCheckBox *auto_resume_checkbox = nullptr;
    QCheckBox *double_click_checkbox = nullptr;
    QCheckBox *middle_click_checkbox = nullptr;
    QCheckBox *hide_cursor_checkbox = nullptr;
    QCheckBox *auto_hide_controls_checkbox = nullptr;
    QCheckBox *auto_hide_playlist_checkbox = nullptr;
    QCheckBox *click_toggle_controls_checkbox = nullptr;
    QCheckBox *always_on_top_checkbox = nullptr;
    QCheckBox *minimize_to_tray_checkbox = nullptr;
    QCheckBox *remember_window_position_checkbox = nullptr;
    QCheckBox *show_seek_preview_checkbox = nullptr;
    QCheckBox *playlist_hover_open_checkbox = nullptr;
    QCheckBox *playlist_attached_to_window_checkbox = nullptr;
    QCheckBox *pause_on_minimize_checkbox = nullptr;
    QCheckBox *prompt_delete_after_view_checkbox = nullptr;
    QCheckBox *instance_remember_checkbox = nullptr;
    QCheckBox *associate_files_checkbox = nullptr;
    QCheckBox *monochrome_icon_checkbox = nullptr;

private:
    // Builds the five pages, presets every control and returns `tabs`.
    QTabWidget *_build_settings_tabs(const QString &theme, bool resume_playback, bool auto_resume_last,
                                     int seek_step_seconds, const QVector<AudioOutputChoice> &audio_devices,
                                     const std::optional<QString> &audio_device_id, const QString &language_setting,
                                     bool double_click_toggle, bool middle_click_fullscreen,
                                     bool hide_cursor_playback, bool auto_hide_controls, bool auto_hide_playlist,
                                     bool click_toggle_controls, bool always_on_top, bool minimize_to_tray,
                                     bool remember_window_position, bool show_seek_preview,
                                     bool playlist_hover_open, bool playlist_attached_to_window,
                                     bool pause_on_minimize, bool prompt_delete_after_view,
                                     bool instance_remember_choice, bool associate_files, bool monochrome_icon);
    // One scrolling page appended to `tabs`; returns the layout for its controls.
    QVBoxLayout *make_tab(const QString &title);

    Translator t;
};
