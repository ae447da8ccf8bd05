// The notification-area icon and its menu, and hiding to and restoring from it.
#include "ui/player/tray.h"
#include "ui/player/window.h"

#include "core/icons.h"
#include "core/quit_signals.h"
#include "core/theme.h"
#include "core/tray.h"
#include "ui/widgets/rounded_popup.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QMediaPlayer>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

VideoPlayer &TrayMixin::self() { return static_cast<VideoPlayer &>(*this); }

namespace {

const int VOLUME_PRESETS[] = {0, 25, 50, 75, 100};

QString preset_name(int value) { return QStringLiteral("trayVolume%1").arg(value); }

bool window_shown(const VideoPlayer &w) { return w.isVisible() && !w.isMinimized(); }

// The dialogs open over the window, outermost first: each one's parent
// window comes before it.
QList<QWidget *> open_dialogs(VideoPlayer &w)
{
    QList<QWidget *> open;
    QWidget *dialog = QApplication::activeModalWidget();
    while (dialog && dialog != &w) {
        open.prepend(dialog);
        dialog = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    }
    // A modal window not owned by the window is none of its dialogs.
    return dialog == &w ? open : QList<QWidget *>();
}

// Set on a dialog hidden along with the window: its place among the open
// dialogs, 1 for the outermost.
const char *const kHiddenWithWindow = "lumora_hidden_with_window";

// The dialogs hidden along with the window, outermost first.
QList<QWidget *> dialogs_hidden_with_window()
{
    QList<QWidget *> hidden;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->property(kHiddenWithWindow).toInt() > 0)
            hidden << top;
    std::sort(hidden.begin(), hidden.end(), [](QWidget *a, QWidget *b) {
        return a->property(kHiddenWithWindow).toInt() < b->property(kHiddenWithWindow).toInt();
    });
    return hidden;
}

// The dialogs still open over the window come back above it, outermost
// first: the window takes no input until they close, so none may stay
// hidden behind it.
void raise_open_dialogs(VideoPlayer &w)
{
    const QList<QWidget *> open = open_dialogs(w);
    for (QWidget *dialog : open)
        dialog->raise();
    if (!open.isEmpty())
        open.last()->activateWindow();
}

} // namespace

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

void TrayMixin::apply_app_icon()
{
    auto &w = self();
    const QIcon icon = load_app_icon(w.monochrome_icon);
    if (QCoreApplication::instance())
        QApplication::setWindowIcon(icon);
    w.setWindowIcon(icon);
    if (w.tray_icon)
        w.tray_icon->setIcon(icon);
}

void TrayMixin::update_tray_menu()
{
    auto &w = self();
    if (!w.tray_icon)
        return;
    auto *menu = new QMenu();
    const ThemeColors colors = get_theme_colors(w.theme_setting());
    const RoundedPopupShape shape{TRAY_MENU_RADIUS, 0, get_tray_menu_fill(colors)};
    make_rounded_popup(menu, shape);
    menu->setStyleSheet(get_tray_menu_style(colors));
    menu->setFont(QFont(QStringLiteral("Segoe UI"), 10));

    QMenu *volume = menu->addMenu(w.t(QStringLiteral("volume")));
    make_rounded_popup(volume, shape);
    QAction *mute = volume->addAction(QString());
    mute->setObjectName(QStringLiteral("trayMuteAction"));
    QObject::connect(mute, &QAction::triggered, &w, [&w] { w.toggle_mute(); });
    volume->addSeparator();
    for (int value : VOLUME_PRESETS) {
        QAction *preset = volume->addAction(QStringLiteral("%1%").arg(value));
        preset->setObjectName(preset_name(value));
        preset->setCheckable(true);
        QObject::connect(preset, &QAction::triggered, &w, [&w, value] { w.apply_tray_volume_preset(value); });
    }
    menu->addSeparator();
    QAction *visibility = menu->addAction(QString());
    visibility->setObjectName(QStringLiteral("trayVisibilityAction"));
    // Judged when chosen, as the text was when the menu opened.
    QObject::connect(visibility, &QAction::triggered, &w, [&w] {
        if (window_shown(w))
            w.minimize_window_to_tray();
        else
            w.restore_from_tray();
    });
    menu->addSeparator();
    QAction *exit = menu->addAction(w.t(QStringLiteral("tray_exit")));
    exit->setObjectName(QStringLiteral("trayExitAction"));
    QObject::connect(exit, &QAction::triggered, &w, [&w] { w.quit_application(); });

    refresh_tray_menu_state(menu);
    // The texts and marks are those of the moment the menu opens, not of the
    // last rebuild.
    QObject::connect(menu, &QMenu::aboutToShow, &w, [&w, menu] { w.refresh_tray_menu_state(menu); });
    QObject::connect(volume, &QMenu::aboutToShow, &w, [&w, menu] { w.refresh_tray_menu_state(menu); });

    w.tray_icon->setContextMenu(menu);
    // A rebuild can run from one of the old menu's own entries (hide, show):
    // the old menu goes once that entry's handling has returned.
    if (QMenu *old = w.tray_menu)
        old->deleteLater();
    w.tray_menu = menu;
}

