// Construction of the main window: state and settings mirror, media objects
// and timers, the widget tree, menus and buttons, the controls bar, the
// overlays, and the closing steps that bring it all into its first state.
#include "ui/player/window.h"

#include "core/icons.h"
#include "core/jack_guard.h"
#include "core/media_key.h"
#include "core/theme.h"
#include "ui/widgets/background.h"
#include "ui/widgets/drop_shadow.h"
#include "ui/widgets/notice_label.h"
#include "ui/widgets/seek_flash.h"
#include "ui/widgets/video_surface.h"
#include "ui/player/volume_indicator.h"

#include <QAction>
#include <QApplication>
#include <QAudioOutput>
#include <QEasingCurve>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMenu>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>

namespace {

// The settings value of `key` as a whole number, `fallback` when the key is
// absent or the value follows no integer rule.
int setting_int(const Settings &settings, const char *key, int fallback)
{
    if (!settings.is_object() || !settings.contains(key))
        return fallback;
    return int(std::clamp<std::int64_t>(py::int_or(settings[key], fallback), INT32_MIN, INT32_MAX));
}

const char *const GLASS_BUTTON_STYLE = R"(
            QToolButton {
                background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                    stop:0 rgba(255, 255, 255, 0.15),
                    stop:0.5 rgba(255, 255, 255, 0.08),
                    stop:1 rgba(255, 255, 255, 0.05));
                border: 1px solid rgba(255, 255, 255, 0.22);
                border-radius: 10px;
                padding: 0px;
            }
            QToolButton:hover {
                background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                    stop:0 rgba(255, 255, 255, 0.24),
                    stop:0.5 rgba(255, 255, 255, 0.13),
                    stop:1 rgba(255, 255, 255, 0.08));
                border: 1px solid rgba(255, 255, 255, 0.32);
            }
            QToolButton:pressed {
                background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
                    stop:0 rgba(255, 255, 255, 0.08),
                    stop:1 rgba(255, 255, 255, 0.04));
                border: 1px solid rgba(255, 255, 255, 0.2);
            }
            QToolButton:checked {
                background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
                    stop:0 rgba(104, 194, 255, 0.42),
                    stop:1 rgba(255, 140, 200, 0.28));
                border: 1px solid rgba(145, 220, 255, 0.76);
            }
            QToolButton:checked:hover {
                background: qlineargradient(x1:0, y1:0, x2:1, y2:1,
                    stop:0 rgba(120, 210, 255, 0.54),
                    stop:1 rgba(255, 150, 210, 0.36));
                border: 1px solid rgba(180, 235, 255, 0.9);
            }
            QToolButton:focus, QToolButton:focus:hover, QToolButton:focus:checked, QToolButton:focus:checked:hover {
                border: 2px solid rgba(120, 214, 255, 0.95);
            }
        )";

// The icon drawn for the program, or the style's own where that file is
// missing. The style's icon is made only then: making one loads every image
// reader plugin, which a start need not wait for.
QIcon asset_icon_or_standard(const QStyle *style, const char *file, QStyle::StandardPixmap fallback)
{
    const QIcon icon = load_asset_icon(QString::fromLatin1(file), QIcon());
    return icon.isNull() ? style->standardIcon(fallback) : icon;
}

} // namespace

bool VideoPlayer::_is_remote_desktop_session()
{
    const QString session = qEnvironmentVariable("SESSIONNAME").trimmed().toUpper();
    const QString client = qEnvironmentVariable("CLIENTNAME").trimmed().toUpper();
    if (session.startsWith(QLatin1String("RDP-")))
        return true;
    return !client.isEmpty() && client != QLatin1String("CONSOLE");
}

VideoPlayer::VideoPlayer()
    : VideoPlayer(QString())
{
}

