// Theme and language applied to the window.
#include "ui/player/theme.h"
#include "ui/player/window.h"

#include "core/icons.h"
#include "core/theme.h"
#include "core/tray.h"
#include "ui/widgets/background.h"
#include "ui/widgets/seek_flash.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMenu>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

VideoPlayer &ThemeMixin::self() { return static_cast<VideoPlayer &>(*this); }

namespace {

// The tool buttons' sheet of the light look: the same five selectors as the
// glass sheet, in dark ink on light glass.
const char *const LIGHT_BUTTON_STYLE = R"(
            QToolButton {
                background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                    stop:0 rgba(255, 255, 255, 0.95),
                    stop:0.5 rgba(244, 248, 253, 0.92),
                    stop:1 rgba(230, 237, 247, 0.9));
                border: 1px solid rgba(74, 92, 120, 0.26);
                border-radius: 10px;
                padding: 0px;
            }
            QToolButton:hover {
                background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                    stop:0 rgba(255, 255, 255, 1),
                    stop:0.5 rgba(236, 243, 252, 0.98),
                    stop:1 rgba(220, 231, 246, 0.96));
                border: 1px solid rgba(74, 92, 120, 0.4);
            }
            QToolButton:pressed {
                background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                    stop:0 rgba(218, 228, 242, 0.96),
                    stop:1 rgba(204, 218, 238, 0.96));
                border: 1px solid rgba(74, 92, 120, 0.36);
            }
            QToolButton:checked {
                background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
                    stop:0 rgba(104, 194, 255, 0.42),
                    stop:1 rgba(255, 140, 200, 0.28));
                border: 1px solid rgba(70, 150, 220, 0.7);
            }
            QToolButton:checked:hover {
                background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
                    stop:0 rgba(120, 210, 255, 0.54),
                    stop:1 rgba(255, 150, 210, 0.36));
                border: 1px solid rgba(60, 140, 215, 0.85);
            }
        )";

QString slider_sheet(bool light, int handle)
{
    const QString groove = light ? QStringLiteral("rgba(176, 190, 212, 0.45)") : QStringLiteral("rgba(255, 255, 255, 0.22)");
    const QString border = light ? QStringLiteral("rgba(105, 126, 154, 0.34)") : QStringLiteral("rgba(4, 8, 14, 0.66)");
    return QStringLiteral(
               "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
               "QSlider::sub-page:horizontal { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
               " stop:0 rgba(108, 190, 255, 0.94), stop:1 rgba(255, 150, 205, 0.95)); border-radius: 2px; }"
               "QSlider::add-page:horizontal { background: %1; border-radius: 2px; }"
               "QSlider::handle:horizontal { width: %3px; height: %3px; margin: -%4px 0; border-radius: %5px;"
               " background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.3, fy:0.3,"
               " stop:0 rgba(255, 255, 255, 1), stop:0.7 rgba(226, 236, 255, 0.98), stop:1 rgba(170, 190, 235, 0.96));"
               " border: 1px solid %2; }")
        .arg(groove, border)
        .arg(handle)
        .arg((handle - 4) / 2)
        .arg(handle / 2);
}

} // namespace

