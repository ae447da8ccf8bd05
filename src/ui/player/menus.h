#pragma once
// The commands: file and folder choosers, the media-library, settings and
// about dialogs, and applying the settings dialog's result to the window.
#include <QString>

class VideoPlayer;

class MenusMixin {
public:
    void open_file();
    void open_directory();
    void open_playlist_dialog();
    void open_media_library_dialog(const QString &initial_tab = QStringLiteral("playlist"));
    void open_recent_dialog();
    void open_settings();
    void open_about_dialog();
    QString media_file_filter();

protected:
    ~MenusMixin() = default;

private:
    // Mirrors the dialog's answers from the window's map into the window and
    // applies them all at once.
    void apply_settings_answers();
    VideoPlayer &self();
};