VideoPlayer::VideoPlayer(const QString &startup_media)
    : QMainWindow(nullptr)
{
    setWindowTitle(QStringLiteral("Lumora"));
    resize(1100, 700);

    // Loaded media and playlist start empty (the member initialisers).
    is_remote_session = _is_remote_desktop_session();

    // The user's paths are looked at on threads of their own.
    path_worker = new PathWorker(this);
    path_answer_timer = new QTimer(this);
    path_answer_timer->setSingleShot(true);
    connect(path_answer_timer, &QTimer::timeout, this, [this] { on_path_answer_overdue(); });

    _build_media_objects();
    pending_seek.reset();

    settings = settings_store.load();
    _load_settings_mirror();

    tray_icon = nullptr;
    tray_menu = nullptr;
    allow_close = false;
    controls_visible = true;

    _build_timers();
    if (!startup_media.isEmpty())
        _preload_startup_media(startup_media);

    // The preview player is silent: it gets no audio output at all. It runs
    // on a helper thread, so its pipeline never holds up the window.
    preview_player = new PreviewPlayer(this);
    connect(preview_player, &PreviewPlayer::videoFrameChanged, this,
            [this](const QVideoFrame &frame) { on_preview_frame(frame); });

    preview_target_ms.reset();
    preview_image = QImage();
    preview_anchor_pos.reset();
    preview_source_path = QString();
    preview_pending_pause = false;
    docked_playlist_auto_visible = false;

    preview_pause_timer = new QTimer(this);
    preview_pause_timer->setSingleShot(true);
    preview_pause_timer->setInterval(200);
    connect(preview_pause_timer, &QTimer::timeout, this, [this] { stop_preview_playback(); });

    was_playing_before_minimize = false;
    _reset_window_drag_state();
    _window_drag_source = nullptr;
    _playlist_resize_active = false;
    _playlist_resize_start_x = 0;
    _playlist_resize_start_width = 0;
    _window_drag_threshold = 6;
    if (auto *hints = QGuiApplication::styleHints())
        _window_drag_threshold = std::max(4, hints->startDragDistance());

    _build_widget_tree();
    _build_menus_and_buttons();
    _build_controls_bar();
    _build_overlays();
    _finish_construction();
}

