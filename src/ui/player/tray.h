#pragma once
// The notification-area icon and its menu, hiding to and restoring from the
// notification area, quitting, and pausing and resuming around minimising.
#include <QSystemTrayIcon>

class VideoPlayer;

class TrayMixin {
public:
    void setup_tray_icon();
    void update_tray_menu();
    void on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void minimize_window_to_tray();
    void restore_from_tray();
    void quit_application();
    void handle_minimize_pause();

protected:
    ~TrayMixin() = default;

private:
    VideoPlayer &self();
};
