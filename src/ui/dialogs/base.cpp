/*
 * Gives frameless dialogs a glass look: a blurred picture of what lies behind them, under a tinted
 * content layer. apply_glass_dialog_style() has to run first, since it stores the theme name that
 * build_glass_dialog_root() and theme_fill() read back. build_glass_dialog_root() then nests frame
 * and title bar and returns the layout for the caller's widgets. From there on events drive the
 * frame: showing, moving or resizing the dialog, or a repaint of the followed parent window, leads
 * to refresh_background(), which picks the backdrop's source anew each time.
 */
#include "ui/dialogs/base.h"

#include "core/icons.h"
#include "core/pyrules.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

// ---------------------------------------------------------------------------
// Style sheets

const char *const GLASS_LIGHT_STYLE_SHEET = R"(
QDialog { background: transparent; }
QDialog QWidget { background: transparent; }
QFrame#glassDialogTint {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 215), stop:0.4 rgba(245, 248, 255, 200),
        stop:0.7 rgba(232, 240, 250, 190), stop:1 rgba(220, 232, 246, 180));
    border: 1px solid rgba(255, 255, 255, 0);
    border-radius: 18px;
}
QDialog QLabel { color: LABEL_COLOR; }
QDialog QListWidget, QDialog QScrollArea {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 222), stop:0.55 rgba(246, 250, 255, 204), stop:1 rgba(225, 235, 248, 186));
    border: 1px solid rgba(255, 255, 255, 145);
    border-radius: 12px;
}
QDialog QListWidget { color: #1a1a1a; padding: 6px; }
QDialog QListWidget::item { color: #1a1a1a; padding: 5px 8px; border-radius: 8px; }
QDialog QListWidget::item:hover { background: rgba(255, 255, 255, 120); }
QDialog QListWidget::item:selected {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(115, 205, 255, 118), stop:1 rgba(255, 145, 205, 90));
    color: #111111;
    border-radius: 8px;
}
QDialog QLabel#emptyStateLabel { color: rgba(26, 26, 26, 170); font-weight: 600; }
QDialog QLabel#recentPathLabel { color: #1a1a1a; }
QDialog QToolButton#recentActionButton {
    background: rgba(255, 255, 255, 210);
    border: 1px solid rgba(0, 0, 0, 40);
    border-radius: 8px;
    width: 28px;
    height: 28px;
}
QDialog QToolButton#recentActionButton:hover { background: rgba(255, 255, 255, 235); border: 1px solid rgba(0, 0, 0, 60); }
QFrame#glassTitleBar { background: transparent; }
QLabel#glassTitleLabel { color: LABEL_COLOR; font-weight: 600; }
QToolButton#glassCloseButton {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 235), stop:0.6 rgba(235, 242, 252, 220), stop:1 rgba(210, 224, 244, 210));
    border: 1px solid rgba(0, 0, 0, 55);
    border-radius: 10px;
    width: 30px;
    height: 30px;
    padding: 0px;
    margin: 0px;
    qproperty-iconSize: 18px;
}
QToolButton#glassCloseButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 245), stop:0.6 rgba(230, 238, 250, 235), stop:1 rgba(205, 220, 242, 225));
    border: 1px solid rgba(0, 0, 0, 70);
}
QToolButton#glassCloseButton:pressed { background: rgba(235, 240, 250, 220); }
QDialog QComboBox, QDialog QLineEdit {
    background: rgba(255, 255, 255, 210);
    border: 1px solid rgba(0, 0, 0, 45);
    border-radius: 10px;
    padding: 6px 10px;
    color: #1a1a1a;
}
QDialog QComboBox { padding-right: 26px; }
QDialog QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 22px;
    border-left: 1px solid rgba(0, 0, 0, 10);
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 210), stop:1 rgba(230, 236, 246, 220));
    border-top-right-radius: 8px;
    border-bottom-right-radius: 8px;
}
QDialog QComboBox::down-arrow { image: url(:/dialogs/combo_arrow_light.svg); width: 12px; height: 12px; }
QDialog QComboBox::drop-down:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 235), stop:1 rgba(220, 230, 245, 235));
}
QDialog QComboBox:hover, QDialog QLineEdit:hover { border: 1px solid rgba(0, 0, 0, 65); background: rgba(255, 255, 255, 230); }
QDialog QComboBox:focus, QDialog QLineEdit:focus { border: 1px solid rgba(64, 150, 220, 200); background: rgba(255, 255, 255, 240); }
QDialog QTabWidget::pane {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 196), stop:0.55 rgba(245, 250, 255, 172), stop:1 rgba(220, 234, 248, 150));
    border: 1px solid rgba(255, 255, 255, 150);
    border-top: 0px;
    border-radius: 12px;
    padding: 6px;
}
QDialog QTabBar::tab {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(245, 248, 255, 235), stop:0.6 rgba(230, 238, 250, 225), stop:1 rgba(210, 224, 244, 210));
    border: 1px solid rgba(0, 0, 0, 55);
    border-bottom: none;
    border-top-left-radius: 8px;
    border-top-right-radius: 8px;
    padding: 6px 10px;
    margin-right: 4px;
    color: #1a1a1a;
}
QDialog QTabBar::tab:selected {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 255), stop:0.6 rgba(245, 250, 255, 245), stop:1 rgba(225, 235, 250, 235));
    border: 1px solid rgba(0, 0, 0, 75);
    color: #111111;
}
QDialog QTabBar::tab:hover { border: 1px solid rgba(0, 0, 0, 70); }
QDialog QTabBar::tab:left {
    border: 1px solid rgba(0, 0, 0, 55);
    border-right: none;
    border-radius: 0px;
    border-top-left-radius: 8px;
    border-bottom-left-radius: 8px;
    margin: 0px 0px 4px 0px;
}
QDialog QTabBar::tab:left:selected { border: 1px solid rgba(0, 0, 0, 75); border-right: none; }
QDialog QTabBar::tab:left:hover { border: 1px solid rgba(0, 0, 0, 70); border-right: none; }
QDialog QScrollBar:vertical { background: transparent; width: 10px; margin: 6px 2px 6px 2px; }
QDialog QScrollBar::handle:vertical { background: rgba(40, 50, 65, 92); border-radius: 5px; min-height: 24px; }
QDialog QScrollBar::handle:vertical:hover { background: rgba(40, 50, 65, 130); }
QDialog QScrollBar::add-line:vertical, QDialog QScrollBar::sub-line:vertical { height: 0px; }
QDialog QCheckBox { color: #1a1a1a; spacing: 6px; }
QDialog QCheckBox::indicator {
    width: 18px;
    height: 18px;
    border-radius: 4px;
    border: 1px solid rgba(0, 0, 0, 45);
    background: rgba(255, 255, 255, 210);
}
QDialog QCheckBox::indicator:checked {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(96, 175, 255, 230), stop:1 rgba(128, 200, 255, 230));
    border: 1px solid rgba(60, 140, 210, 200);
    image: url(:/dialogs/check_mark.svg);
}
QDialog QCheckBox:disabled { color: rgba(26, 26, 26, 110); }
QDialog QCheckBox::indicator:disabled { background: rgba(255, 255, 255, 90); border: 1px solid rgba(0, 0, 0, 22); }
QDialog QComboBox QAbstractItemView {
    background: rgba(255, 255, 255, 245);
    border: 1px solid rgba(0, 0, 0, 45);
    color: #1a1a1a;
    selection-background-color: rgba(30, 120, 210, 60);
    selection-color: #111111;
}
QDialog QComboBox QAbstractItemView::item { color: #1a1a1a; }
QDialog QComboBox::item { color: #1a1a1a; }
QDialog QComboBox::item:selected { background: rgb(205, 226, 247); color: #111111; }
QDialog QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 235), stop:0.6 rgba(235, 242, 252, 220), stop:1 rgba(210, 224, 244, 210));
    color: #1a1a1a;
    border: 1px solid rgba(0, 0, 0, 55);
    border-radius: 10px;
    padding: 8px 14px;
    font-weight: 600;
    min-height: 30px;
}
QDialog QPushButton#dialogActionButton { padding-left: 12px; padding-right: 16px; }
QDialog QPushButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 245), stop:0.6 rgba(230, 238, 250, 235), stop:1 rgba(205, 220, 242, 225));
    border: 1px solid rgba(0, 0, 0, 70);
}
QDialog QPushButton:pressed {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(220, 230, 245, 210), stop:0.6 rgba(245, 248, 255, 190), stop:1 rgba(200, 216, 238, 185));
}
QDialog QPushButton:default {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(222, 240, 255, 245), stop:0.6 rgba(196, 226, 252, 235), stop:1 rgba(170, 210, 246, 225));
    border: 1px solid rgba(40, 125, 205, 170);
}
QDialog QPushButton:default:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(230, 245, 255, 250), stop:0.6 rgba(204, 232, 255, 242), stop:1 rgba(178, 216, 250, 235));
}
QDialog QPushButton:default:pressed {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(180, 214, 245, 235), stop:1 rgba(160, 200, 240, 225));
}
QDialog QPushButton:focus { border: 2px solid rgba(30, 120, 210, 235); padding: 7px 13px; }
QDialog QPushButton#dialogActionButton:focus { padding-left: 11px; padding-right: 15px; }
QDialog QCheckBox:focus { background: rgba(30, 120, 210, 40); border-radius: 6px; }
QDialog QTabBar::tab:focus { border: 1px solid rgba(30, 120, 210, 235); border-bottom: none; }
QDialog QTabBar::tab:left:focus { border: 1px solid rgba(30, 120, 210, 235); border-right: none; }
QDialog QListWidget:focus { border: 1px solid rgba(64, 150, 220, 200); }
QDialog QToolButton#recentActionButton:focus { border: 1px solid rgba(30, 120, 210, 235); }
)";