VideoPlayer::~VideoPlayer()
{
    _shutting_down = true;
    // The player lets the surface's sink go before the surface goes; one
    // that does not answer keeps it, and the surface then leaves it alive.
    if (player && video_widget && !player->release_video_sink(video_widget->video_sink(), 300))
        video_widget->keep_sink_for_player();
    // The application filter must not outlive the window.
    if (auto *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    delete _ipc_server;
    _ipc_server = nullptr;
    delete tray_menu;
    tray_menu = nullptr;
    delete media_devices;
    media_devices = nullptr;
    delete docked_playlist_title;
    docked_playlist_title = nullptr;
    delete stop_button;
    stop_button = nullptr;
    delete seek_preview_label;
    seek_preview_label = nullptr;
}

void VideoPlayer::_build_media_objects()
{
    jack_guard::keep_jack_only_where_ours();  // before any audio output: see core/jack_guard.h
    // Before any media object, and never waited for: see sound_devices.h.
    watch_sound_server();
    player = new ThreadedPlayer(this);
    audio_output = player->audioOutput();
    // A player left stuck on a file keeps the surface's sink in its
    // pipeline: the next player gets a fresh one.
    player->set_sink_renewer([this]() -> QVideoSink * {
        if (!video_widget)
            return nullptr;
        (void)video_widget->replace_video_sink();  // goes with the stuck player
        return video_widget->video_sink();
    });

    media_opener = new MediaOpener(this);
    connect(media_opener, &MediaOpener::opened, this,
            [this](quint64 load, const QString &path, const OpenedMediaFile &file) {
                on_media_file_opened(load, path, file);
            });
    connect(media_opener, &MediaOpener::waiting, this,
            [this](quint64 load, const QString &path) { on_media_open_waiting(load, path); });

    container_check = new ContainerCheck(this);
    connect(container_check, &ContainerCheck::finished, this,
            [this](quint64 check, const ContainerReading &reading) { on_container_checked(check, reading); });
}

void VideoPlayer::_preload_startup_media(const QString &path)
{
    // The file is opened off this thread; once it is, the back end reads
    // the file the window opened and checked (on_media_file_opened). A path
    // that names no regular file is left to load_media, which refuses it.
    new_load();
    media_opener->open(path, _load->number());
    // The back end prerolls the file on its own threads while the GUI thread
    // builds the rest of the window. What the load depends on comes first:
    // the video surface's sink and the chosen audio output at its volume.
    _make_video_surface();
    // The back end loads its decoders while the widgets are built, holding
    // the dynamic linker's lock all along: the plugin that draws the window's
    // icons is loaded first, so the GUI thread does not wait for that lock.
    (void)load_asset_icon(QStringLiteral("play.svg"), QIcon()).pixmap(QSize(16, 16));
    apply_audio_device(settings.contains("audio_device_id") ? settings["audio_device_id"] : Json());
    audio_output->setMuted(is_muted || volume_level <= 0);  // as set_volume will have it
    player->setVideoOutput(video_widget->video_sink());
    _preloaded_media = path;
}

void VideoPlayer::_make_video_surface()
{
    if (video_widget)
        return;
    video_widget = new VideoSurfaceWidget(is_remote_session ? 0 : 20);
    video_widget->set_low_bandwidth_mode(is_remote_session);
    // The start-up file's load may be under way already.
    take_picture_facts(picture_facts);
    // The player stops and lets its source go on its own thread, later than
    // the surface is cleared: until it has, what that source still renders
    // is not taken in.
    video_widget->set_release_check([this](QObject *context, std::function<void()> done) {
        if (player)
            player->after_calls_run(context, std::move(done));
        else
            done();
    });
    // A seek the user asks for shows no frame rendered before the player
    // began it (see VideoSurfaceWidget::seek_to).
    if (player)
        video_widget->follow_seeks(player->seek_progress());
}

void VideoPlayer::_load_settings_mirror()
{
    monochrome_icon = py::flag_or(settings, "monochrome_icon", false);
    setWindowIcon(load_app_icon(monochrome_icon));

    // The window's list never aliases the map's list.
    playlist.clear();
    if (settings.contains("playlist") && settings["playlist"].is_array()) {
        for (const auto &item : settings["playlist"])
            if (item.is_string())
                playlist << py::from_json_string(item);
    }
    playlist_index = setting_int(settings, "playlist_index", -1);

    prune_missing_positions();

    is_muted = py::flag_or(settings, "volume_muted", false);
    volume_level = std::clamp(setting_int(settings, "volume_level", 80), 0, 100);

    language_setting = settings.contains("language") ? settings["language"] : Json("system");
    language_code = get_language_code(language_setting);
    translations = &get_translator(language_code);
    t = [this](const QString &key) { return translations ? translations->value(key) : key; };

    double_click_toggle = py::flag_or(settings, "double_click_toggle", true);
    middle_click_fullscreen = py::flag_or(settings, "middle_click_fullscreen", true);
    hide_cursor_playback = py::flag_or(settings, "hide_cursor_playback", false);
    auto_hide_controls = py::flag_or(settings, "auto_hide_controls", false);
    auto_hide_playlist = py::flag_or(settings, "auto_hide_playlist", false);
    click_toggle_controls = py::flag_or(settings, "click_toggle_controls", true);
    always_on_top = py::flag_or(settings, "always_on_top", false);
    minimize_to_tray = py::flag_or(settings, "minimize_to_tray", true);
    remember_window_position = py::flag_or(settings, "remember_window_position", true);
    show_seek_preview = py::flag_or(settings, "show_seek_preview", false);
    playlist_hover_open = py::flag_or(settings, "playlist_hover_open", false);
    playlist_attached_to_window = py::flag_or(settings, "playlist_attached_to_window", false);
    playlist_pinned = py::flag_or(settings, "playlist_pinned", false);
    playlist_panel_width = std::clamp(setting_int(settings, "playlist_panel_width", 430), 360, 620);
    pause_on_minimize = py::flag_or(settings, "pause_on_minimize", true);
    prompt_delete_after_view = py::flag_or(settings, "prompt_delete_after_view", false);
    associate_files = py::flag_or(settings, "associate_files", false);
    time_display_mode = setting_int(settings, "time_display_mode", 0);
    seek_step_seconds = setting_int(settings, "seek_step_seconds", 10);
    if (seek_step_seconds != 5 && seek_step_seconds != 10 && seek_step_seconds != 15 && seek_step_seconds != 20)
        seek_step_seconds = 10;
}

void VideoPlayer::_build_timers()
{
    controls_hide_timer = new QTimer(this);
    controls_hide_timer->setSingleShot(true);
    connect(controls_hide_timer, &QTimer::timeout, this, [this] { hide_controls(); });

    playlist_hide_timer = new QTimer(this);
    playlist_hide_timer->setSingleShot(true);
    connect(playlist_hide_timer, &QTimer::timeout, this, [this] { hide_auto_docked_playlist(); });

    resume_seek_timer = new QTimer(this);
    resume_seek_timer->setInterval(250);
    connect(resume_seek_timer, &QTimer::timeout, this, [this] { try_resume_seek(); });
    resume_seek_attempts = 0;
    max_resume_seek_attempts = 20;
    resume_seek_target.reset();

    preview_seek_timer = new QTimer(this);
    preview_seek_timer->setSingleShot(true);
    preview_seek_timer->setInterval(120);
    connect(preview_seek_timer, &QTimer::timeout, this, [this] { perform_preview_seek(); });

    position_save_timer = new QTimer(this);
    position_save_timer->setInterval(5000);
    connect(position_save_timer, &QTimer::timeout, this, [this] { save_playback_position(); });
    last_saved_position = 0;
    last_saved_ts = 0.0;

    connect(player, &ThreadedPlayer::positionChanged, this, [this](qint64 position) { update_position(position); });
    connect(player, &ThreadedPlayer::durationChanged, this, [this](qint64 value) { update_duration(value); });
    connect(player, &ThreadedPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { update_play_button(state); });
    connect(player, &ThreadedPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { on_media_status(status); });
    // Progress of the load (duration, metadata, buffering) restarts its
    // watch, so a slow share is not cut off.
    const auto progressed = [this] {
        if (_load)
            _load->progress();
    };
    connect(player, &ThreadedPlayer::durationChanged, this, progressed);
    connect(player, &ThreadedPlayer::metaDataChanged, this, progressed);
    connect(player, &ThreadedPlayer::bufferProgressChanged, this, progressed);
    connect(player, &ThreadedPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString &text) { on_media_error(error, text); });
    // Not the file's failure: the player plays on without sound by itself.
    connect(player, &ThreadedPlayer::soundServerLost, this,
            [this] { show_sound_notice(QStringLiteral("sound_server_gone")); });
}

