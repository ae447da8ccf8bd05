#pragma once
// Playback operations of the main window: loading and starting media, the
// transport and the position slider, saved positions, the end of a file and
// delete-after-view, the time text and title, the folder playlist, playlist
// navigation and the docked playlist panel. No state of its own: everything
// lives in the window (VideoPlayer).
#include "core/folder_removal.h"
#include "core/media_container.h"
#include "core/media_load.h"
#include "core/path_worker.h"
#include "core/regular_file.h"
#include "core/pyrules.h"

#include <QMediaPlayer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class QListWidget;
class QListWidgetItem;
class QWidget;
class VideoPlayer;

// A load that waits for its path to be looked at off the window's thread.
struct PathWait {
    enum class For { Load, PlaylistEntry, HandOver, Resume };
    For what = For::Load;
    quint64 job = 0;
    QString path;            // what was asked for
    // Resume: the recent entries, newest first. PlaylistEntry: the entry
    // and, for the current one, those after it that would take its place.
    QStringList candidates;
    QString message;         // HandOver: the message as it came
    bool autoplay = false;
    bool moving_on = false;
    int playlist_index = -1; // PlaylistEntry: where the entry stood
};

class PlaybackMixin {
public:
    // Lower-case extensions, with their dot, that make a file part of a folder listing.
    static const QStringList SUPPORTED_VIDEO_EXTENSIONS;

    // --- loading and start ---
    void load_media(const QString &path, bool autoplay = false);
    // The steps of a load: let go of the file before (false), or keep the
    // start-up file's load the back end already runs (true); make the load's
    // state afresh; take the file's saved place; open the file and hand it
    // to the back end (false when it names no regular file now).
    bool unload_for_new_media(const QString &path);
    void reset_load_state(bool autoplay, bool preloaded);
    void take_saved_position();
    // Opens the loaded file off the window's thread; on_media_file_opened
    // hands it to the back end, or ends the load as refused.
    void hand_media_to_back_end();
    void on_media_file_opened(quint64 load, const QString &path, const OpenedMediaFile &file);
    // The back end has opened the loaded file: its container's check starts.
    void on_source_taken(quint64 load);
    // The loaded file's open waits for a share's earlier opens to end.
    void on_media_open_waiting(quint64 load, const QString &path);
    void finish_pending_media_start();
    void ensure_media_started(const QString &media_key);
    // True for a status that says the media has loaded (and may be playing).
    static bool has_loaded(QMediaPlayer::MediaStatus status);
    // The load's retry, made now (as when it comes due): the file is
    // handed to the back end again, keeping the start it aimed for.
    void retry_media_start(const QString &media_key);
    void apply_pending_seek(qint64 target);
    // Where a saved place resumes once the file's length is known (see
    // clamp_resume_target). A file opened by name and left in its last half
    // second waits there paused: played, it would end at once and the next
    // file of its folder would play in its place. One reached by moving on
    // through the folder plays on as before.
    qint64 resume_place(qint64 saved);
    // Pauses a start that resume_place found due to wait at the file's end.
    void pause_if_due_at_end();
    // Drops the resume: no pending or retrying seek to the saved place, and
    // the surface holds no frame back for it any more.
    void drop_resume();
    void try_resume_seek();
    // A resume seek to `target` that the surface's hold follows, and the
    // word that it landed: the surface hears it once the player has run
    // that seek.
    void seek_held_place(qint64 target);
    void tell_hold_seek_landed();
    void sync_slider_after_seek(qint64 target);
    // Opens a folder as the open-folder command does: its first video file in
    // playlist order, the folder as playlist, playing at once.
    void open_folder_path(const QString &folder);

    // --- the user's paths, looked at off this thread (playback_paths.cpp) ---
    // The path is looked at on the path worker; the load it asks for goes
    // on once it answers, or ends as unreadable when it has not answered
    // within path_answer_ms. A later request replaces it.
    void look_then_load(PathWait wait);
    void on_path_looked_at(quint64 job, const PathLook &look);
    void on_path_answer_overdue();
    void take_late_look(const PathLook &look);
    // Gives up the load that waits for its path, if any.
    void drop_path_wait();
    // The load itself, once its path has answered (`answered`: it names a
    // regular file, whose media key is `key`) or has not in time (the load
    // ends as unreadable, `key` as the text tells it).
    void load_looked_at(const QString &path, bool autoplay, bool moving_on, const QString &key, bool answered);
    // The loaded file's place in the playlist as it stands; its folder's
    // listing, made off this thread, fills the playlist in when it answers.
    void place_in_playlist(const QString &path);
    void list_folder_of(const QString &path);
    // Files given as a playlist, or a folder's: the ones that exist, found
    // off this thread, become the playlist and the first of them loads.
    void set_playlist_when_checked(const QString &where, std::function<QStringList()> files, int start_index,
                                   bool autoplay);
    // Recent entries that name nothing any more are dropped once a check
    // off this thread says so; one that does not answer stays.
    // `only`: the file system whose entries are checked (empty: all).
    void check_recent_entries(const QString &only = QString());