QColor ThemeMixin::parse_color(const QString &text)
{
    static const QRegularExpression rgba(QStringLiteral(
        R"(^\s*rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([0-9]*\.?[0-9]+)\s*)?\)\s*$)"));
    const auto match = rgba.match(text);
    if (match.hasMatch()) {
        QColor color(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        if (match.capturedLength(4) > 0) {
            const double alpha = match.captured(4).toDouble();
            color.setAlpha(alpha <= 1.0 ? int(py::round_to_int(alpha * 255.0)) : std::min(255, int(alpha)));
        }
        return color;
    }
    return QColor(text.trimmed());
}

void ThemeMixin::apply_theme(const QString &theme)
{
    auto &w = self();
    const ThemeColors colors = get_theme_colors(theme);
    const bool light = colors.is_light();
    w.background->set_theme(colors);

    const QString label = colors.css(QStringLiteral("label"));
    const QString label_muted = colors.css(QStringLiteral("label_muted"));
    const QString border = colors.css(QStringLiteral("controls_border"));
    const QString border_strong = colors.css(QStringLiteral("controls_border_strong"));
    const QString shine = colors.css(QStringLiteral("controls_shine"));

    w.glass_panel->setStyleSheet(QStringLiteral("QFrame#glassPanel { background: %1; border: none; border-radius: 0px; }")
                                     .arg(colors.css(QStringLiteral("panel_bg"))));
    w.video_frame->setStyleSheet(QStringLiteral("QFrame#videoFrame { background: %1; border: 1px solid %2; border-radius: 20px; }")
                                     .arg(colors.css(QStringLiteral("video_bg")), colors.css(QStringLiteral("video_border"))));
    w.controls_frame->setStyleSheet(
        QStringLiteral("QFrame#controlsFrame { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       " stop:0 %1, stop:0.45 %2, stop:0.82 %3, stop:1 rgba(255, 255, 255, 0.04));"
                       " border: 1px solid %4; border-top: 1px solid %5; border-bottom: 1px solid %6; border-radius: 16px; }"
                       "QFrame#controlsFrame QFrame { background: transparent; border: none; }")
            .arg(colors.css(QStringLiteral("controls_glass_a")), colors.css(QStringLiteral("controls_glass_b")),
                 colors.css(QStringLiteral("controls_glass_c")), border, shine, border_strong));

    const QString panel_bg = light
        ? QStringLiteral("stop:0 rgba(255, 255, 255, 0.96), stop:0.45 rgba(238, 243, 250, 0.95), stop:0.82 rgba(224, 233, 246, 0.96), stop:1 rgba(214, 226, 242, 0.98)")
        : QStringLiteral("stop:0 rgba(38, 44, 50, 0.96), stop:0.45 rgba(26, 28, 32, 0.94), stop:0.82 rgba(18, 19, 22, 0.95), stop:1 rgba(12, 13, 16, 0.97)");
    w.docked_playlist_panel->setStyleSheet(
        QStringLiteral(
            "QFrame#dockedPlaylistPanel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, %1);"
            " border: 1px solid %2; border-top: 1px solid %3; border-bottom: 1px solid %4; border-radius: 16px; }"
            "QLabel#dockedPlaylistTitle { color: %5; font-size: 14px; font-weight: 600; padding: 4px 6px; }"
            "QFrame#dockedPlaylistResizeHandle { background: transparent; border: none; }"
            "QFrame#dockedPlaylistResizeHandle:hover { background: rgba(255, 255, 255, 34);"
            " border-top-left-radius: 16px; border-bottom-left-radius: 16px; }"
            "QTabWidget#dockedMediaTabs::pane { background: transparent; border: none; }"
            "QTabBar::tab { color: %6; background: transparent; padding: 6px 14px; border: none; }"
            "QTabBar::tab:selected { color: %5; border-bottom: 2px solid rgba(120, 200, 255, 0.9); }"
            "QListWidget { background: transparent; border: none; color: %5; outline: none; }"
            "QListWidget::item { border-radius: 8px; }"
            "QListWidget::item:hover { background: rgba(255, 255, 255, 0.08); }"
            "QListWidget::item:selected { background: rgba(120, 200, 255, 0.2); }"
            "QWidget#dockedMediaRow { background: transparent; }"
            "QLabel#dockedMediaRowLabel { color: %5; background: transparent; font-size: 12px; font-weight: 500; }"
            "QToolButton#dockedListAction { background: rgba(255, 255, 255, 0.06); border: 1px solid rgba(255, 255, 255, 0.12); border-radius: 7px; }"
            "QToolButton#dockedListAction:hover { background: rgba(255, 255, 255, 0.14); }"
            "QToolButton#dockedListAction:pressed { background: rgba(255, 255, 255, 0.04); }"
            "QToolButton#dockedListAction:disabled { background: transparent; border-color: transparent; }"
            "QToolButton#dockedPinButton { background: rgba(255, 255, 255, 0.06); border: 1px solid %2; border-radius: 8px; }"
            "QToolButton#dockedPinButton:checked { background: rgba(120, 200, 255, 0.3); }")
            .arg(panel_bg, border, shine, border_strong, label, label_muted));

    const QString menu_sheet = get_tray_menu_style(colors);
    w.open_menu->setStyleSheet(menu_sheet);
    w.context_menu->setStyleSheet(menu_sheet);
    w.seek_preview_label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(light ? QStringLiteral("rgba(255, 255, 255, 0.96)") : QStringLiteral("rgba(18, 20, 26, 0.94)"), border));
    w.position_slider->setStyleSheet(slider_sheet(light, 14));
    w.volume_slider->setStyleSheet(slider_sheet(light, 12));
    w.placeholder_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(label_muted));
    w.time_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(label));
    w.volume_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(label));
    w.volume_overlay->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 12px; padding: 8px 14px; }")
            .arg(label, light ? QStringLiteral("rgba(255, 255, 255, 0.9)") : QStringLiteral("rgba(14, 16, 22, 0.82)"), border));
    w.video_widget->setStyleSheet(QStringLiteral("border-radius: 0px;"));

    w.panel_shadow->setColor(colors.color(QStringLiteral("panel_shadow")));
    w.docked_playlist_shadow->setColor(colors.color(QStringLiteral("panel_shadow")));
    w.controls_shadow->setColor(colors.color(QStringLiteral("controls_shadow")));
    w.seek_flash_overlay->set_text_color(colors.color(QStringLiteral("icon_color")));

    const QString buttons = light ? QString::fromUtf8(LIGHT_BUTTON_STYLE) : w.glass_button_style;
    w.open_button->setStyleSheet(buttons + QStringLiteral("QToolButton::menu-indicator{image: none; width:0px;}"));
    w.volume_button->setStyleSheet(buttons + QStringLiteral("QToolButton { padding-right: 4px; }"));
    for (QToolButton *b : {w.playlist_button, w.previous_video_button, w.play_button, w.next_video_button, w.stop_button})
        b->setStyleSheet(buttons);

    if (w.tray_menu)
        w.tray_menu->setStyleSheet(menu_sheet);
    w.update_tray_menu();
    w.icon_color = colors.color(QStringLiteral("icon_color"));
    apply_icon_theme();
}