void VideoPlayer::_build_widget_tree()
{
    background = new BackgroundWidget(get_theme_colors(settings.contains("theme") ? settings["theme"] : Json("system")));
    setCentralWidget(background);

    root_layout = new QVBoxLayout(background);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);

    glass_panel = new QFrame();
    glass_panel->setObjectName(QStringLiteral("glassPanel"));
    // The video sits inside the panel: its shadow is a widget of its own
    // below the panel, never an effect that would re-render it every frame.
    panel_shadow = new DropShadowWidget(glass_panel);
    panel_shadow->setBlurRadius(36);
    panel_shadow->setOffset(0, 12);

    panel_layout = new QVBoxLayout(glass_panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->setSpacing(12);

    video_frame = new QFrame();
    video_frame->setObjectName(QStringLiteral("videoFrame"));
    video_stack = new QStackedLayout(video_frame);

    _make_video_surface();  // unless made early for a start-up file

    auto *notice = new NoticeLabel();
    placeholder_label = notice;
    // The notice names files: a name that looks like markup is shown as written.
    placeholder_label->setTextFormat(Qt::PlainText);
    placeholder_label->setAlignment(Qt::AlignCenter);
    placeholder_label->setFont(QFont(QStringLiteral("Segoe UI"), 12));

    video_stack->addWidget(placeholder_label);
    video_stack->addWidget(video_widget);
    video_stack->setCurrentWidget(placeholder_label);
    panel_shadow->watch(video_frame);
    connect(video_stack, &QStackedLayout::currentChanged, panel_shadow, [this] { panel_shadow->invalidate(); });
    connect(video_stack, &QStackedLayout::currentChanged, this, [this] { raise_docked_playlist_over_video(); });

    for (QWidget *w : {static_cast<QWidget *>(video_widget), static_cast<QWidget *>(video_frame),
                       static_cast<QWidget *>(placeholder_label)}) {
        w->installEventFilter(this);
        w->setMouseTracking(true);
    }
    background->installEventFilter(this);
    glass_panel->installEventFilter(this);

    content_frame = new QFrame();
    content_layout = new QHBoxLayout(content_frame);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(10);
    content_layout->addWidget(video_frame, 1);

    docked_playlist_panel = new QFrame(video_frame);
    docked_playlist_panel->setObjectName(QStringLiteral("dockedPlaylistPanel"));
    docked_playlist_panel->setFixedWidth(430);
    docked_playlist_panel->hide();
    // Floating over the video, the panel would cut the notice in two.
    notice->keep_clear_of(docked_playlist_panel);
    docked_playlist_shadow = new DropShadowWidget(docked_playlist_panel);
    docked_playlist_shadow->setBlurRadius(34);
    docked_playlist_shadow->setOffset(0, 10);

    docked_playlist_layout = new QVBoxLayout(docked_playlist_panel);
    docked_playlist_layout->setContentsMargins(12, 12, 12, 12);
    docked_playlist_layout->setSpacing(0);

    docked_playlist_title = new QLabel(t(QStringLiteral("playlist")));
    docked_playlist_title->setObjectName(QStringLiteral("dockedPlaylistTitle"));
    docked_playlist_title->hide();

    docked_playlist_resize_handle = new QFrame(docked_playlist_panel);
    docked_playlist_resize_handle->setObjectName(QStringLiteral("dockedPlaylistResizeHandle"));
    docked_playlist_resize_handle->setCursor(Qt::SizeHorCursor);
    docked_playlist_resize_handle->setProperty("noWindowDrag", true);
    docked_playlist_resize_handle->installEventFilter(this);

    docked_media_tabs = new QTabWidget();
    docked_media_tabs->setObjectName(QStringLiteral("dockedMediaTabs"));
    docked_media_tabs->setDocumentMode(true);
    // The rows of a tab that was not shown were fitted to the width they had
    // then; they are fitted again once the tab is open and laid out.
    connect(docked_media_tabs, &QTabWidget::currentChanged, this, [this] { schedule_docked_row_text_update(); });

    docked_playlist_pin_button = new QToolButton(docked_playlist_panel);
    docked_playlist_pin_button->setObjectName(QStringLiteral("dockedPinButton"));
    docked_playlist_pin_button->setCheckable(true);
    docked_playlist_pin_button->setChecked(playlist_pinned);
    docked_playlist_pin_button->setProperty("noWindowDrag", true);
    docked_playlist_pin_button->setIcon(asset_icon_or_standard(style(), "pin.svg", QStyle::SP_DialogApplyButton));
    docked_playlist_pin_button->setIconSize(QSize(16, 16));
    docked_playlist_pin_button->setFixedSize(30, 30);
    connect(docked_playlist_pin_button, &QToolButton::clicked, this,
            [this](bool checked) { toggle_playlist_pinned(checked); });

    docked_playlist_list = new QListWidget();
    docked_playlist_list->setObjectName(QStringLiteral("dockedPlaylistList"));
    docked_playlist_list->setSpacing(4);
    docked_playlist_list->setUniformItemSizes(true);
    connect(docked_playlist_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { open_docked_playlist_item(item); });

    docked_recent_list = new QListWidget();
    docked_recent_list->setObjectName(QStringLiteral("dockedRecentList"));
    docked_recent_list->setSpacing(4);
    docked_recent_list->setUniformItemSizes(true);
    connect(docked_recent_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { open_docked_recent_item(item); });

    docked_media_tabs->addTab(docked_playlist_list, t(QStringLiteral("playlist_title")));
    docked_media_tabs->addTab(docked_recent_list, t(QStringLiteral("recent")));
    docked_playlist_layout->addWidget(docked_media_tabs, 1);

    panel_layout->addWidget(content_frame, 1);
   
}