void TrayMixin::refresh_tray_menu_state(QMenu *menu)
{
    auto &w = self();
    if (!menu)
        return;
    if (auto *mute = menu->findChild<QAction *>(QStringLiteral("trayMuteAction")))
        mute->setText(w.t(w.is_muted ? QStringLiteral("unmute") : QStringLiteral("mute")));
    const int current = w.volume_slider ? w.volume_slider->value() : -1;
    for (int value : VOLUME_PRESETS) {
        if (auto *preset = menu->findChild<QAction *>(preset_name(value)))
            preset->setChecked(!w.is_muted && current == value);
    }
    if (auto *visibility = menu->findChild<QAction *>(QStringLiteral("trayVisibilityAction")))
        visibility->setText(w.t(window_shown(w) ? QStringLiteral("tray_hide") : QStringLiteral("tray_show")));
}

void TrayMixin::apply_tray_volume_preset(int value)
{
    auto &w = self();
    if (w.volume_slider && w.volume_slider->value() != value)
        w.volume_slider->setValue(value);  // applies and saves through set_volume
    else
        w.set_volume(value);  // same value: still clears a mute, as a preset should
}

void TrayMixin::on_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    auto &w = self();
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (window_shown(w))
        minimize_window_to_tray();
    else
        restore_from_tray();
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
    // Back as it was before the minimise (normal, maximised or full screen),
    // never still minimised behind other windows.
    if (w.isMinimized())
        w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    w.show();
    w.raise();
    w.activateWindow();
    raise_open_dialogs(w);
    handle_restore_play();
    update_tray_menu();
}

void TrayMixin::quit_application()
{
    auto &w = self();
    w.allow_close = true;
    // The program ends even while a thread waits on a share for good.
    quit_signals::quit_begins();
    if (w.tray_icon)
        w.tray_icon->hide();
    // A dialog hidden with the window still waits for its answer: it ends
    // as though closed, innermost first.
    QList<QWidget *> hidden = dialogs_hidden_with_window();
    std::reverse(hidden.begin(), hidden.end());
    for (QWidget *dialog : hidden) {
        dialog->setProperty(kHiddenWithWindow, QVariant());
        if (auto *answerable = qobject_cast<QDialog *>(dialog))
            answerable->reject();
        else
            dialog->close();
    }
    // A dialog or file chooser open over the window runs its own event loop.
    // It is closed first; the code waiting on it sees allow_close and stops,
    // so nothing goes on with the players released below.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
    }
    w.close();
    QCoreApplication::quit();
}

void TrayMixin::handle_minimize_pause()
{
    auto &w = self();
    if (!w.pause_on_minimize)
        return;
    if (w.player->playbackState() == QMediaPlayer::PlayingState) {
        w.was_playing_before_minimize = true;
        w.player->pause();
    }
}

void TrayMixin::handle_restore_play()
{
    auto &w = self();
    if (!w.pause_on_minimize)
        return;
    if (w.was_playing_before_minimize && !w.isMinimized()) {
        w.was_playing_before_minimize = false;
        w.player->play();
    }
}

void TrayMixin::hide_dialogs_with_window()
{
    auto &w = self();
    // Shown again, the window asks for the place it had. A window manager
    // places a window that names no place of its own anew each time it is
    // shown (beside other windows, under the pointer: near the icon it was
    // brought back from), and may leave a window it lets go at its frame's
    // corner, which the window then takes for its own place.
    if (w.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        w.place_while_hidden.reset();
    else
        w.place_while_hidden = w.geometry().topLeft();

    // A dialog left on the screen alone would come back under the window,
    // which it blocks: it goes and comes back with the window.
    const QList<QWidget *> open = open_dialogs(w);
    for (qsizetype i = open.size() - 1; i >= 0; --i) {
        open[i]->setProperty(kHiddenWithWindow, int(i + 1));
        open[i]->hide();
    }
}

void TrayMixin::show_dialogs_with_window()
{
    auto &w = self();
    if (const std::optional<QPoint> place = std::exchange(w.place_while_hidden, std::nullopt)) {
        w.setGeometry(QRect(*place, w.size()));
        // Asked of the native window as well: the widget passes on no place
        // it already holds, and the window would then name none.
        if (QWindow *handle = w.windowHandle())
            handle->setPosition(*place);
    }
    // Run once the window is on its way to the screen: a dialog shown after
    // it stands above it.
    QTimer::singleShot(0, &w, [&w] {
        if (!w.isVisible())
            return;
        for (QWidget *dialog : dialogs_hidden_with_window()) {
            dialog->setProperty(kHiddenWithWindow, QVariant());
            dialog->show();
        }
        raise_open_dialogs(w);
    });
}