// The dark sheet gives check-box text the label colour: the palette's dark
// text would be unreadable on the dark glass. Both sheets grey out a disabled
// check box, so a box that may not be ticked looks it.
const char *const GLASS_DARK_STYLE_SHEET = R"(
QDialog { background: transparent; }
QDialog QWidget { background: transparent; }
QFrame#glassDialogTint {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(44, 48, 58, 170), stop:0.28 rgba(24, 27, 34, 182),
        stop:0.62 rgba(10, 12, 18, 196), stop:1 rgba(4, 6, 10, 212));
    border: 1px solid rgba(255, 255, 255, 56);
    border-radius: 18px;
}
QDialog QLabel { color: LABEL_COLOR; }
QDialog QListWidget, QDialog QScrollArea {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 42), stop:0.42 rgba(255, 255, 255, 18), stop:1 rgba(0, 0, 0, 72));
    border: 1px solid rgba(255, 255, 255, 52);
    border-radius: 12px;
}
QDialog QListWidget { color: #F2F2F2; padding: 6px; }
QDialog QListWidget::item { color: #F2F2F2; padding: 5px 8px; border-radius: 8px; }
QDialog QListWidget::item:hover { background: rgba(255, 255, 255, 34); }
QDialog QListWidget::item:selected {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 rgba(120, 210, 255, 112), stop:1 rgba(255, 140, 200, 82));
    color: #FFFFFF;
    border-radius: 8px;
}
QDialog QLabel#emptyStateLabel { color: rgba(245, 245, 245, 170); font-weight: 600; }
QDialog QLabel#recentPathLabel { color: #E8E8E8; }
QDialog QToolButton#recentActionButton {
    background: rgba(16, 18, 24, 156);
    border: 1px solid rgba(255, 255, 255, 56);
    border-radius: 8px;
    width: 28px;
    height: 28px;
}
QDialog QToolButton#recentActionButton:hover { background: rgba(24, 28, 36, 188); border: 1px solid rgba(255, 255, 255, 82); }
QDialog QComboBox, QDialog QLineEdit {
    background: rgba(12, 14, 20, 112);
    border: 1px solid rgba(255, 255, 255, 30);
    border-radius: 10px;
    padding: 6px 10px;
    color: #E8E8E8;
}
QDialog QComboBox:hover, QDialog QLineEdit:hover { border: 1px solid rgba(255, 255, 255, 44); background: rgba(18, 22, 30, 132); }
QDialog QComboBox:focus, QDialog QLineEdit:focus { border: 1px solid rgba(96, 205, 255, 190); background: rgba(20, 24, 34, 150); }
QDialog QTabWidget::pane {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 38), stop:0.42 rgba(255, 255, 255, 16), stop:1 rgba(0, 0, 0, 68));
    border: 1px solid rgba(255, 255, 255, 54);
    border-radius: 12px;
    padding: 6px;
}
QDialog QTabBar::tab {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 52), stop:0.55 rgba(255, 255, 255, 22), stop:1 rgba(0, 0, 0, 46));
    border: 1px solid rgba(255, 255, 255, 62);
    border-bottom: none;
    border-top-left-radius: 8px;
    border-top-right-radius: 8px;
    padding: 6px 10px;
    margin-right: 4px;
    color: #F2F2F2;
}
QDialog QTabBar::tab:selected {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 74), stop:0.6 rgba(255, 255, 255, 28), stop:1 rgba(0, 0, 0, 54));
    border: 1px solid rgba(255, 255, 255, 92);
    color: #FFFFFF;
}
QDialog QTabBar::tab:left {
    border: 1px solid rgba(255, 255, 255, 62);
    border-right: none;
    border-radius: 0px;
    border-top-left-radius: 8px;
    border-bottom-left-radius: 8px;
    margin: 0px 0px 4px 0px;
}
QDialog QTabBar::tab:left:selected { border: 1px solid rgba(255, 255, 255, 92); border-right: none; }
QDialog QScrollBar:vertical { background: transparent; width: 10px; margin: 6px 2px 6px 2px; }
QDialog QScrollBar::handle:vertical { background: rgba(255, 255, 255, 76); border-radius: 5px; min-height: 24px; }
QDialog QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 112); }
QDialog QScrollBar::add-line:vertical, QDialog QScrollBar::sub-line:vertical { height: 0px; }
QDialog QCheckBox { color: LABEL_COLOR; }
QDialog QCheckBox::indicator:checked { image: url(:/dialogs/check_mark.svg); }
QDialog QComboBox QAbstractItemView {
    background: rgb(26, 29, 37);
    border: 1px solid rgba(255, 255, 255, 60);
    color: #E8E8E8;
    selection-background-color: rgb(52, 98, 128);
    selection-color: #FFFFFF;
}
QDialog QComboBox QAbstractItemView::item { color: #E8E8E8; }
QDialog QComboBox::item { color: #E8E8E8; }
QDialog QComboBox::item:selected { background: rgb(52, 98, 128); color: #FFFFFF; }
QDialog QCheckBox:disabled { color: rgba(255, 255, 255, 90); }
QDialog QCheckBox::indicator:disabled { background: rgba(255, 255, 255, 8); border: 1px solid rgba(255, 255, 255, 26); }
QDialog QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 54), stop:0.6 rgba(255, 255, 255, 22), stop:1 rgba(0, 0, 0, 44));
    color: #F5F5F5;
    border: 1px solid rgba(255, 255, 255, 68);
    border-radius: 10px;
    padding: 8px 14px;
    font-weight: 600;
    min-height: 30px;
}
QDialog QPushButton#dialogActionButton { padding-left: 12px; padding-right: 16px; }
QDialog QPushButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 70), stop:0.6 rgba(255, 255, 255, 28), stop:1 rgba(0, 0, 0, 52));
    border: 1px solid rgba(255, 255, 255, 92);
}
QDialog QPushButton:pressed {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(0, 0, 0, 56), stop:0.6 rgba(255, 255, 255, 18), stop:1 rgba(0, 0, 0, 60));
}
QDialog QPushButton:default {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(120, 210, 255, 96), stop:0.6 rgba(80, 160, 230, 64), stop:1 rgba(20, 60, 110, 70));
    border: 1px solid rgba(120, 214, 255, 140);
}
QDialog QPushButton:default:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(130, 218, 255, 118), stop:0.6 rgba(90, 170, 240, 80), stop:1 rgba(24, 68, 120, 84));
}
QDialog QPushButton:default:pressed {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(20, 60, 110, 110), stop:1 rgba(60, 130, 200, 70));
}
QDialog QPushButton:focus { border: 2px solid rgba(120, 214, 255, 235); padding: 7px 13px; }
QDialog QPushButton#dialogActionButton:focus { padding-left: 11px; padding-right: 15px; }
QDialog QCheckBox:focus { background: rgba(120, 214, 255, 36); border-radius: 6px; }
QDialog QTabBar::tab:focus { border: 1px solid rgba(120, 214, 255, 235); border-bottom: none; }
QDialog QTabBar::tab:left:focus { border: 1px solid rgba(120, 214, 255, 235); border-right: none; }
QDialog QListWidget:focus { border: 1px solid rgba(96, 205, 255, 190); }
QDialog QToolButton#recentActionButton:focus { border: 1px solid rgba(120, 214, 255, 235); }
QFrame#glassTitleBar { background: transparent; }
QLabel#glassTitleLabel { color: LABEL_COLOR; font-weight: 600; }
QToolButton#glassCloseButton {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 70), stop:0.6 rgba(255, 255, 255, 28), stop:1 rgba(0, 0, 0, 48));
    border: 1px solid rgba(255, 255, 255, 88);
    border-radius: 10px;
    width: 30px;
    height: 30px;
    padding: 0px;
    margin: 0px;
    qproperty-iconSize: 18px;
}
QToolButton#glassCloseButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
        stop:0 rgba(255, 255, 255, 82), stop:0.6 rgba(255, 255, 255, 34), stop:1 rgba(0, 0, 0, 58));
    border: 1px solid rgba(255, 255, 255, 116);
}
QToolButton#glassCloseButton:pressed { background: rgba(255, 255, 255, 0.12); }
)";