void VideoPlayer::_build_menus_and_buttons()
{
    open_button = new QToolButton();
    open_menu = new QMenu(this);
    open_action = open_menu->addAction(t(QStringLiteral("open")));
    connect(open_action, &QAction::triggered, this, [this] { open_file(); });
    open_directory_action = open_menu->addAction(t(QStringLiteral("open_directory")));
    connect(open_directory_action, &QAction::triggered, this, [this] { open_directory(); });
    playlist_action = new QAction(t(QStringLiteral("playlist")), this);
    playlist_action->setCheckable(true);
    connect(playlist_action, &QAction::triggered, this, [this] { open_playlist_dialog(); });
    settings_action = open_menu->addAction(t(QStringLiteral("settings")));
    connect(settings_action, &QAction::triggered, this, [this] { open_settings(); });
    open_menu->addSeparator();
    about_action = open_menu->addAction(t(QStringLiteral("about_tab")));
    connect(about_action, &QAction::triggered, this, [this] { open_about_dialog(); });

    open_button->setMenu(open_menu);
    open_button->setPopupMode(QToolButton::InstantPopup);
    open_menu->setFont(QFont(QStringLiteral("Segoe UI"), 11));

    context_menu = new QMenu(this);
    context_menu->addAction(open_action);
    context_menu->addAction(open_directory_action);
    context_menu->addAction(settings_action);
    context_menu->setFont(QFont(QStringLiteral("Segoe UI"), 11));

    play_button = new QToolButton();
    connect(play_button, &QToolButton::clicked, this, [this] { toggle_play(); });
    playlist_button = new QToolButton();
    playlist_button->setCheckable(true);
    connect(playlist_button, &QToolButton::clicked, this, [this] { open_playlist_dialog(); });
    previous_video_button = new QToolButton();
    connect(previous_video_button, &QToolButton::clicked, this, [this] { play_previous_in_playlist(true); });
    next_video_button = new QToolButton();
    connect(next_video_button, &QToolButton::clicked, this, [this] { play_next_in_playlist(true); });
    stop_button = new QToolButton();
    connect(stop_button, &QToolButton::clicked, this, [this] { stop_playback(); });

    icon_size = QSize(32, 32);
    QStyle *s = style();
    auto icon = [s](const char *file, QStyle::StandardPixmap fallback) { return asset_icon_or_standard(s, file, fallback); };
    menu_icon_base = icon("menu.svg", QStyle::SP_TitleBarMenuButton);
    open_icon_base = icon("open.svg", QStyle::SP_DialogOpenButton);
    play_icon_base = icon("play.svg", QStyle::SP_MediaPlay);
    pause_icon_base = icon("pause.svg", QStyle::SP_MediaPause);
    stop_icon_base = icon("stop.svg", QStyle::SP_MediaStop);
    volume_low_icon_base = icon("volume_low.svg", QStyle::SP_MediaVolume);
    volume_mid_icon_base = icon("volume_mid.svg", QStyle::SP_MediaVolume);
    volume_high_icon_base = icon("volume_high.svg", QStyle::SP_MediaVolume);
    volume_muted_icon_base = icon("volume_muted.svg", QStyle::SP_MediaVolumeMuted);
    seek_back_icon_base = icon("seek_back.svg", QStyle::SP_MediaSeekBackward);
    seek_forward_icon_base = icon("seek_forward.svg", QStyle::SP_MediaSeekForward);
    previous_video_icon_base = icon("previous_video.svg", QStyle::SP_MediaSkipBackward);
    next_video_icon_base = icon("next_video.svg", QStyle::SP_MediaSkipForward);
    recent_icon_base = icon("recent.svg", QStyle::SP_FileDialogListView);
    settings_icon_base = icon("gear.svg", QStyle::SP_FileDialogDetailedView);
    about_icon_base = icon("question.svg", QStyle::SP_MessageBoxQuestion);

    for (QToolButton *b : {open_button, playlist_button, previous_video_button, play_button, next_video_button, stop_button}) {
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setIconSize(icon_size);
    }

    glass_button_style = QString::fromUtf8(GLASS_BUTTON_STYLE);

    for (QToolButton *b : {open_button, playlist_button, previous_video_button, next_video_button, stop_button}) {
        b->setFixedSize(36, 36);
        b->setStyleSheet(glass_button_style);
    }
    open_button->setStyleSheet(glass_button_style + QStringLiteral("QToolButton::menu-indicator{image: none; width:0px;}"));

    play_button->setFixedSize(44, 44);
    play_button->setIconSize(QSize(40, 40));
    play_button->setStyleSheet(glass_button_style);
}