void ThemeMixin::apply_icon_theme()
{
    auto &w = self();
    w.open_button->setIcon(w.menu_icon_base);
    w.playlist_button->setIcon(w.recent_icon_base);
    w.previous_video_button->setIcon(w.previous_video_icon_base);
    w.next_video_button->setIcon(w.next_video_icon_base);
    w.stop_button->setIcon(w.stop_icon_base);
    w.open_action->setIcon(w.open_icon_base);
    w.open_directory_action->setIcon(w.open_icon_base);
    w.playlist_action->setIcon(w.recent_icon_base);
    w.settings_action->setIcon(w.settings_icon_base);
    w.about_action->setIcon(w.about_icon_base);
    w.update_play_button(w.player->playbackState());
    w.update_volume_button();
}

void ThemeMixin::apply_language()
{
    auto &w = self();
    const auto &t = w.t;
    w.update_window_title();
    w.placeholder_label->setText(t(QStringLiteral("placeholder")));
    w.open_action->setText(t(QStringLiteral("open")));
    w.open_directory_action->setText(t(QStringLiteral("open_directory")));
    w.playlist_action->setText(t(QStringLiteral("playlist")));
    w.settings_action->setText(t(QStringLiteral("settings")));
    w.about_action->setText(t(QStringLiteral("about_tab")));
    w.open_button->setToolTip(t(QStringLiteral("menu")));
    w.playlist_button->setToolTip(t(QStringLiteral("playlist")));
    w.previous_video_button->setToolTip(t(QStringLiteral("previous")));
    w.next_video_button->setToolTip(t(QStringLiteral("next")));
    w.stop_button->setToolTip(t(QStringLiteral("stop")));
    w.docked_playlist_title->setText(t(QStringLiteral("playlist")));
    w.docked_media_tabs->setTabText(0, t(QStringLiteral("playlist_title")));
    w.docked_media_tabs->setTabText(1, t(QStringLiteral("recent")));
    w.docked_playlist_pin_button->setToolTip(
        t(w.docked_playlist_pin_button->isChecked() ? QStringLiteral("unpin_playlist") : QStringLiteral("pin_playlist")));
    w.update_play_button(w.player->playbackState());
    w.update_volume_button();
    w.update_tray_menu();
}

void ThemeMixin::apply_app_icon()
{
    auto &w = self();
    const QIcon icon = load_app_icon(w.monochrome_icon);
    QApplication::setWindowIcon(icon);
    w.setWindowIcon(icon);
    if (w.tray_icon)
        w.tray_icon->setIcon(icon);
}

void ThemeMixin::update_cursor_state()
{
    auto &w = self();
    const bool playing = w.player && w.player->playbackState() == QMediaPlayer::PlayingState;
    w.setCursor(w.hide_cursor_playback && playing ? Qt::BlankCursor : Qt::ArrowCursor);
}

void ThemeMixin::update_time_label()
{
    auto &w = self();
    if (!w.time_label)
        return;
    const qint64 position = w.player ? w.player->position() : 0;
    const qint64 duration = w.duration;
    QString text;
    switch (w.time_display_mode) {
    case 1:
        text = w.format_time(double(position));
        break;
    case 2:
        text = QStringLiteral("-") + w.format_time(double(std::max<qint64>(0, duration - position)));
        break;
    case 3: {
        int percent = duration > 0 ? int(double(position) / double(duration) * 100.0) : 0;
        percent = std::clamp(percent, 0, 100);
        text = QString::number(percent) + QStringLiteral("%");
        break;
    }
    default:
        text = w.format_time(double(position)) + QStringLiteral(" / ") + w.format_time(double(duration));
        break;
    }
    w.time_label->setText(text);
}