// The frame around an open drop-down list, in each look the colour of the
// list inside it.
const char *const GLASS_LIGHT_COMBO_POPUP_STYLE_SHEET =
    "QComboBoxPrivateContainer { background: rgb(255, 255, 255); border: 1px solid rgba(0, 0, 0, 45); }";
// The background repeats the one in the dark sheet's rule for QComboBox QAbstractItemView; if only
// one of them changes, the frame stands out around the list.
const char *const GLASS_DARK_COMBO_POPUP_STYLE_SHEET =
    "QComboBoxPrivateContainer { background: rgb(26, 29, 37); border: 1px solid rgb(70, 74, 84); }";

// label_color is pasted in as style-sheet text, so it has to be a complete colour value such as
// rgba(232, 232, 232, 235).
QString glass_dialog_style_sheet(bool light, const QString &label_color)
{
    QString sheet = QString::fromUtf8(light ? GLASS_LIGHT_STYLE_SHEET : GLASS_DARK_STYLE_SHEET);
    // LABEL_COLOR is a placeholder and not style-sheet syntax. Every occurrence is replaced, so
    // the word may stand in a sheet only where a colour belongs.
    sheet.replace(QStringLiteral("LABEL_COLOR"), label_color);
    return sheet;
}

// Turns a logical offset and size into device pixels. At dpr 1.5 the offset (10, -4) and the size
// 200 by 100 give x 15, y 0, 300 by 150: a negative offset is moved to 0, but the size is not
// shortened for it, so the rectangle can reach past the right or bottom edge of the picture.
QRect glass_backdrop_crop(const QPoint &offset, const QSize &size, qreal dpr)
{
    // A ratio of 0 would shrink every crop to nothing; it is taken as unscaled instead.
    if (dpr == 0)
        dpr = 1.0;
    const auto scaled = [dpr](int v) { return int(py::round_to_int(v * dpr)); };
    return QRect(qMax(0, scaled(offset.x())), qMax(0, scaled(offset.y())),
                 scaled(size.width()), scaled(size.height()));
}

