// The folder playlist, its navigation and editing, and delete-after-view.
#include "ui/player/window.h"

#include "core/folder_removal.h"
#include "core/media_key.h"
#include "core/regular_file.h"
#include "core/settings.h"
#include "core/shown_name.h"
#include "core/translations.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/dialogs/message.h"
#include "ui/dialogs/playlist.h"
#include "ui/dialogs/window_modal.h"
#include "ui/player/folder_removal_job.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPointer>
#include <QSet>
#include <QSlider>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include "ui/player/playback_helpers.h"

using namespace playback_detail;

// ===========================================================================
// Folder playlist
// ===========================================================================

QStringList PlaybackMixin::playlist_for_directory(const QString &directory)
{
    if (directory.isEmpty())
        return {};
    const QFileInfo info(directory);
    if (!info.exists() || !info.isDir())
        return {};
    // Unsorted: the enumeration order decides between names equal after
    // lower-casing. A folder that cannot be read lists as empty.
    const QDir dir(directory);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QStringList kept;
    for (const QString &name : names) {
        if (!SUPPORTED_VIDEO_EXTENSIONS.contains(listing_extension(name)))
            continue;
        // Follows links; a folder, FIFO or device named like a video is no file.
        if (!is_regular_file(dir.filePath(name)))
            continue;
        kept.append(join_path(directory, name));
    }
    sort_by_lower_name(kept);
    return kept;
}

std::pair<QStringList, int> PlaybackMixin::folder_playlist_for_path(const QString &path)
{
    if (path.isEmpty())
        return {QStringList(), -1};
    const QString native = QDir::toNativeSeparators(path);
    QString folder = QFileInfo(path).path();
    const QString as_written = QDir::fromNativeSeparators(path);
    if (!as_written.contains(QLatin1Char('/')))
        folder = QDir::currentPath();  // a bare file name lies in the working folder
    if (!QFileInfo(folder).isDir())
        return {QStringList{native}, 0};
    QStringList listing = playlist_for_directory(folder);
    const QString key = normalize_media_path(path);
    for (int i = 0; i < listing.size(); ++i)
        if (normalize_media_path(listing.at(i)) == key)
            return {listing, i};
    listing.append(native);
    sort_by_lower_name(listing);
    for (int i = 0; i < listing.size(); ++i)
        if (normalize_media_path(listing.at(i)) == key)
            return {listing, i};
    return {listing, 0};
}

QStringList PlaybackMixin::valid_playlist_paths(const QStringList &paths)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString &p : paths) {
        if (!path_exists(p))
            continue;
        const QString key = normalize_media_path(p);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(p);
    }
    return kept;
}

void PlaybackMixin::set_playlist(const QStringList &paths, int start_index, bool autoplay)
{
    // Which of them exist is asked off this thread; the first that does
    // loads once that answers.
    set_playlist_when_checked(paths.value(0), [paths] { return valid_playlist_paths(paths); }, start_index, autoplay);
}

void PlaybackMixin::save_playlist_state()
{
    auto &w = self();
    Json list = Json::array();
    for (const QString &p : w.playlist)
        list.push_back(py::to_json(p));
    w.settings["playlist"] = list;
    w.settings["playlist_index"] = w.playlist_index;
    w.persist_settings();
}

// ===========================================================================
// Playlist navigation and editing
// ===========================================================================

bool PlaybackMixin::play_playlist_index(int index, bool autoplay)
{
    auto &w = self();
    if (index < 0 || index >= w.playlist.size())
        return false;
    // Whether the entry still names a file is asked off this thread: one
    // that does not plays, one that names nothing any more leaves the
    // playlist (on_path_looked_at), and one that does not answer is passed
    // over as unreadable.
    PathWait wait;
    wait.what = PathWait::For::PlaylistEntry;
    wait.path = w.playlist.at(index);
    wait.autoplay = autoplay;
    wait.moving_on = w._moving_on;
    wait.playlist_index = index;
    // The current entry that names no file gives way to the entry after it:
    // a run of such entries is looked at in one go.
    wait.candidates = index == w.playlist_index ? w.playlist.mid(index) : QStringList{wait.path};
    look_then_load(wait);
    return true;
}

bool PlaybackMixin::play_next_in_playlist(bool autoplay)
{
    auto &w = self();
    if (w.playlist_index < 0 || w.playlist_index + 1 >= w.playlist.size())
        return false;
    return play_playlist_index(w.playlist_index + 1, autoplay);
}

