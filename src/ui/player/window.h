#pragma once
// The main window. It holds every piece of the running player's state; the
// mixins are the window split by concern and keep nothing of their own.
#include <QMainWindow>
#include <QHash>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "app/ipc.h"
#include "core/media_load.h"
#include "core/path_worker.h"
#include "core/settings.h"
#include "core/regular_file.h"
#include "core/settings_store.h"
#include "core/translations.h"
#include "ui/player/menus.h"
#include "ui/player/playback.h"
#include "ui/player/controls.h"
#include "ui/player/overlays.h"
#include "ui/player/preview_player.h"
#include "ui/player/threaded_player.h"
#include "ui/player/media_opener.h"
#include "ui/player/audio.h"
#include "ui/player/theme.h"
#include "ui/player/tray.h"
// The shadows of the glass panel, controls bar and docked panel (widgets).
#include "ui/widgets/drop_shadow.h"

class QAction;
class QAudioOutput;
class QDialog;
class QFrame;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QLocalServer;
class QMediaDevices;
class QMediaPlayer;
class QMenu;
class QPauseAnimation;
class QSequentialAnimationGroup;
class QSlider;
class QStackedLayout;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QVideoSink;
class BackgroundWidget;
class VideoSurfaceWidget;
class SeekFlashOverlay;