// A Wayland client cannot place its own top-level windows, so a move there has to be handed to the
// compositor. The name is matched by its beginning because Qt also knows variants such as
// wayland-egl.
bool glass_uses_system_moves()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool glass_can_capture_screen()
{
    // Wayland gives clients no screen contents; the offscreen and minimal
    // platforms have no screen, and offscreen hands back stale window
    // contents instead of nothing.
    const QString platform = QGuiApplication::platformName();
    // Other platforms are taken as able to capture. If one still returns a black or empty picture,
    // is_usable_capture() turns it down later.
    return !(platform.startsWith(QLatin1String("wayland")) || platform == QLatin1String("offscreen")
             || platform == QLatin1String("minimal"));
}

namespace {

// The theme a dialog was dressed with, "system" when it was never dressed.
QString dialog_theme(const QWidget *dialog)
{
    // An unset property reads as an empty string, so a null dialog, an undressed one and one
    // dressed with an empty theme name all end up as "system".
    const QString theme = dialog ? dialog->property("glass_theme").toString() : QString();
    return theme.isEmpty() ? QStringLiteral("system") : theme;
}

} // namespace

// ---------------------------------------------------------------------------
// GlassDialogFrame

GlassDialogFrame::GlassDialogFrame(QWidget *parent, qreal blur_radius)
    : QFrame(parent), _blur_radius(blur_radius), _radius(18)
{
    // eventFilter() starts this timer only while it is idle, so a stream of parent repaints gives
    // about one refresh per kFollowParentMs. Restarting it with every repaint would put the
    // refresh off for as long as a video plays.
    _follow_timer = new QTimer(this);
    _follow_timer->setSingleShot(true);
    _follow_timer->setInterval(kFollowParentMs);
    // The dialog may have been hidden while the timer ran, so its visibility is tested again here
    // and not only when the timer is started.
    connect(_follow_timer, &QTimer::timeout, this, [this] {
        if (_backdrop_parent && window()->isVisible())
            refresh_background();
    });

    // The label is left out of the layout below: resizeEvent() stretches it over the whole frame,
    // behind the content.
    _bg_label = new QLabel(this);
    // The picture can differ in size from the label, for instance between a resize and the refresh
    // that follows it; scaling keeps the frame covered meanwhile.
    _bg_label->setScaledContents(true);
    _bg_label->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The blur belongs to the label alone, so the content above it stays sharp. It is applied when
    // the label is painted; the stored pixmap itself is not changed.
    _blur_effect = new QGraphicsBlurEffect(_bg_label);
    _blur_effect->setBlurRadius(_blur_radius);
    _bg_label->setGraphicsEffect(_blur_effect);

    // The content layer wears the frame's tint (the style sheet's
    // glassDialogTint rule): it lies above the blurred backdrop, so the
    // theme's colour frosts the picture instead of hiding under it.
    _content = new QFrame(this);
    _content->setObjectName(QStringLiteral("glassDialogTint"));
    _content->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_content);
    // The content has to stay above the label, or the picture would cover the tint and the
    // dialog's widgets.
    _content->raise();
}

