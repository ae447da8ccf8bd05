#pragma once
// The glass look every dialog wears: a frameless, translucent window filled by
// a frosted frame with a blurred backdrop, its own title bar, and a filter
// that moves and resizes the dialog by hand.
//
// A dialog dresses itself in its constructor, in this order:
//
//   apply_glass_dialog_style(this, theme);          // frameless, style sheet
//   setWindowTitle(t("..."));                       // the title bar follows it
//   QVBoxLayout *layout = build_glass_dialog_root(this);
//   layout->addWidget(...);                         // the dialog's own content
#include "core/theme.h"

#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <optional>

class QComboBox;
class QDialog;
class QGraphicsBlurEffect;
class QGraphicsDropShadowEffect;
class QLabel;
class QMouseEvent;
class QTimer;
class QToolButton;
class QVBoxLayout;

// The two dialog style sheets; LABEL_COLOR stands where the theme's label
// colour goes. glass_dialog_style_sheet() fills it in.
extern const char *const GLASS_LIGHT_STYLE_SHEET;
extern const char *const GLASS_DARK_STYLE_SHEET;
QString glass_dialog_style_sheet(bool light, const QString &label_color);

// Where a dialog's backdrop is cut from its parent's rendering: the frame's
// offset from the parent's top-left and its size, both in logical pixels,
// scaled to device pixels at `dpr` (0 counts as 1) and rounded half to even.
// Only the origin is clamped at 0; the size is never shortened.
QRect glass_backdrop_crop(const QPoint &offset, const QSize &size, qreal dpr);

// True where the window system moves and resizes windows itself and ignores a
// client that moves its own window (Wayland): there the dialogs hand a drag
// over to QWindow::startSystemMove / startSystemResize.
bool glass_uses_system_moves();

// False where no screen contents can be read (Wayland, offscreen, minimal):
// there a dialog without a usable parent shows the theme's colours instead.
bool glass_can_capture_screen();

// The frosted panel that fills a dialog: a blurred copy of what lies behind
// the dialog under a content layer tinted in the theme's colour, clipped to
// rounded corners.
class GlassDialogFrame : public QFrame {
    Q_OBJECT
public:
    explicit GlassDialogFrame(QWidget *parent = nullptr, qreal blur_radius = 22);

    // A new layout on the content layer; called once per frame.
    QVBoxLayout *content_layout(int inner_margin, int spacing);

    // Takes a fresh backdrop: the parent window rendered and cut to the area
    // the dialog covers, else a capture of the screen under the dialog, else
    // (when neither gives a usable picture and there is none yet) a plain fill
    // in the theme's colours. Does nothing while the frame has no area.
    // A backdrop rendered from the parent is taken again, at most every
    // kFollowParentMs, while the parent repaints behind the open dialog (the
    // next clip of a folder starts under it): it never shows an earlier
    // picture for long, and a still parent costs nothing.
    void refresh_background();
    static constexpr int kFollowParentMs = 500;

    // The backdrop the frame shows now (sharp; the blur is applied at paint).
    QPixmap backdrop() const;
    qreal blur_radius() const { return _blur_radius; }
    int corner_radius() const { return _radius; }
    // The rounded mask of a rectangle, hard-edged.
    QRegion corner_mask(const QRect &rect) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    static bool is_usable_capture(const QPixmap &pixmap);
    QPixmap theme_fill(const QSize &size) const;

    void _follow_parent(QWidget *parent);

    qreal _blur_radius;
    int _radius;
    // The parent window the backdrop was rendered from, watched for its
    // repaints; null while the backdrop comes from the screen.
    QPointer<QWidget> _backdrop_parent;
    QTimer *_follow_timer;
    QLabel *_bg_label;
    QGraphicsBlurEffect *_blur_effect;
    QFrame *_content;
};

// The dialog's own title strip: its window title at the left, a close button
// at the right; dragging it with the left button moves the dialog.
class GlassTitleBar : public QFrame {
    Q_OBJECT
public:
    GlassTitleBar(QDialog *dialog, const ThemeColors &theme_colors);

    // Sets the close icon again; the colours are not read.
    void update_icon(const ThemeColors &theme_colors);

    QLabel *title_label() const { return _title_label; }
    QToolButton *close_button() const { return _close_button; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QDialog *_dialog;
    std::optional<QPoint> _drag_offset;
    QIcon _icon_base;
    QLabel *_title_label;
    QToolButton *_close_button;
};

// Moves a frameless dialog when a left-button drag starts on any part of it
// that is not a control, and resizes it from its 6 px edge band. Installed on
// the dialog and on every object inside it (new children included).
class DialogMoveResizeFilter : public QObject {
    Q_OBJECT
public:
    static constexpr int kEdgeBand = 6;
    static constexpr int kMinWidth = 300;
    static constexpr int kMinHeight = 200;

    DialogMoveResizeFilter(QDialog *dialog, QWidget *title_bar);

    // Installs the filter on `obj` and everything below it, once per object.
    void attach(QObject *obj);

    static bool is_selectable_label(const QWidget *widget);
    // A control that keeps its own mouse handling.
    static bool is_interactive_widget(const QObject *obj);
    // Whether a press on `obj` may move or resize the dialog.
    bool can_drag_from(QObject *obj) const;
    // The edge or corner band that holds the global point; empty for none.
    Qt::Edges detect_edge(const QPoint &global_pos) const;
    static Qt::CursorShape cursor_for_edge(Qt::Edges edge);
    // One resize step, worked out from the geometry and pointer at the press.
    void apply_resize(const QPoint &global_pos);

    bool is_dragging() const { return _drag_offset.has_value(); }
    bool is_resizing() const { return _resize_edge != Qt::Edges(); }

    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    void end_resize();
    void end_drag();

    QDialog *_dialog;
    QPointer<QWidget> _title_bar;
    std::optional<QPoint> _drag_offset;
    QPointer<QObject> _drag_source;
    Qt::Edges _resize_edge;
    std::optional<QRect> _resize_start_geom;
    std::optional<QPoint> _resize_start_pos;
};

// A soft black drop shadow under `widget`, replacing any effect it had.
QGraphicsDropShadowEffect *apply_glass_effect(QWidget *widget, qreal blur = 46, qreal offset_y = 12, int alpha = 80);

// Frameless and translucent, the theme name kept in the property
// "glass_theme", and the light or dark dialog style sheet.
void apply_glass_dialog_style(QDialog *dialog, const QString &theme);

// An open drop-down list is a window of its own, and the frame Qt puts around
// the list does not take the dialog's sheet: this gives it the colours of the
// dialog's lists for `theme`, opaque, as no desktop blends a list over the
// dialog. The list itself and its items follow the dialog's sheet.
void apply_glass_combo_popup_style(QComboBox *combo, const QString &theme);

// Fills the dialog with its glass frame, shadow, title bar and move-and-resize
// filter; returns the layout for the dialog's own content.
QVBoxLayout *build_glass_dialog_root(QDialog *dialog, int inner_margin = 16);