    // --- transport, position slider, media status ---
    void toggle_play();
    void seek_by_seconds(double seconds);
    void pause_slider_updates();
    void seek_from_slider();
    void update_position(qint64 position);
    void update_duration(qint64 duration);
    void update_play_button(QMediaPlayer::PlaybackState state);
    // Whether the play button shows Pause: the player plays a file that has
    // loaded. A start made while the file still loads plays nothing yet.
    bool shows_playing(QMediaPlayer::PlaybackState state);
    void show_play_state(QMediaPlayer::PlaybackState state);
    void on_media_status(QMediaPlayer::MediaStatus status);
    // The load's life (playback_load.cpp). A load begins afresh, or ends for
    // good with every step it had due; the window does what the load
    // answers to each event.
    void new_load();
    void drop_load();
    void act_on_load(const MediaLoad::Outcome &outcome);
    // The steps the load asks for, as the window makes them.
    void start_media_if_loaded();
    void nudge_retried_start();
    void hold_for_retry(bool had_loaded);
    void hand_media_again();
    void reload_stuck_media();
    void show_unplayable();
    void move_past_unplayable();
    // A file the back end cannot play: the load ends with nothing pending,
    // the placeholder says so, and a file reached by moving on is skipped.
    void end_unplayable_load();
    // The load watchdog, in the load: progress restarts it; an expiry while
    // the file is still loading reloads it once, then ends the load as
    // unplayable (a retried first start that sticks ends at once).
    void on_load_watchdog_expired();
    // The placeholder's text: the drop hint, or why the loaded file does not play.
    void update_placeholder_text();
    // The placeholder in place of the surface, with the controls bar above it.
    void show_placeholder();
    // The back end failed: the kind of error is kept for the notice.
    void on_media_error(QMediaPlayer::Error error, const QString &text);
    // Prints why the load failed, once a load.
    void log_load_failure(const QString &text);
    // The loaded file's container is read off the window's thread; a file
    // that holds nothing to play ends as unplayable as soon as that is
    // known, whether or not the back end has said anything.
    void start_container_check();
    void on_container_checked(quint64 check, const ContainerReading &reading);
    // How the current load's pictures are taken, or none while its
    // container has not said: the surface and the seek preview follow.
    void take_picture_facts(std::optional<PictureFacts> facts);
    // Whether the current file's places are known, its time line told
    // (playback_time_line.cpp): a start and its seeks wait until they are,
    // at most a few seconds.
    bool time_line_known();
    // The file's time line as its container told it, to the players.
    void take_time_line(const std::optional<PictureFacts> &facts);
    // The start that waited for the time line, once the file has loaded.
    void start_after_time_line();
    // The translation key that says why a file could not be played; empty for none.
    static QString unplayable_reason_key(LoadReason reason);
    // What a failure of the back end says of the file: its kind of error
    // and its words.
    static BackEndFailure back_end_failure(QMediaPlayer::Error error, const QString &text);
    // Ends every pending start and the load's watch; shows the placeholder.
    void stop_playback();
    // Stops the player while what it reports is ignored; `unload` lets go of
    // its source too.
    void stop_abandoned_pipeline(bool unload);

    // --- saved positions ---
    void save_playback_position(bool reset = false, bool force = false);
    // A copy of the position entry of that media key (a JSON object), or
    // nullopt; its place is brought into the range the back end can seek to.
    std::optional<Json> get_saved_position(const QString &media_key);
    void remove_from_recent_positions(const QString &path);
    // The media key of `path` as the window knows it without asking the
    // disk: the load's own (resolved off this thread) for the loaded file,
    // else the key the text tells (lexical_media_key).
    QString known_media_key(const QString &path);
    // Whether two paths name the same media as far as the window knows:
    // the same text key, or the same known key.
    bool same_media(const QString &a, const QString &b);