// To be called once per frame: a widget accepts a single layout, and a second one made here would
// not be installed. Widgets added to the returned layout become children of the content layer and
// so lie above the backdrop.
QVBoxLayout *GlassDialogFrame::content_layout(int inner_margin, int spacing)
{
    auto *layout = new QVBoxLayout(_content);
    layout->setContentsMargins(inner_margin, inner_margin, inner_margin, inner_margin);
    layout->setSpacing(spacing);
    return layout;
}

// Null until refresh_background() has set a first picture. What it returns is the sharp picture,
// without the blur.
QPixmap GlassDialogFrame::backdrop() const
{
    return _bg_label->pixmap();
}

// The curves become a polygon whose points are rounded to whole pixels, and a region holds a pixel
// either fully or not at all, so the cut is a hard edge. _radius is in pixels and equals the 18px
// border-radius of the sheets' glassDialogTint rule; with different values the mask would cut into
// the tint's border or leave backdrop showing outside it.
QRegion GlassDialogFrame::corner_mask(const QRect &rect) const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), _radius, _radius, Qt::AbsoluteSize);
    return QRegion(path.toFillPolygon().toPolygon());
}

void GlassDialogFrame::resizeEvent(QResizeEvent *event)
{
    _bg_label->setGeometry(rect());
    // At 0 by 0 there are no corners to cut, and the previous mask stays in place.
    if (!rect().isNull()) {
        const QRegion mask = corner_mask(rect());
        // Label and frame cover the same rectangle, both starting at their own (0, 0), so one mask
        // fits both.
        _bg_label->setMask(mask);
        setMask(mask);
    }
    QFrame::resizeEvent(event);
}

