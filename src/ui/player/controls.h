#pragma once
// The controls bar and pointer input: the application-wide shortcuts, the
// auto-hiding bar, pointer moves and the mouse wheel, the bar's geometry.
class QObject;
class QEvent;
class QIcon;
class QPoint;
class QSlider;
class QToolButton;
class QWheelEvent;
class VideoPlayer;

class ControlsMixin {
public:
    void show_controls(bool force = false);
    void hide_controls(bool force = false);
    void schedule_hide_controls();
    bool has_loaded_media();
    bool is_mouse_in_controls_zone(const QPoint &local_pos);
    void handle_mouse_move(QObject *source, QEvent *event);
    void position_controls_overlay();
    // Gives a button of the bar a new icon, unless it shows that one already.
    // (The bar's shadow is cast by its outline: an icon does not change it.)
    void set_bar_icon(QToolButton *button, const QIcon &icon);
    // The slider value under a point of the slider, by the slider's own
    // geometry (the groove less the handle), within its range.
    static int slider_value_from_pos(QSlider *slider, const QPoint &local_pos);

    void setup_shortcuts();
    // Steps of one wheel delta: 120 units a notch, and at least one step for
    // any movement, so a partial notch is never lost or carried over.
    static int wheel_steps(int delta);
    bool handle_wheel_event(QWheelEvent *event);

protected:
    ~ControlsMixin() = default;

private:
    VideoPlayer &self();
};
