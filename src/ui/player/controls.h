#pragma once
// The controls bar and pointer input: the application-wide shortcuts, the
// auto-hiding bar, pointer moves and the mouse wheel, the bar's geometry.
class QObject;
class QEvent;
class QWheelEvent;
class VideoPlayer;

class ControlsMixin {
public:
    void show_controls(bool force = false);
    void hide_controls(bool force = false);
    void schedule_hide_controls();
    bool has_loaded_media();
    void position_controls_overlay();
    void setup_shortcuts();
    bool handle_wheel_event(QWheelEvent *event);
    void handle_mouse_move(QObject *source, QEvent *event);

protected:
    ~ControlsMixin() = default;

private:
    VideoPlayer &self();
};