// Serves two watched objects: the dialog, on which build_glass_dialog_root() installs the frame,
// and the parent window, on which _follow_parent() installs it. Events are only observed; the base
// class lets them through to their receiver.
bool GlassDialogFrame::eventFilter(QObject *obj, QEvent *event)
{
    const auto type = event->type();
    // The test against window() keeps the dialog's own events out of this branch, since its Show,
    // Move and Resize have to reach the code below.
    if (obj == _backdrop_parent && obj != window()) {
        // The parent painted something new (a video frame, the next clip):
        // the backdrop follows a moment later, not with every frame.
        if (type == QEvent::UpdateRequest && window()->isVisible() && !_follow_timer->isActive())
            _follow_timer->start();
        return QFrame::eventFilter(obj, event);
    }
    // A move needs a new backdrop as much as a resize does, because another part of the background
    // then lies under the dialog.
    if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) {
        // One refresh per event, after the event has been handled, so the
        // backdrop is taken at the geometry the dialog ends up with.
        QTimer::singleShot(0, this, &GlassDialogFrame::refresh_background);
        // Unlike the backdrop, the mask is set at once: it depends only on the dialog's rectangle,
        // which already has its new size when a Resize event arrives.
        if (auto *dialog = qobject_cast<QDialog *>(obj)) {
            if (!dialog->rect().isNull())
                dialog->setMask(corner_mask(dialog->rect()));
        }
    }
    return QFrame::eventFilter(obj, event);
}

// Looks at no more than 256 points, whatever the size of the capture, since the picture is first
// shrunk to 16 by 16 by picking single pixels. A capture whose few lit pixels all fall between
// those points therefore counts as black.
bool GlassDialogFrame::is_usable_capture(const QPixmap &pixmap)
{
    if (pixmap.isNull())
        return false;
    // Where the platform cannot read the screen (Wayland, offscreen) the
    // capture comes back black or empty; that is no backdrop to blur.
    const QImage probe = pixmap.toImage()
                             .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < probe.height(); ++y) {
        // Reading the line as QRgb values relies on the conversion to Format_ARGB32 above, which
        // has four bytes to a pixel in that layout.
        const auto *line = reinterpret_cast<const QRgb *>(probe.constScanLine(y));
        for (int x = 0; x < probe.width(); ++x) {
            const QRgb px = line[x];
            // One point is enough, and it only has to be neither clear nor pure black: (0, 0, 1)
            // at full alpha passes, while alpha 0 fails whatever the colour. A very dark but real
            // picture is thus still accepted.
            if (qAlpha(px) != 0 && (qRed(px) | qGreen(px) | qBlue(px)) != 0)
                return true;
        }
    }
    return false;
}

// The last resort of refresh_background(), which has already ruled out an empty size; a pixmap
// without area could not be painted on. The theme is looked up at each call, so the fill follows
// the name currently stored on the dialog.
QPixmap GlassDialogFrame::theme_fill(const QSize &size) const
{
    const ThemeColors colors = get_theme_colors(dialog_theme(window()));
    QPixmap pixmap(size);
    // The pixels of a new pixmap are undefined, and a gradient colour with some transparency would
    // mix with them.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The gradient runs from corner to corner in pixels, so its middle colour crosses the centre
    // at every size.
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0.0, colors.color(QStringLiteral("bg_start")));
    gradient.setColorAt(0.5, colors.color(QStringLiteral("bg_mid")));
    gradient.setColorAt(1.0, colors.color(QStringLiteral("bg_end")));
    painter.fillRect(pixmap.rect(), gradient);
    return pixmap;
}

namespace {

// `parent` rendered where a frame of `size` at `offset` from its top-left
// covers it; null when that lies wholly outside the parent.
QPixmap render_under_frame(QWidget *parent, const QPoint &offset, const QSize &size)
{
    // Only the part under the dialog is rendered: over playing video the
    // whole window would be painted again at every refresh. The place is
    // kept inside the parent at its top and left, at full size.
    const QRect under(QPoint(qMax(0, offset.x()), qMax(0, offset.y())), size);
    // For example, a 400 by 300 frame at (700, 100) over a parent of 1000 by 800 leaves 300 by 300
    // inside; the remaining 100 columns on the right are added as clear pixels further down.
    const QRect inside = under & parent->rect();
    if (inside.isEmpty())
        return QPixmap();
    QPixmap part = parent->grab(inside);
    // When the frame lies fully inside the parent, the grabbed part already has the full size and
    // needs no padding.
    if (part.isNull() || inside == under)
        return part;
    // A frame over the parent's window frame: what lies beyond the parent
    // stays clear, as a cut from the whole rendering would leave it.
    const qreal dpr = part.devicePixelRatio() > 0 ? part.devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels: 400 by 300 at a ratio of 1.5 becomes 600 by 450. Once
    // the ratio is set on it, the painter below works in logical coordinates again.
    QPixmap whole((QSizeF(under.size()) * dpr).toSize());
    whole.setDevicePixelRatio(dpr);
    whole.fill(Qt::transparent);
    QPainter painter(&whole);
    // The place was clamped to the parent's top and left, so this difference is (0, 0) and the
    // clear strip lies at the right or the bottom. Without the padding, the label's scaling would
    // stretch the part over the whole frame.
    painter.drawPixmap(inside.topLeft() - under.topLeft(), part);
    return whole;
}

} // namespace