bool PlaybackMixin::play_previous_in_playlist(bool autoplay)
{
    auto &w = self();
    if (w.playlist_index <= 0)
        return false;
    return play_playlist_index(w.playlist_index - 1, autoplay);
}

void PlaybackMixin::remove_playlist_index(int index)
{
    auto &w = self();
    if (index < 0 || index >= w.playlist.size())
        return;
    const bool was_current = index == w.playlist_index;
    w.playlist.removeAt(index);
    if (w.playlist.isEmpty()) {
        w.playlist_index = -1;
        save_playlist_state();
        reset_loaded_media();
        return;
    }
    if (index < w.playlist_index) {
        w.playlist_index -= 1;
    } else if (was_current) {
        w.playlist_index = std::min(index, int(w.playlist.size()) - 1);
        play_playlist_index(w.playlist_index, true);
        return;
    }
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::remove_path_from_playlist(const QString &path)
{
    auto &w = self();
    if (path.isEmpty())
        return;
    QStringList kept;
    bool changed = false;
    int new_index = w.playlist_index;
    const int old_length = w.playlist.size();
    for (int i = 0; i < old_length; ++i) {
        const QString &entry = w.playlist.at(i);
        if (same_media(entry, path)) {
            changed = true;
            if (i < new_index)
                new_index -= 1;
            else if (i == new_index)
                new_index = std::min(i, old_length - 2);
            continue;
        }
        kept.append(entry);
    }
    if (!changed)
        return;
    w.playlist = kept;
    // No current entry (-1) stays none; an index past the end (possible only
    // with several matches) falls back to the last entry.
    w.playlist_index = kept.isEmpty() ? -1 : std::min(new_index, int(kept.size()) - 1);
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::add_files_to_playlist(const QStringList &paths)
{
    auto &w = self();
    // Which of them exist, and which name the same file (through links), is
    // asked off this thread; the entries that are new join the playlist as
    // it stands when that answers.
    const QStringList listed = w.playlist;
    const quint64 job = w.path_worker->run<QStringList>(
        paths.value(0),
        [paths, listed] {
            QSet<QString> keys;
            for (const QString &p : listed)
                keys.insert(normalize_media_path(p));
            QStringList added;
            for (const QString &p : valid_playlist_paths(paths)) {
                if (keys.contains(normalize_media_path(p)))
                    continue;
                added.append(p);
            }
            return added;
        },
        [&w](quint64 number, const QStringList &found) {
            w._playlist_additions.remove(number);
            w.add_checked_files_to_playlist(found);
        });
    w._playlist_additions.insert(job);
}

void PlaybackMixin::add_checked_files_to_playlist(const QStringList &paths)
{
    auto &w = self();
    if (w._shutting_down || w.allow_close)
        return;
    QStringList added;
    for (const QString &p : paths) {
        // The playlist may have changed while they were checked.
        const bool listed = std::any_of(w.playlist.cbegin(), w.playlist.cend(),
                                        [this, &p](const QString &entry) { return same_media(entry, p); });
        if (!listed)
            added.append(p);
    }
    if (added.isEmpty())
        return;
    if (w.playlist_index < 0)
        w.playlist_index = 0;
    w.playlist.append(added);
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
    if (w.media_path.isEmpty())
        play_playlist_index(w.playlist_index, true);
}

void PlaybackMixin::clear_playlist()
{
    auto &w = self();
    w.playlist.clear();
    w.playlist_index = -1;
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::update_playlist_navigation_buttons()
{
    auto &w = self();
    const int count = w.playlist.size();
    const bool has_previous = w.playlist_index > 0;
    const bool has_next = w.playlist_index >= 0 && w.playlist_index < count - 1;
    if (w.previous_video_button) {
        w.previous_video_button->setVisible(has_previous);
        w.previous_video_button->setEnabled(has_previous);
        QString tip = w.t(QStringLiteral("previous"));
        if (has_previous)
            tip += QStringLiteral(": ") + file_name_of(w.playlist.at(w.playlist_index - 1));
        w.previous_video_button->setToolTip(plain_tool_tip(tip));
    }
    if (w.next_video_button) {
        w.next_video_button->setVisible(has_next);
        w.next_video_button->setEnabled(has_next);
        QString tip = w.t(QStringLiteral("next"));
        if (has_next)
            tip += QStringLiteral(": ") + file_name_of(w.playlist.at(w.playlist_index + 1));
        w.next_video_button->setToolTip(plain_tool_tip(tip));
    }
}

void PlaybackMixin::refresh_playlist_dialog()
{
    auto &w = self();
    // The media-library dialog keeps its own copy of the list.
    if (auto *dialog = qobject_cast<PlaylistDialog *>(w.playlist_dialog.data()))
        dialog->refresh(w.playlist, w.playlist_index);
    refresh_docked_playlist();
}

// ===========================================================================
// End of media and delete after viewing
// ===========================================================================

namespace {

// Calls `then`, queued on `context`, once `dialog` has been hidden or is gone.
class HiddenWatch : public QObject {
public:
    HiddenWatch(QWidget *dialog, QObject *context, std::function<void()> then)
        : QObject(dialog), _context(context), _then(std::move(then))
    {
        dialog->installEventFilter(this);
    }
    ~HiddenWatch() override { fire(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide) {
            fire();
            deleteLater();
        }
        return false;
    }

private:
    void fire()
    {
        // Queued: the dialog's own event loop ends first, and a dialog under
        // it counts as open again.
        if (_then && _context)
            QTimer::singleShot(0, _context, std::exchange(_then, nullptr));
    }

    QPointer<QObject> _context;
    std::function<void()> _then;
};

} // namespace

void PlaybackMixin::show_waiting_delete_offer()
{
    auto &w = self();
    if (w._delete_offer_waiting.isNull())
        return;
    // Another file was loaded meanwhile (or this one again), or the program
    // is ending: the offer would be about a file the window has moved on from.
    if (!w._delete_offer_shown || w.media_path != w._delete_offer_waiting || w.allow_close || w._shutting_down) {
        w._delete_offer_waiting.clear();
        return;
    }
    // Never stacked over another dialog of the window (the settings, a
    // message): the offer waits until that one closes.
    if (QWidget *dialog = QApplication::activeModalWidget()) {
        new HiddenWatch(dialog, &w, [&w] { w.show_waiting_delete_offer(); });
        return;
    }
    offer_delete_then_continue(std::exchange(w._delete_offer_waiting, QString()));
}

void PlaybackMixin::offer_delete_then_continue(const QString &path)
{
    auto &w = self();
    // What follows the offer (the next file, or one handed over meanwhile)
    // comes once the offer and what it asked for have ended.
    w._continue_after_offer = true;
    offer_delete_after_view(path);
}

void PlaybackMixin::end_delete_offer()
{
    auto &w = self();
    if (!std::exchange(w._continue_after_offer, false))
        return;
    const QString handed_over = std::exchange(w._handed_over_during_offer, QString());
    const QStringList handed_over_paths = std::exchange(w._handed_over_paths, QStringList());
    if (w.allow_close || w._shutting_down)
        return;  // Exit was chosen while the offer was open: the players are released
    // Another file was loaded while the deletion went on: it stays.
    if (w._load && w._load->number() != w._delete_offer_load)
        return;
    if (!handed_over.isNull()) {
        // A later start handed a file over while the offer was open: it
        // takes the place of the next file.
        w.handle_ipc_open(handed_over, handed_over_paths);
        return;
    }
    // The next file may well lie in the folder being removed: the playlist
    // moves on once the removal has ended.
    if (w._folder_removals > 0) {
        w._move_on_after_removal = true;
        return;
    }
    move_on_after_offer();
}

void PlaybackMixin::move_on_after_offer()
{
    auto &w = self();
    w._moving_on = true;
    if (w.media_path.isEmpty() && w.playlist_index >= 0 && w.playlist_index < w.playlist.size())
        play_playlist_index(w.playlist_index, true);
    else
        play_next_in_playlist(true);
    w._moving_on = false;
}

namespace {

// What the offer needs to know of the ended file, asked off the window's
// thread: whether it is still there, and which folder and file it is.
struct OfferCheck {
    bool exists = false;
    FolderIdentity folder;
    FileIdentity played;
    bool folder_protected = true;  // its folder is never offered with it
};

// The identity of the file the window played: the held file's own
// (`held`, a copy of its descriptor) when that is the one, else what the
// path leads to now.
FileIdentity played_identity(const QString &path, const MediaSourceCopy &held)
{
    if (!held.isEmpty())
        return file_identity(held.url.toLocalFile());
    return file_identity(path);
}

} // namespace

void PlaybackMixin::offer_delete_after_view(const QString &path)
{
    auto &w = self();
    // Whether the file is still there, and which folder and file the offer
    // is about, is asked off this thread: the file's share may have stopped
    // answering as it ended. The offer comes when that answers, if the
    // window has not moved on from the file meanwhile.
    const MediaSourceCopy held = w._media_file.is_open() && same_media(path, w.media_path) ? w._media_file.copy()
                                                                                         : MediaSourceCopy();
    w._delete_offer_load = w._load ? w._load->number() : 0;
    // Never cancelled: the job holds a copy of the file's descriptor, whose
    // close may wait on the share, and must end on the job's own thread.
    const quint64 job = w.path_worker->run<OfferCheck>(
        path,
        [path, held] {
            OfferCheck check;
            check.exists = path_exists(path);
            if (check.exists) {
                // The folder the dialog names is the one that may be
                // removed: should the path lead elsewhere by the time the
                // user answers, nothing is deleted. Likewise the file: the
                // one that was played, not one that takes its name while
                // the question is open (the same file downloaded again).
                check.folder = folder_identity(QFileInfo(path).path());
                check.played = played_identity(path, held);
                check.folder_protected = delete_offer_folder_protected(path);
            }
            return check;
        },
        [&w, path](quint64 number, const OfferCheck &check) {
            if (number != w._delete_check_job)
                return;
            w._delete_check_job = 0;
            const quint64 load = w._load ? w._load->number() : 0;
            if (w._shutting_down || w.allow_close || load != w._delete_offer_load) {
                // The window moved on from the file while it was asked about.
                w._continue_after_offer = false;
                return;
            }
            w.take_delete_offer_check(path, check.exists, check.folder, check.played, check.folder_protected);
        });
    w._delete_check_job = job;
    QTimer::singleShot(std::max(0, w.path_answer_ms), &w, [&w, job, path] {
        if (w._delete_check_job != job)
            return;
        w._delete_check_job = 0;
        std::fprintf(stderr, "lumora: %s does not answer; its deletion is not offered\n",
                     printed_text(QDir::toNativeSeparators(path)).constData());
        w.end_delete_offer();
    });
}

void PlaybackMixin::take_delete_offer_check(const QString &path, bool exists, const FolderIdentity &offered_folder,
                                            const FileIdentity &played, bool folder_protected)
{
    auto &w = self();
    if (!exists) {
        remove_from_recent_positions(path);
        end_delete_offer();
        return;
    }
    DeleteAfterViewDialog dialog(&w, path, w.t, w.theme_setting(), folder_protected);
    bool accepted = false;
    {
        w._delete_offer_open = true;
        struct Closed {
            bool &open;
            ~Closed() { open = false; }
        } closed{w._delete_offer_open};
        accepted = exec_window_modal(dialog) == QDialog::Accepted;
    }
    if (accepted && dialog.should_delete()) {
        delete_media_file(path, dialog.should_delete_parent_folder(), offered_folder, played,
                          [&w](bool) { w.end_delete_offer(); });
        return;
    }
    end_delete_offer();
}

namespace {

// What a deletion found and did, off the window's thread.
struct FileDeletion {
    enum class Step { Missing, Refused, Removed } step = Step::Missing;
    QString refusal;             // Refused: the translation key, or empty with `error`
    FileRemovalOutcome outcome = FileRemovalOutcome::Removed;
    QString error;
    bool folder_there = false;   // Removed: its folder is still a folder
    // Refused: the file could not go back under its name and stays under
    // another, which the words of the refusal name.
    bool left_aside() const
    {
        if (step != Step::Refused)
            return false;
        // A failure's reason is one line; the place it was left follows.
        return outcome == FileRemovalOutcome::KeptAside
               || (outcome == FileRemovalOutcome::Failed && error.contains(QLatin1Char('\n')));
    }
};

// Where a deletion stands, shared by the window and the deletion's thread.
// The window may give up on a deletion that does not answer in time, and
// the thread removes the file only if it claims the deletion first: each
// moves it on from Wanted at most once, so a deletion given up on removes
// nothing, and one whose removal is under way is not given up on.
enum DeletionState : int { Wanted, GivenUp, Removing };
using SharedDeletionState = std::shared_ptr<std::atomic<int>>;

// The deletion's work, on its thread: every check, then the removal.
FileDeletion delete_file(const QString &path, const QString &folder, const FolderIdentity &offered_folder,
                         const FileIdentity &played, bool delete_parent_folder, const SharedDeletionState &state)
{
    FileDeletion d;
    if (!path_exists(path))
        return d;
    d.step = FileDeletion::Step::Refused;
    // The offer's folder was renamed or replaced since (a link to another
    // tree put in its place): the file there is not the one the user saw.
    if (offered_folder.valid && folder_identity(folder) != offered_folder) {
        d.refusal = QStringLiteral("folder_changed_since_offer");
        return d;
    }
    if (played.valid && file_identity(path) != played) {
        d.refusal = QStringLiteral("file_replaced_since_played");
        return d;
    }
    // Every check before may have waited on the share while the window
    // gave up: the removal claims the deletion right before it starts.
    const auto claim = [state] {
        int expected = Wanted;
        return state->compare_exchange_strong(expected, Removing) || expected == Removing;
    };
    d.outcome = remove_file_in_folder(path, offered_folder, played, &d.error, FileRemovalSeams(), claim);
    if (d.outcome == FileRemovalOutcome::Removed) {
        d.step = FileDeletion::Step::Removed;
        d.folder_there = delete_parent_folder && QFileInfo(folder).isDir();
    }
    return d;
}

// Why a refused deletion did not delete the file, in the user's words;
// empty when there is nothing to tell.
QString refusal_reason(const VideoPlayer &w, const FileDeletion &d)
{
    if (!d.refusal.isEmpty())
        return w.t(d.refusal);
    switch (d.outcome) {
    case FileRemovalOutcome::Changed:
        return w.t(QStringLiteral("folder_changed_since_offer"));
    case FileRemovalOutcome::Replaced:
        return w.t(QStringLiteral("file_replaced_since_played"));
    case FileRemovalOutcome::KeptAside:
        return format_text(w.t(QStringLiteral("file_kept_aside")),
                           {{QStringLiteral("kept"), path_for_message(d.error)}});
    case FileRemovalOutcome::Failed:
    case FileRemovalOutcome::Removed:
        return d.error;
    case FileRemovalOutcome::Withdrawn:
        return QString();  // given up on, and told so, already
    }
    return QString();
}

void tell_refusal(VideoPlayer &w, const QString &path, const QString &why)
{
    warn_window_modal(&w, w.t(QStringLiteral("delete_failed_title")),
                      format_text(w.t(QStringLiteral("delete_failed_text")),
                                  {{QStringLiteral("path"), path_for_message(path)},
                                   {QStringLiteral("error"), why}}));
}

// Where a file that could not be deleted was left, on one line of the
// error output: the words of the refusal with the place in full (the user
// looks for it there), and every name printed by the rule for names.
void print_place_left(const VideoPlayer &w, const QString &path, const FileDeletion &d)
{
    QString why;
    if (d.outcome == FileRemovalOutcome::KeptAside) {
        why = format_text(w.t(QStringLiteral("file_kept_aside")).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                          {{QStringLiteral("kept"), QDir::toNativeSeparators(d.error)}});
    } else {
        // A failure's reason is one line; the place it was left follows.
        const qsizetype end = d.error.indexOf(QLatin1Char('\n'));
        why = d.error.left(end) + QLatin1Char(' ') + QDir::toNativeSeparators(d.error.mid(end + 1));
    }
    std::fprintf(stderr, "lumora: %s: %s\n", printed_text(QDir::toNativeSeparators(path)).constData(),
                 printed_text(why).constData());
}

// The window's part of a deletion, once its thread has answered: the
// refusal told, or the file's entries dropped and its folder's removal
// started. True when the file was deleted.
bool take_file_deletion(VideoPlayer &w, const QString &path, const QString &folder,
                        const FolderIdentity &offered_folder, bool delete_parent_folder, const FileDeletion &d)
{
    switch (d.step) {
    case FileDeletion::Step::Missing:
        w.remove_from_recent_positions(path);
        return false;
    case FileDeletion::Step::Refused:
        if (const QString why = refusal_reason(w, d); !why.isEmpty())
            tell_refusal(w, path, why);
        return false;
    case FileDeletion::Step::Removed:
        break;
    }
    w.remove_from_recent_positions(path);
    w.remove_path_from_playlist(path);
    if (delete_parent_folder && d.folder_there && !w.allow_close && !w._shutting_down) {
        // A drive root, a home folder or a standard user folder, a folder
        // with another file system mounted inside and a folder that is no
        // longer the one offered are never removed, whatever the dialog
        // answered; the file's deletion still counts. The removal runs on a
        // thread of its own, however long it takes.
        ++w._folder_removals;
        new FolderRemovalJob(&w, folder, offered_folder, w._folder_removal_seams,
                             [&w, folder](const FolderRemovalResult &result) {
                                 --w._folder_removals;
                                 w.folder_removal_ended(folder, result);
                             });
    }
    return true;
}

// The answer of a deletion the user was told had got none in time, when its
// removal was already under way. A file removed after all loses its entries,
// and the user learns it went. Its folder stays, even when its removal was
// asked for: the user was told the file may still be there, the offer has
// ended and the window moved on, perhaps to the next file of that very
// folder. A file left under another name is told as an answer in time tells
// it: the user would not find it under its own. Any other refusal or failure
// leaves the file where it was, as that message said it might be. Once the
// program is ending no box is shown: a box then would hold up the quit. The
// place a file was left under is still told, on the error output.
void take_late_file_deletion(VideoPlayer &w, const QString &path, const FileDeletion &d)
{
    const bool ending = w.allow_close || w._shutting_down;
    if (d.left_aside()) {
        if (!ending)
            tell_refusal(w, path, refusal_reason(w, d));
        else
            print_place_left(w, path, d);
        return;
    }
    if (d.step != FileDeletion::Step::Removed)
        return;
    w.remove_from_recent_positions(path);
    w.remove_path_from_playlist(path);
    if (ending)
        return;
    warn_window_modal(&w, w.t(QStringLiteral("delete_after_view_title")),
                      format_text(w.t(QStringLiteral("file_deleted_after_all")),
                                  {{QStringLiteral("path"), path_for_message(path)}}));
}

} // namespace

void PlaybackMixin::delete_media_file(const QString &path, bool delete_parent_folder,
                                      const FolderIdentity &offered_folder, const FileIdentity &played,
                                      std::function<void(bool)> done)
{
    auto &w = self();
    if (path.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    // Neither player may hold the file while it goes. The deletion itself
    // checks the folder and the file again, on the folder it opens, and
    // deletes from that open folder.
    if (!w.media_key.isEmpty() && same_media(path, w.media_path))
        reset_loaded_media();
    const QString folder = QFileInfo(path).path();
    // Every check and the removal ask the file's share: off this thread.
    // Its answer, or the note that none came in time, ends the offer, once.
    const auto state = std::make_shared<std::atomic<int>>(Wanted);
    const quint64 job = w.path_worker->run<FileDeletion>(
        path,
        [path, folder, offered_folder, played, delete_parent_folder, state] {
            return delete_file(path, folder, offered_folder, played, delete_parent_folder, state);
        },
        [&w, path, folder, offered_folder, delete_parent_folder, done](quint64 number, const FileDeletion &d) {
            if (w._late_deletions.remove(number)) {
                take_late_file_deletion(w, path, d);
                return;
            }
            w._deletions.remove(number);
            const bool deleted = take_file_deletion(w, path, folder, offered_folder, delete_parent_folder, d);
            if (done)
                done(deleted);
        });
    w._deletions.insert(job);
    QTimer::singleShot(std::max(0, w.path_answer_ms), &w, [&w, job, path, done, state] {
        if (!w._deletions.remove(job))
            return;
        int expected = Wanted;
        if (state->compare_exchange_strong(expected, GivenUp)) {
            // Nothing of it was removed, and now nothing will be.
            w.path_worker->cancel(job);
        } else {
            // The file is going already: whether it went is told when the
            // answer comes.
            w._late_deletions.insert(job);
        }
        warn_window_modal(&w, w.t(QStringLiteral("delete_failed_title")),
                          format_text(w.t(QStringLiteral("delete_failed_text")),
                                      {{QStringLiteral("path"), path_for_message(path)},
                                       {QStringLiteral("error"), w.t(QStringLiteral("delete_share_silent"))}}));
        if (done)
            done(false);
    });
}

void PlaybackMixin::folder_removal_ended(const QString &folder, const FolderRemovalResult &result)
{
    auto &w = self();
    const QString problem = folder_removal_problem(result, w.t);
    if (!problem.isEmpty()) {
        warn_in_glass(&w, w.t(QStringLiteral("delete_folder_failed_title")),
                      format_text(w.t(QStringLiteral("delete_folder_failed_text")),
                                  {{QStringLiteral("path"), path_for_message(folder)},
                                   {QStringLiteral("error"), problem}}),
                      w.t(QStringLiteral("message_ok")), w.theme_setting());
    }
    if (w._folder_removals > 0 || !std::exchange(w._move_on_after_removal, false))
        return;
    // A file opened while the folder went is left playing.
    if (!w.allow_close && !w._shutting_down && w.media_path.isEmpty())
        move_on_after_offer();
}
