#pragma once
// The notification-area icon and its menu, hiding to and restoring from the
// notification area, quitting, the application icon, and pausing and resuming
// around a hide.
#include <QSystemTrayIcon>

class QMenu;
class VideoPlayer;

class TrayMixin {
public:
    void setup_tray_icon();
    void apply_app_icon();
    void update_tray_menu();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void minimize_window_to_tray();
    void restore_from_tray();
    void quit_application();
    void handle_minimize_pause();
    void handle_restore_play();

    // The dialogs open over the window hide with it and come back above it
    // once it is shown again (from the icon, or by a second start), and the
    // window comes back where it was; run when the window is hidden and
    // shown by the program, the showing before the window reaches the screen.
    void hide_dialogs_with_window();
    void show_dialogs_with_window();

    // Puts the current mute state, volume and window state on the menu's
    // entries; runs each time the menu opens.
    void refresh_tray_menu_state(QMenu *menu);
    // A volume preset of the menu: moved on the volume slider like every other
    // volume change, so the slider, the label and the saved value agree.
    void apply_tray_volume_preset(int value);

protected:
    ~TrayMixin() = default;

private:
    VideoPlayer &self();
};