// Tries the sources in order: the parent window, a capture of the screen, the picture already
// shown, the theme's colours. Only the first leaves a window being followed, since the parent can
// be rendered again without the dialog in the picture.
void GlassDialogFrame::refresh_background()
{
    const QRect area = rect();
    // A frame without area has nothing to cover; the picture and the followed window both stay as
    // they are.
    if (area.width() <= 0 || area.height() <= 0)
        return;

    QWidget *dialog = window();
    QWidget *parent = dialog ? dialog->parentWidget() : nullptr;
    // Taken in global coordinates because frame, parent and screen each count from their own
    // origin.
    const QPoint global_pos = mapToGlobal(QPoint(0, 0));

    if (parent && parent->isVisible() && !parent->isMinimized()) {
        // The player window with nothing loaded shows only its placeholder:
        // the screen behind makes the better backdrop then.
        const QVariant media_path = parent->property("media_path");
        // A parent without this property yields an invalid value and is used as it is. Only a
        // parent that has media_path, and has it empty, is passed over.
        if (media_path.isValid() && media_path.toString().isEmpty())
            parent = nullptr;
        // A widget can count as visible and still be wholly covered or clipped, with no area left
        // to paint.
        if (parent && parent->visibleRegion().isEmpty())
            parent = nullptr;
        // It is all or nothing: where the frame hangs over the parent's edge, the desktop lies
        // behind it, which a rendering of the parent cannot show. The frame geometry includes the
        // title bar and borders, so the dialog may still reach beyond parent->rect(), which
        // render_under_frame() allows for.
        if (parent && !parent->frameGeometry().contains(QRect(global_pos, area.size())))
            parent = nullptr;
    }

    // A null rendering falls through to the screen, just like a parent ruled out above.
    if (parent) {
        const QPixmap cropped = render_under_frame(parent, global_pos - parent->mapToGlobal(QPoint(0, 0)), area.size());
        if (!cropped.isNull()) {
            _bg_label->setPixmap(cropped);
            // Qt sends UpdateRequest to the top-level window, so that is the one to watch, even
            // when the dialog's parent is a widget somewhere inside it.
            _follow_parent(parent->window());
            return;
        }
    }

    // A capture of the screen holds the dialog itself once it is shown: it
    // is not taken again while the dialog stays where it is.
    _follow_parent(nullptr);
    QScreen *screen = QGuiApplication::screenAt(global_pos);
    // No screen is found for a point outside all of them, as when the dialog's corner has been
    // dragged past an edge.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Stays null when there is no screen or the platform cannot be captured. is_usable_capture()
    // rejects null, so these cases take the same way out as a black capture.
    QPixmap pix;
    if (screen && glass_can_capture_screen())
        pix = screen->grabWindow(0, global_pos.x(), global_pos.y(), area.width(), area.height());
    if (is_usable_capture(pix)) {
        _bg_label->setPixmap(pix);
        return;
    }
    // Nothing to show behind the dialog: keep the last good backdrop, or,
    // when there never was one, show the theme's own colours.
    if (_bg_label->pixmap().isNull())
        _bg_label->setPixmap(theme_fill(area.size()));
}

// Moves the repaint watch from one window to another, or ends it when given null. At most one
// window is watched at a time.
void GlassDialogFrame::_follow_parent(QWidget *parent)
{
    // Most refreshes find the same window again; leaving here keeps the filter and a timer already
    // running untouched.
    if (parent == _backdrop_parent)
        return;
    // The frame is also the filter that build_glass_dialog_root() put on the dialog itself.
    // Removing it from window() here would end the refreshes on show, move and resize, hence the
    // test here and the matching one before the install below.
    if (_backdrop_parent && _backdrop_parent != window())
        _backdrop_parent->removeEventFilter(this);
    _backdrop_parent = parent;
    // A refresh still pending was asked for by the window followed until now.
    _follow_timer->stop();
    if (parent && parent != window())
        parent->installEventFilter(this);
}

// ---------------------------------------------------------------------------
// Dressing a dialog

QGraphicsDropShadowEffect *apply_glass_effect(QWidget *widget, qreal blur, qreal offset_y, int alpha)
{
    auto *effect = new QGraphicsDropShadowEffect(widget);
    effect->setBlurRadius(blur);
    effect->setOffset(0, offset_y);
    effect->setColor(QColor(0, 0, 0, alpha));
    // The widget takes ownership of the effect and deletes the one it had before, so the returned
    // pointer is valid only until the next effect is set or the widget goes.
    widget->setGraphicsEffect(effect);
    return effect;
}