class VideoPlayer : public QMainWindow,
                    public IpcReceiver,
                    public MenusMixin,
                    public PlaybackMixin,
                    public ControlsMixin,
                    public OverlaysMixin,
                    public AudioMixin,
                    public ThemeMixin,
                    public TrayMixin
{
    Q_OBJECT
    // Read by the dialog frame: a dialog over an empty window takes its
    // backdrop from the screen rather than from the placeholder.
    Q_PROPERTY(QString media_path MEMBER media_path)

public:
    VideoPlayer();
    ~VideoPlayer() override;

    // Over a remote desktop connection the video surface paints in its
    // low-bandwidth mode. Reads SESSIONNAME and CLIENTNAME only.
    static bool _is_remote_desktop_session();

    // ---- Saving -------------------------------------------------------------
    // EVERY write of the settings file by the window or a mixin goes through
    // persist_settings(). Before writing it takes the two instance-choice keys
    // afresh from the file, so a choice that a later start remembered there is
    // never undone by this window's older copy.
    void persist_settings();
    // Only for the settings dialog, which sets the instance keys itself: writes
    // the map as it is, and `answered` (what its user changed) as the map
    // holds them even where the file has them already. False when the file
    // could not be written.
    bool persist_settings_keeping_instance_choice(const std::vector<std::string> &answered = {});

    // ---- Single-instance messages and window state ---------------------------
    void handle_ipc_message(const QString &message) override;
    void handle_ipc_open(const QString &message, const QStringList &paths) override;
    // A handed-over path has been looked at off this thread: it loads, its
    // folder opens, or it is refused.
    void take_handed_over_look(const PathWait &wait, const PathLook &look);
    void sync_instance_choice_setting();
    void apply_window_flags();
    void apply_file_associations();
    // True when a stored geometry was put back.
    bool restore_window_geometry();
    // Makes the window fit the available area of its screen: a window larger
    // than that (the first size on a small screen, a stored geometry from a
    // larger one) is made smaller and centred; one that lies partly off the
    // screen is moved back. `placed` tells a position chosen by the user
    // (kept when it fits) from one left to the window manager.
    void fit_window_to_screen(bool placed);
    void save_window_geometry();
    void cleanup_media_players();

    // ---- Recent files and saved positions -----------------------------------
    void add_recent_file(const QString &path);
    void add_recent_file(const QString &path, const QString &key);
    QStringList get_recent_list();
    void prune_missing_positions();
    void clear_recent_positions();
    bool auto_resume_last_media();

    // ---- Input through the application-wide filter ---------------------------
    bool eventFilter(QObject *watched, QEvent *event) override;
    QPoint _event_global_pos(QObject *source, QEvent *event) const;
    bool _is_window_drag_blocked_widget(QWidget *widget) const;
    bool _can_drag_window_from(QObject *source) const;
    bool _is_in_controls_area(const QPoint &global_pos) const;
    bool _is_in_docked_playlist_area(QObject *source) const;
    bool _handle_playlist_resize(QObject *source, QEvent *event);
    void _update_docked_playlist_hover(QObject *source, QEvent *event);
    void _toggle_controls_on_click();
    QString _resolve_window_click_action(QObject *source, const QPoint &global_pos) const;
    void _reset_window_drag_state();
    bool _start_window_drag(QObject *source, QEvent *event);
    bool _update_window_drag(QObject *source, QEvent *event);
    bool _finish_window_drag();
    bool _handle_side_mouse_button(QObject *source, QEvent *event);
    bool _is_own_widget(QObject *object) const;
    bool _is_video_area(QObject *object) const;
    // The filter's handlers, one per event type the window's rules look at;
    // _input_handler_for() holds the table of types, and nothing else lists
    // them. A handler returns true when it consumed the event.
    using InputHandler = bool (VideoPlayer::*)(QObject *watched, QEvent *event);
    static InputHandler _input_handler_for(QEvent::Type type);
    bool _on_filtered_press(QObject *watched, QEvent *event);
    bool _on_filtered_release(QObject *watched, QEvent *event);
    bool _on_filtered_double_click(QObject *watched, QEvent *event);
    bool _on_filtered_move(QObject *watched, QEvent *event);
    bool _on_filtered_wheel(QObject *watched, QEvent *event);
    bool _on_filtered_enter(QObject *watched, QEvent *event);
    bool _on_filtered_leave(QObject *watched, QEvent *event);
    bool _on_filtered_tool_tip(QObject *watched, QEvent *event);
    bool _on_filtered_resize(QObject *watched, QEvent *event);
    bool _on_filtered_window_blocked(QObject *watched, QEvent *event);
    // Whether the desktop has a notification area now (a test stands one in).
    virtual bool _notification_area_present() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

public:
    // ======================================================================
    // Settings, language and settings mirrors
    // ======================================================================
    Settings settings;              // the window's only copy, saved whole
    // ---- Settings file link (window_state.cpp) ----
    // Loads `settings` and writes only this window's changes to it onto the
    // file's current content, so other running copies' work is kept. Also
    // answers "what does the file hold now" at one file-system query when
    // nothing changed there.
    SettingsStore settings_store;
    Json language_setting;          // as stored under "language"
    QString language_code;          // "en" or "ru"
    const TextTable *translations = nullptr;
    Translator t;                   // reads `translations` at every call

    // Copies of the settings values of the same name; behaviour reads these.
    bool monochrome_icon = false;
    bool double_click_toggle = true;
    bool middle_click_fullscreen = true;
    bool hide_cursor_playback = false;
    bool auto_hide_controls = false;
    bool auto_hide_playlist = false;
    bool click_toggle_controls = true;
    bool always_on_top = false;
    bool minimize_to_tray = true;
    bool remember_window_position = true;
    bool show_seek_preview = false;
    bool playlist_hover_open = false;
    bool playlist_attached_to_window = false;
    bool playlist_pinned = false;
    int playlist_panel_width = 430;
    bool pause_on_minimize = true;
    bool prompt_delete_after_view = false;
    bool associate_files = false;
    int time_display_mode = 0;
    int seek_step_seconds = 10;
    int volume_level = 80;          // 0..100
    bool is_muted = false;          // mirrors "volume_muted"
    bool is_remote_session = false;

    // ======================================================================
    // Loaded media and playback
    // ======================================================================
    QString media_path;             // null when nothing is loaded
    QString media_key;              // normalize_media_path(media_path), or null
    qint64 duration = 0;            // ms
    bool updating_slider = true;
    bool autoplay_pending = false;
    bool awaiting_ready = false;
    std::optional<qint64> pending_seek;
    std::optional<qint64> resume_seek_target;
    // The load resumes in its file's last half second, where a file opened
    // by name waits paused (see resume_place): set until that pause is made.
    bool _pause_at_end_due = false;
    int resume_seek_attempts = 0;
    int max_resume_seek_attempts = 20;
    // The latest resume seek the surface's hold follows (its number there).
    quint64 _resume_hold_seek = 0;
    qint64 last_saved_position = 0;
    double last_saved_ts = 0.0;     // monotonic seconds
    bool was_playing_before_minimize = false;
    bool _delete_offer_shown = false;
    // The ended file whose delete offer waits for the window's other dialogs
    // to close; null when no offer waits.
    QString _delete_offer_waiting;
    bool _delete_offer_open = false;         // the offer is on screen
    // The latest file or folder handed over by a later start while the offer
    // was on screen: opened once the offer is answered.
    QString _handed_over_during_offer;
    QStringList _handed_over_paths;  // its candidates, the newest first
    // The offer's check of the ended file, asked off this thread (0: none),
    // and the load it was asked for; whether the next file follows once
    // the offer has ended; deletions whose answer is awaited; deletions
    // told as failed for want of an answer whose removal was under way by
    // then, and whose answer is still taken when it comes.
    quint64 _delete_check_job = 0;
    quint64 _delete_offer_load = 0;
    bool _continue_after_offer = false;
    QSet<quint64> _deletions;
    QSet<quint64> _late_deletions;
    // Files being checked off this thread before they join the playlist.
    QSet<quint64> _playlist_additions;
    // Folder removals under way, each on a thread of its own (children of
    // the window: closing it stops them), and whether the end of the last
    // one moves on to the next file, as the answered offer would have.
    int _folder_removals = 0;
    bool _move_on_after_removal = false;
    // For tests: how the window's folder removals are looked in on (called
    // on the removal's thread).
    FolderRemovalSeams _folder_removal_seams;

    // ======================================================================
    // Playlist
    // ======================================================================
    QStringList playlist;
    int playlist_index = -1;
    QPointer<QDialog> playlist_dialog;   // the media-library dialog while open
    bool docked_playlist_auto_visible = false;
    bool docked_playlist_hidden_with_controls = false;

    // ======================================================================
    // Seek preview
    // ======================================================================
    std::optional<qint64> preview_target_ms;
    QImage preview_image;                // null: none
    std::optional<QPoint> preview_anchor_pos;
    QString preview_source_path;         // null: none
    bool preview_pending_pause = false;

    // ======================================================================
    // Window drag and docked-panel resize
    // ======================================================================
    std::optional<QPoint> _window_drag_start_pos;
    std::optional<QPoint> _window_drag_offset;
    QPointer<QObject> _window_drag_source;
    bool _window_drag_active = false;
    QString _window_drag_pending_action; // "", "toggle_controls" or "open_file"
    int _window_drag_threshold = 6;
    bool _playlist_resize_active = false;
    int _playlist_resize_start_x = 0;
    int _playlist_resize_start_width = 0;
    // One physical press toggles the controls bar once, however many filter
    // passes (the widget's own filter, the propagation to its parents) it makes.
    std::optional<std::pair<quint64, QPoint>> _last_click_toggle_press;

    // ======================================================================
    // Notification area, closing and controls state
    // ======================================================================
    QSystemTrayIcon *tray_icon = nullptr;   // child of the window, or none
    QMenu *tray_menu = nullptr;             // no parent; deleted by the window
    bool allow_close = false;
    bool controls_visible = true;
    // Where the window's area (inside its frame) was when the program hid
    // it; shown again, it asks for that place. None while it is shown, or
    // when it was hidden maximised or full screen.
    std::optional<QPoint> place_while_hidden;

    // ======================================================================
    // Media objects and timers
    // ======================================================================
    ThreadedPlayer *player = nullptr;  // its QMediaPlayer runs on a helper thread
    ThreadedAudioOutput *audio_output = nullptr;
    QMediaDevices *media_devices = nullptr;  // no parent; deleted by the window; made once Qt's list is
    // Looks now and then whether the sound server's verdict is in (audio).
    QTimer *sound_check_timer = nullptr;
    // The sound server did not answer in time: this run plays without sound.
    bool sound_passed_over = false;
    PreviewPlayer *preview_player = nullptr;  // its player runs on a helper thread
    QTimer *controls_hide_timer = nullptr;
    QTimer *playlist_hide_timer = nullptr;
    QTimer *resume_seek_timer = nullptr;
    QTimer *preview_seek_timer = nullptr;
    QTimer *position_save_timer = nullptr;
    QTimer *preview_pause_timer = nullptr;

    // ======================================================================
    // Widget tree
    // ======================================================================
    BackgroundWidget *background = nullptr;
    QVBoxLayout *root_layout = nullptr;
    QFrame *glass_panel = nullptr;
    DropShadowWidget *panel_shadow = nullptr;
    QVBoxLayout *panel_layout = nullptr;
    QFrame *video_frame = nullptr;
    QStackedLayout *video_stack = nullptr;
    VideoSurfaceWidget *video_widget = nullptr;
    QLabel *placeholder_label = nullptr;
    QFrame *content_frame = nullptr;
    QHBoxLayout *content_layout = nullptr;

    // ======================================================================
    // Docked playlist panel
    // ======================================================================
    QFrame *docked_playlist_panel = nullptr;
    DropShadowWidget *docked_playlist_shadow = nullptr;
    QVBoxLayout *docked_playlist_layout = nullptr;
    QFrame *docked_playlist_resize_handle = nullptr;
    QTabWidget *docked_media_tabs = nullptr;
    QToolButton *docked_playlist_pin_button = nullptr;
    QListWidget *docked_playlist_list = nullptr;
    QListWidget *docked_recent_list = nullptr;
    QLabel *docked_playlist_title = nullptr;   // no parent, never shown; deleted by the window

    // ======================================================================
    // Menus, actions and buttons
    // ======================================================================
    QToolButton *open_button = nullptr;
    QMenu *open_menu = nullptr;
    QAction *open_action = nullptr;
    QAction *open_directory_action = nullptr;
    QAction *playlist_action = nullptr;
    QAction *settings_action = nullptr;
    QAction *about_action = nullptr;
    QMenu *context_menu = nullptr;
    QToolButton *play_button = nullptr;
    QToolButton *playlist_button = nullptr;
    QToolButton *previous_video_button = nullptr;
    QToolButton *next_video_button = nullptr;
    QToolButton *stop_button = nullptr;        // no parent, never shown; deleted by the window
    QSize icon_size{32, 32};
    QString glass_button_style;

    QIcon menu_icon_base;
    QIcon open_icon_base;
    QIcon play_icon_base;
    QIcon pause_icon_base;
    QIcon stop_icon_base;
    QIcon volume_low_icon_base;
    QIcon volume_mid_icon_base;
    QIcon volume_high_icon_base;
    QIcon volume_muted_icon_base;
    QIcon seek_back_icon_base;
    QIcon seek_forward_icon_base;
    QIcon previous_video_icon_base;
    QIcon next_video_icon_base;
    QIcon recent_icon_base;
    QIcon settings_icon_base;
    QIcon about_icon_base;

    // ======================================================================
    // Controls bar
    // ======================================================================
    QSlider *position_slider = nullptr;
    QLabel *time_label = nullptr;
    // The duration the time label's width was last fitted to; -1 before the
    // first fit.
    qint64 time_label_fitted_duration = -1;
    QToolButton *volume_button = nullptr;
    QSlider *volume_slider = nullptr;
    QLabel *volume_label = nullptr;
    DropShadowWidget *controls_shadow = nullptr;
    QFrame *controls_frame = nullptr;

    // ======================================================================
    // Overlays
    // ======================================================================
    QLabel *seek_preview_label = nullptr;      // top-level tool tip; deleted by the window
    SeekFlashOverlay *seek_flash_overlay = nullptr;
    QSequentialAnimationGroup *seek_flash_anim = nullptr;
    std::optional<int> seek_flash_pending_value;
    QTimer *seek_flash_show_timer = nullptr;
    QLabel *volume_overlay = nullptr;
    QGraphicsOpacityEffect *volume_overlay_effect = nullptr;  // none: the indicator fades itself (it lies over the video)
    QSequentialAnimationGroup *volume_overlay_anim = nullptr;
    QPauseAnimation *volume_overlay_hold = nullptr;  // the pause in volume_overlay_anim

    // ======================================================================
    // Seek preview loading (overlays): the preview player seeks only once its
    // media is loaded and seekable, and one seek at a time.
    // ======================================================================
    bool preview_status_connected = false;   // status signals connected once
    bool preview_media_ready = false;        // source loaded and seekable
    bool preview_seek_waiting = false;       // a target waits for the player
    std::optional<qint64> preview_seek_in_flight;  // target being decoded
    std::optional<qint64> preview_frame_floor_us;    // frames before this time are stale
    std::optional<qint64> preview_frame_ceiling_us;  // frames past this time belong to an earlier seek
    bool preview_seek_answered = false;      // a frame at/after the last seek's target came
    int preview_retries = 0;                 // seeks sent again because no frame answered
    int preview_reloads = 0;                 // reloads after a pipeline error since the last good frame
    std::optional<qint64> preview_shown_ms;  // the seek target whose frame is the picture
    qint64 preview_image_start_us = -1;      // the picture's frame time, -1 when it had none
    bool preview_image_turned = false;       // its frame turned a quarter: the stored width is its height

    // ======================================================================
    // Made by the mixins and by start-up
    // ======================================================================
    QAction *seek_back_action = nullptr;
    QAction *seek_forward_action = nullptr;
    QAction *playlist_previous_action = nullptr;
    QAction *playlist_next_action = nullptr;
    QAction *volume_up_action = nullptr;
    QAction *volume_down_action = nullptr;
    QColor icon_color;                  // set by apply_theme
    QLocalServer *_ipc_server = nullptr; // set by start-up; deleted by the window
    // Set while the window is destroyed: a client that hangs up as the local
    // server goes away must not make a half-gone window show or load anything.
    bool _shutting_down = false;

    // playback bookkeeping
    // The current load's life: its container's verdict, what the back end
    // reported, the starts tried again, the watchdog and every step due
    // later. Null when nothing is loaded. A new load, Stop's reset or the
    // window closing for good ends it, and with it every step it had due.
    MediaLoad *_load = nullptr;
    // How long a load may go without progress before it is made afresh,
    // then ends as unplayable (ms); each load takes it when it starts.
    int load_watchdog_ms = 10000;
    bool load_unplayable() const { return _load && _load->unplayable(); }
    bool load_reached_media() const { return _load && _load->reached_media(); }
    bool load_watching() const { return _load && _load->watching(); }
    // The current play-through was ended by the back end failing on its last
    // frames (the same slow-GUI give-up); an end-of-media report that still
    // follows for it is then not handled a second time.
    bool _ended_by_error = false;
    // The current file played to its end and stands there. The back end's
    // position says so only sometimes: a stop made on the last frames (the
    // give-up above) puts it at 0, and an end report may still follow.
    bool _played_to_end = false;
    // Set while a stuck pipeline is torn down: its stop reports states of
    // its own (stopped, "loaded") that say nothing about the file.
    bool _load_abandoned = false;
    // The file has sound but no picture: the placeholder names it in place
    // of the surface, which would otherwise keep the earlier file's frame.
    bool _sound_only = false;
    // While a load puts the window in place for its file: the title keeps
    // naming the file before until the rest names this one.
    bool _title_held = false;
    // Reads the loaded file's container off the window's thread; the load
    // takes its verdict.
    ContainerCheck *container_check = nullptr;
    // How the current load's pictures are taken (their frame offset and
    // pixel shape), as its container's check said; none until it has.
    std::optional<PictureFacts> picture_facts;
    // The load whose start waits, bounded, for the file's time line, and
    // the load whose wait ran out (playback_time_line.cpp); 0 for none.
    quint64 _time_line_wait_load = 0;
    quint64 _time_line_waited_out = 0;
    // Opens media files off this thread; the latest open's number.
    MediaOpener *media_opener = nullptr;
    // A file named at start-up that could not be opened at all: its name
    // and why (a text key). The placeholder says so in place of the drop
    // hint, in the language of the moment, until a file is loaded.
    QString _refused_name;
    QString _refused_reason;
    // The loaded file as the back end reads it: opened and checked by the
    // window, held open until the next load.
    MediaFileHandle _media_file;
    // The loaded file's open waits for earlier opens on its share that
    // have not answered: the placeholder says so until it opens.
    bool _open_waits = false;
    // For tests: runs right after a load found its path to name a regular
    // file, before the window opens it for the back end.
    std::function<void()> _after_media_path_check;
    // Set while the end of a file moves on to the next one; the load made
    // then keeps it, and such a file that cannot be played is skipped.
    bool _moving_on = false;

    // ---- The user's paths, looked at off this thread (playback_paths.cpp) ---
    // A lookup, a listing or an existence check can wait on a share for
    // good: each runs on the worker's threads, and its answer is taken only
    // while the load or view it was for still waits for that very job.
    PathWorker *path_worker = nullptr;
    // The load waiting for its path to answer (job 0: none waits).
    PathWait _path_wait;
    // How long a path may take to answer before its load ends as unreadable
    // (ms); moving on through a folder then passes it over.
    int path_answer_ms = 6000;
    QTimer *path_answer_timer = nullptr;
    // The look of a file passed over as unreadable when it outlasted that
    // bound, still under way: a slow share's answer, should it come while
    // that load is still the one shown, plays the file after all.
    struct LateLook {
        quint64 job = 0;
        quint64 load = 0;
        QString path;
        bool autoplay = false;
    } _late_look;
    quint64 _listing_job = 0;   // the loaded file's folder, listed for the playlist
    quint64 _playlist_job = 0;  // files or a folder being made the playlist
    // Recent entries being checked for existence, one job per file system:
    // a share that does not answer holds up its own entries only.
    QHash<QString, quint64> _recent_checks;
    // The file systems whose check was asked for again while it was under way.
    QSet<QString> _recent_check_again;
    // The seek preview's file: the path whose look is under way, and the
    // one a look found to be a regular file, until the preview opens it.
    QString _preview_looking;
    QString _preview_found_regular;

    // ---- Start-up (window.cpp, playback.cpp) --------------------------------
    // A first copy names the file it will load at once: the back end starts
    // loading it before the widgets are built, and the window's own load of
    // that file takes over the running load instead of starting over.
    explicit VideoPlayer(const QString &startup_media);
    QString _preloaded_media;  // the file handed over early, until load_media takes it
    void _preload_startup_media(const QString &path);

private:
    void _build_media_objects();
    // The video surface, made once: early when a start-up file preloads.
    void _make_video_surface();
    void _load_settings_mirror();
    void _build_timers();
    void _build_widget_tree();
    void _build_menus_and_buttons();
    void _build_controls_bar();
    void _build_overlays();
    void _set_keyboard_focus_rules();
    void _finish_construction();
};
