// The notification-area icon and its menu, and hiding to and restoring from it.
#include "ui/player/tray.h"
#include "ui/player/window.h"

#include "core/icons.h"
#include "core/theme.h"
#include "core/tray.h"

#include <QAction>
#include <QApplication>
#include <QMediaPlayer>
#include <QMenu>
#include <QSlider>

VideoPlayer &TrayMixin::self() { return static_cast<VideoPlayer &>(*this); }

void TrayMixin::setup_tray_icon()
{
    auto &w = self();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    w.tray_icon = new QSystemTrayIcon(load_app_icon(w.monochrome_icon), &w);
    QObject::connect(w.tray_icon, &QSystemTrayIcon::activated, &w,
                     [&w](QSystemTrayIcon::ActivationReason reason) { w.on_tray_activated(reason); });
    update_tray_menu();
    w.tray_icon->show();
}

void TrayMixin::update_tray_menu()
{
    auto &w = self();
    if (!w.tray_icon)
        return;
    if (!w.tray_menu)
        w.tray_menu = new QMenu();
    QMenu *menu = w.tray_menu;
    menu->clear();
    menu->setStyleSheet(get_tray_menu_style(get_theme_colors(py::str_or(w.settings, "theme", QStringLiteral("system")))));
    if (w.isVisible()) {
        QObject::connect(menu->addAction(w.t(QStringLiteral("tray_hide"))), &QAction::triggered, &w,
                         [&w] { w.minimize_window_to_tray(); });
    } else {
        QObject::connect(menu->addAction(w.t(QStringLiteral("tray_show"))), &QAction::triggered, &w,
                         [&w] { w.restore_from_tray(); });
    }
    menu->addSeparator();
    QAction *mute = menu->addAction(w.t(w.is_muted ? QStringLiteral("unmute") : QStringLiteral("mute")));
    QObject::connect(mute, &QAction::triggered, &w, [&w] { w.toggle_mute(); });
    QMenu *volume = menu->addMenu(w.t(QStringLiteral("volume")));
    for (int level : {0, 25, 50, 75, 100}) {
        QAction *action = volume->addAction(QStringLiteral("%1%").arg(level));
        QObject::connect(action, &QAction::triggered, &w, [&w, level] { w.set_volume(level, true); });
    }
    menu->addSeparator();
    QObject::connect(menu->addAction(w.t(QStringLiteral("tray_exit"))), &QAction::triggered, &w,
                     [&w] { w.quit_application(); });
    w.tray_icon->setContextMenu(menu);
}

void TrayMixin::on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    auto &w = self();
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (w.isVisible() && !w.isMinimized())
        minimize_window_to_tray();
    else
        restore_from_tray();
}

void TrayMixin::handle_minimize_pause()
{
    auto &w = self();
    if (w.pause_on_minimize && w.player->playbackState() == QMediaPlayer::PlayingState) {
        w.was_playing_before_minimize = true;
        w.player->pause();
    }
}

void TrayMixin::minimize_window_to_tray()
{
    auto &w = self();
    handle_minimize_pause();
    w.hide();
    update_tray_menu();
}

void TrayMixin::restore_from_tray()
{
    auto &w = self();
    w.show();
    w.raise();
    w.activateWindow();
    if (w.pause_on_minimize && w.was_playing_before_minimize) {
        w.was_playing_before_minimize = false;
        w.player->play();
    }
    update_tray_menu();
}

void TrayMixin::quit_application()
{
    auto &w = self();
    w.allow_close = true;
    if (w.tray_icon)
        w.tray_icon->hide();
    w.close();
    QApplication::quit();
}