// Can be called again with another theme to change the sheet and the stored name. The shadow's
// strength is worked out in build_glass_dialog_root() and is not touched from here.
void apply_glass_dialog_style(QDialog *dialog, const QString &theme)
{
    // Belongs before the dialog is shown: changing a window flag hides a window that is already
    // visible.
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    // Kept on the dialog because theme_fill() may need the name long after this call, when it has
    // only the widget to ask.
    dialog->setProperty("glass_theme", theme);
    const ThemeColors colors = get_theme_colors(theme);
    const bool light = colors.is_light();
    // The fallback has the same written form as a theme colour, because it takes the place of
    // LABEL_COLOR in the sheet.
    const QString label_color = colors.contains(QStringLiteral("label"))
                                    ? colors.css(QStringLiteral("label"))
                                    : QStringLiteral("rgba(232, 232, 232, 235)");
    // The sheets make the dialog itself transparent. This attribute lets what is behind the window
    // show there, where an opaque window ground would otherwise appear.
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->setStyleSheet(glass_dialog_style_sheet(light, label_color));
}

void apply_glass_combo_popup_style(QComboBox *combo, const QString &theme)
{
    // view() makes the popup's frame, which the list lives in.
    QWidget *popup = combo->view() ? combo->view()->window() : nullptr;
    // If the list does not live in a popup of its own, window() returns the combo box's own
    // window. Styling that would replace the sheet of the whole dialog with the single popup rule.
    if (!popup || popup == combo->window())
        return;
    popup->setStyleSheet(QString::fromLatin1(get_theme_colors(theme).is_light() ? GLASS_LIGHT_COMBO_POPUP_STYLE_SHEET
                                                                               : GLASS_DARK_COMBO_POPUP_STYLE_SHEET));
}

// Call it once per dialog and after apply_glass_dialog_style(): the theme is read here, and a
// dialog not yet dressed is built with the "system" colours.
QVBoxLayout *build_glass_dialog_root(QDialog *dialog, int inner_margin)
{
    auto *outer_layout = new QVBoxLayout(dialog);
    // Without margins the frame covers the dialog exactly, so corner_mask() gives both the same
    // rounded outline.
    outer_layout->setContentsMargins(0, 0, 0, 0);
    outer_layout->setSpacing(0);

    auto *frame = new GlassDialogFrame(dialog, 26);
    frame->setObjectName(QStringLiteral("glassDialogFrame"));

    const QString theme = dialog_theme(dialog);
    const ThemeColors colors = get_theme_colors(theme);
    const int shadow_alpha = colors.is_light() ? 40 : 80;
    // The shadow goes on the frame and the blur on the label inside it, because a widget can carry
    // only one graphics effect.
    apply_glass_effect(frame, 52, 12, shadow_alpha);

    // Puts the title bar 6 pixels higher than the side margins would, but never closer than 8 to
    // the top: an inner margin of 20 gives 14, while 14 and anything below it give 8.
    const int top_margin = qMax(8, inner_margin - 6);
    QVBoxLayout *frame_layout = frame->content_layout(inner_margin, 12);
    // Overrides the four equal margins that content_layout() has just set.
    frame_layout->setContentsMargins(inner_margin, top_margin, inner_margin, inner_margin);

    auto *title_bar = new GlassTitleBar(dialog, colors);
    frame_layout->addWidget(title_bar);

    outer_layout->addWidget(frame);

    // Without tracking, a widget gets mouse moves only while a button is held, and children do not
    // inherit the setting. The content layer needs it as well, because it covers the frame and a
    // move it ignores is passed on to its parent.
    dialog->setMouseTracking(true);
    frame->setMouseTracking(true);
    // The layout's parent widget is the frame's content layer, which is reached this way without
    // the frame having to expose it.
    if (QWidget *content = frame_layout->parentWidget())
        content->setMouseTracking(true);
    title_bar->setMouseTracking(true);

    auto *move_resize = new DialogMoveResizeFilter(dialog, title_bar);
    move_resize->setObjectName(QStringLiteral("glassMoveResizeFilter"));
    move_resize->attach(dialog);
    move_resize->attach(frame);
    move_resize->attach(title_bar);

    // Makes the frame see the dialog's Show, Move and Resize in its eventFilter(); without this
    // the backdrop would stay as first taken and the dialog would get no rounded mask.
    dialog->installEventFilter(frame);
    // Waits for the event loop, since the caller has yet to add its widgets and the frame does not
    // have its final size. With the frame as context, the call is dropped if the dialog is deleted
    // before then.
    QTimer::singleShot(0, frame, &GlassDialogFrame::refresh_background);
    // The title bar already takes the first row, so whatever the caller adds follows below it.
    return frame_layout;
}