    // --- end of media, delete after viewing ---
    // Shows the waiting offer once no other dialog of the window is open; an
    // offer about a file the window has moved on from is dropped.
    void show_waiting_delete_offer();
    // The offer about the ended file, then what follows it: the next file,
    // or one handed over while it was open.
    void offer_delete_then_continue(const QString &path);
    // Asks off this thread whether the file is still there and which
    // folder and file it is; the offer comes when that answers for the
    // load still current (take_delete_offer_check). A file gone loses its
    // saved entry instead. With no answer within path_answer_ms, no offer
    // is made. take_delete_offer_check shows the offer as the check found;
    // `folder_protected` (unknown counts as protected) keeps the folder from
    // being offered with the file.
    void offer_delete_after_view(const QString &path);
    void take_delete_offer_check(const QString &path, bool exists, const FolderIdentity &offered_folder,
                                 const FileIdentity &played, bool folder_protected = true);
    // What the end of the loaded file does: save 0, offer deletion or play on.
    void handle_end_of_media();
    // What follows an offer that offer_delete_then_continue made, once the
    // offer and its deletion have ended.
    void end_delete_offer();
    // `offered_folder`: the file's folder as the offer showed it; when valid,
    // nothing is deleted once the path leads to another folder. `played`:
    // the file the window played; when valid, a file that has taken its
    // name since stays. The checks and the deletion run off this thread;
    // `done(deleted)` runs once it has ended, the refusal told. One that
    // has not answered within path_answer_ms is told as failed. The file's
    // folder, when asked, goes on a thread of its own, and the outcome is
    // told when it ends.
    void delete_media_file(const QString &path, bool delete_parent_folder = false,
                           const FolderIdentity &offered_folder = FolderIdentity(),
                           const FileIdentity &played = FileIdentity(), std::function<void(bool)> done = nullptr);
    // After an offer was answered: the next file of the playlist plays.
    void move_on_after_offer();
    // A folder removal has ended: its outcome is told, and the move on that
    // waited for it happens.
    void folder_removal_ended(const QString &folder, const FolderRemovalResult &result);
    void reset_loaded_media();

    // --- time text and window title ---
    QString format_time(double value);
    // The clock text of `value` ms for a media of `duration` ms (the duration picks the form).
    static QString format_time_for(double value, qint64 duration);
    void update_window_title();

    // --- folder playlist ---
    // These ask the disk: only on the path worker's threads.
    static QStringList playlist_for_directory(const QString &directory);
    static std::pair<QStringList, int> folder_playlist_for_path(const QString &path);
    static QStringList valid_playlist_paths(const QStringList &paths);
    void set_playlist(const QStringList &paths, int start_index = 0, bool autoplay = false);
    void save_playlist_state();

    // --- playlist navigation and editing ---
    bool play_playlist_index(int index, bool autoplay = false);
    bool play_next_in_playlist(bool autoplay = false);
    bool play_previous_in_playlist(bool autoplay = false);
    void remove_playlist_index(int index);
    void remove_path_from_playlist(const QString &path);
    // Which of `paths` exist and are new is asked off this thread; those
    // join the playlist once that answers (add_checked_files_to_playlist).
    void add_files_to_playlist(const QStringList &paths);
    void add_checked_files_to_playlist(const QStringList &paths);
    void clear_playlist();
    void update_playlist_navigation_buttons();
    void refresh_playlist_dialog();

    // --- docked playlist and recent lists ---
    QListWidgetItem *make_disabled_list_item(const QString &text);
    QWidget *make_docked_media_row(const QString &path, std::function<void()> play_callback, bool is_current = false);
    void update_docked_row_texts(QListWidget *list_widget);
    // Row widgets exist only for the rows in and near the list's viewport; a
    // folder of thousands of files costs its items, not thousands of widgets.
    void sync_docked_row_widgets(QListWidget *list_widget);
    void watch_docked_list_viewport(QListWidget *list_widget);
    void schedule_docked_row_text_update(QListWidget *list_widget = nullptr);
    void open_media_folder(const QString &path);
    void refresh_docked_playlist();
    void refresh_docked_recent();
    void open_docked_playlist_item(QListWidgetItem *item);
    void open_docked_recent_item(QListWidgetItem *item);

    // --- docked panel placement and visibility ---
    void apply_playlist_attachment();
    void position_docked_playlist();
    // Puts the floating panel, and the controls bar over it, back above the
    // video stack's page that has just been made current.
    void raise_docked_playlist_over_video();
    void set_docked_playlist_visible(bool visible, bool auto_shown = false);
    void toggle_docked_playlist();
    void show_docked_playlist_from_hover();
    void hide_auto_docked_playlist();
    void toggle_playlist_pinned(bool checked);
    void _after_playlist_click();

protected:
    ~PlaybackMixin() = default;

private:
    VideoPlayer &self();
};