void VideoPlayer::_set_keyboard_focus_rules()
{
    // The controls bar and the docked lists take the focus from Tab only,
    // where it shows: a click on them leaves no focus behind that would take
    // the next Space instead of playing or pausing.
    for (QWidget *control : std::initializer_list<QWidget *>{
             open_button, playlist_button, previous_video_button, play_button, next_video_button, volume_button,
             position_slider, volume_slider, docked_playlist_list, docked_recent_list})
        control->setFocusPolicy(Qt::TabFocus);
    // The window holds the focus itself until Tab is pressed, and takes it
    // back at a click on anything that takes no focus (the video, the bar),
    // so Space and the arrows reach its own key handler.
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
}

void VideoPlayer::_build_controls_bar()
{
    auto *controls = new QVBoxLayout();
    controls->setContentsMargins(10, 6, 10, 6);
    controls->setSpacing(6);
    auto *top_controls = new QHBoxLayout();
    top_controls->setSpacing(8);

    auto *bottom_controls = new QHBoxLayout();
    bottom_controls->setSpacing(8);

    auto *left_container = new QFrame();
    auto *left_layout = new QHBoxLayout(left_container);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(8);
    left_layout->addWidget(open_button);
    left_layout->addWidget(playlist_button);
    left_layout->addStretch(1);

    auto *center_container = new QFrame();
    auto *center_layout = new QHBoxLayout(center_container);
    center_layout->setContentsMargins(0, 0, 0, 0);
    center_layout->setSpacing(8);
    center_layout->addStretch(1);
    center_layout->addWidget(previous_video_button);
    center_layout->addWidget(play_button);
    center_layout->addWidget(next_video_button);
    center_layout->addStretch(1);

    auto *right_container = new QFrame();
    auto *right_layout = new QHBoxLayout(right_container);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(8);
    right_layout->addStretch(1);

    bottom_controls->addWidget(left_container, 1);
    bottom_controls->addWidget(center_container, 1);
    bottom_controls->addWidget(right_container, 1);

    position_slider = new QSlider(Qt::Horizontal);
    position_slider->setRange(0, 1000);
    connect(position_slider, &QSlider::sliderPressed, this, [this] { pause_slider_updates(); });
    connect(position_slider, &QSlider::sliderReleased, this, [this] { seek_from_slider(); });
    position_slider->setMouseTracking(true);
    position_slider->installEventFilter(this);
    top_controls->addWidget(position_slider, 1);

    time_label = new QLabel(QStringLiteral("00:00 / 00:00"));
    time_label->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    time_label->setCursor(Qt::PointingHandCursor);
    // The label keeps one width in every mode; the shorter texts keep to its
    // right end, at the edge of the bar.
    time_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time_label->installEventFilter(this);
    time_display_mode = std::clamp(time_display_mode, 0, 3);
    top_controls->addWidget(time_label);

    volume_button = new QToolButton();
    volume_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    volume_button->setIconSize(icon_size);
    connect(volume_button, &QToolButton::clicked, this, [this] { toggle_mute(); });
    volume_button->setFixedSize(36, 36);
    volume_button->setStyleSheet(glass_button_style + QStringLiteral("QToolButton { padding-right: 4px; }"));

    volume_slider = new QSlider(Qt::Horizontal);
    volume_slider->setRange(0, 100);
    {
        const QSignalBlocker blocker(volume_slider);
        volume_slider->setValue(volume_level);
    }
    connect(volume_slider, &QSlider::valueChanged, this, [this](int value) { set_volume(value, true); });
    volume_slider->setFixedWidth(100);

    volume_label = new QLabel(QString());
    volume_label->setFont(QFont(QStringLiteral("Segoe UI"), 9));
    volume_label->hide();
    right_layout->addWidget(volume_button);
    right_layout->addWidget(volume_slider);
    right_layout->addWidget(volume_label);

    controls->addLayout(top_controls);
    controls->addLayout(bottom_controls);

    controls_frame = new QFrame(video_frame);
    controls_frame->setObjectName(QStringLiteral("controlsFrame"));
    controls_shadow = new DropShadowWidget(controls_frame);
    controls_shadow->setBlurRadius(26);
    controls_shadow->setOffset(0, 8);
    // The bar's glass shows its shadow through it: cast by what the bar
    // holds, the shadow would carry a faint copy of the slider's handle
    // wherever the handle stood at the last build.
    controls_shadow->set_outline_only(true);
    controls_frame->setLayout(controls);
    controls_frame->setMouseTracking(true);
    controls_frame->installEventFilter(this);

    root_layout->addWidget(glass_panel, 1);
}

void VideoPlayer::_build_overlays()
{
    // A tool-tip window of the main window: a parentless one is not placed
    // or stacked reliably by every window system.
    seek_preview_label = new QLabel(this);
    seek_preview_label->setWindowFlags(Qt::ToolTip);
    seek_preview_label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    seek_preview_label->setContentsMargins(6, 6, 6, 6);
    seek_preview_label->hide();

    seek_flash_overlay = new SeekFlashOverlay(video_frame);
    seek_flash_overlay->set_icons(seek_back_icon_base, seek_forward_icon_base);
    seek_flash_overlay->hide();

    seek_flash_anim = new QSequentialAnimationGroup(this);
    auto *fade_in = new QPropertyAnimation(seek_flash_overlay, "opacity", this);
    fade_in->setDuration(120);
    fade_in->setStartValue(0.0);
    fade_in->setEndValue(1.0);
    fade_in->setEasingCurve(QEasingCurve::OutCubic);
    auto *hold = new QPauseAnimation(160, this);
    auto *fade_out = new QPropertyAnimation(seek_flash_overlay, "opacity", this);
    fade_out->setDuration(260);
    fade_out->setStartValue(1.0);
    fade_out->setEndValue(0.0);
    fade_out->setEasingCurve(QEasingCurve::InCubic);
    seek_flash_anim->addAnimation(fade_in);
    seek_flash_anim->addAnimation(hold);
    seek_flash_anim->addAnimation(fade_out);
    connect(seek_flash_anim, &QSequentialAnimationGroup::finished, this, [this] { on_seek_flash_finished(); });

    seek_flash_pending_value.reset();

    seek_flash_show_timer = new QTimer(this);
    seek_flash_show_timer->setSingleShot(true);
    seek_flash_show_timer->setInterval(60);
    connect(seek_flash_show_timer, &QTimer::timeout, this, [this] { start_seek_flash_animation(); });

    // The indicator lies over the video, so it fades itself instead of
    // wearing an opacity effect (which would re-render it every frame).
    auto *indicator = new VolumeIndicatorLabel(video_frame);
    indicator->set_opacity(0.0);
    volume_overlay = indicator;
    volume_overlay->setAlignment(Qt::AlignCenter);
    volume_overlay->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    volume_overlay->hide();
    volume_overlay_effect = nullptr;

    volume_overlay_anim = new QSequentialAnimationGroup(this);
    auto *volume_fade_in = new QPropertyAnimation(volume_overlay, "opacity", this);
    volume_fade_in->setDuration(90);
    volume_fade_in->setStartValue(0.0);
    volume_fade_in->setEndValue(1.0);
    volume_fade_in->setEasingCurve(QEasingCurve::OutCubic);
    auto *volume_hold = new QPauseAnimation(420, this);
    volume_overlay_hold = volume_hold;
    auto *volume_fade_out = new QPropertyAnimation(volume_overlay, "opacity", this);
    volume_fade_out->setDuration(220);
    volume_fade_out->setStartValue(1.0);
    volume_fade_out->setEndValue(0.0);
    volume_fade_out->setEasingCurve(QEasingCurve::InCubic);
    volume_overlay_anim->addAnimation(volume_fade_in);
    volume_overlay_anim->addAnimation(volume_hold);
    volume_overlay_anim->addAnimation(volume_fade_out);
    connect(volume_overlay_anim, &QSequentialAnimationGroup::finished, this, [this] { on_volume_overlay_finished(); });
}

void VideoPlayer::_finish_construction()
{
    // set_volume clears the mute for any volume above 0, so a stored mute is
    // put back afterwards; a stored volume of 0 starts muted either way.
    const bool saved_mute = is_muted;
    set_volume(volume_slider->value(), false);
    if (saved_mute) {
        is_muted = true;
        audio_output->setMuted(true);
        update_volume_button();
        update_volume_label();
    }

    // The bar floats over the foot of the video: a notice in place of the
    // picture stands above it, as it stands beside the docked list.
    if (auto *notice = qobject_cast<NoticeLabel *>(placeholder_label))
        notice->keep_clear_of(controls_frame);

    apply_theme(theme_setting());
    apply_audio_device(settings.contains("audio_device_id") ? settings["audio_device_id"] : Json());
    apply_language();
    update_cursor_state();
    apply_window_flags();
    setup_tray_icon();
    position_controls_overlay();
    show_controls(false);
    update_time_label();
    fit_window_to_screen(restore_window_geometry());
    setup_shortcuts();
    _set_keyboard_focus_rules();
    update_playlist_navigation_buttons();
    apply_playlist_attachment();
    if (playlist_pinned)
        set_docked_playlist_visible(true);

    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(this);
}
