// Loads and views that wait on the user's paths. Whether a path names a
// file, where it leads, what a folder holds and which recent entries still
// exist are asked on the path worker's threads: a share that stops
// answering holds those threads, never the window. Each answer is taken
// only while what asked for it still waits for that very job.
#include "ui/player/window.h"

#include "core/media_key.h"
#include "core/path_worker.h"
#include "core/regular_file.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>
#include "ui/player/playback_helpers.h"

using namespace playback_detail;

namespace {

// Where a playlist entry that was looked at stands now: the playlist may
// have changed while its path was asked about. -1 when it is gone.
int entry_index(const VideoPlayer &w, const PathWait &wait)
{
    const int index = wait.playlist_index;
    if (index >= 0 && index < w.playlist.size() && w.playlist.at(index) == wait.path)
        return index;
    return int(w.playlist.indexOf(wait.path));
}

} // namespace

void PlaybackMixin::look_then_load(PathWait wait)
{
    auto &w = self();
    // The latest load asked for wins, over files still being checked to
    // become the playlist as well.
    drop_path_wait();
    w.path_worker->cancel(std::exchange(w._playlist_job, 0));
    std::function<PathLook()> work;
    QString where = wait.path;
    if (wait.what == PathWait::For::Resume) {
        where = wait.candidates.value(0);
        work = [candidates = wait.candidates] { return first_existing(candidates); };
    } else if (wait.what == PathWait::For::HandOver) {
        if (wait.candidates.isEmpty())
            wait.candidates = QStringList{wait.path};
        work = [candidates = wait.candidates] { return first_openable(candidates); };
    } else if (wait.what == PathWait::For::PlaylistEntry) {
        if (wait.candidates.isEmpty())
            wait.candidates = QStringList{wait.path};
        work = [candidates = wait.candidates] { return first_regular(candidates); };
    } else {
        work = [path = wait.path] { return look_at_path(path); };
    }
    wait.job = w.path_worker->run<PathLook>(where, std::move(work),
                                            [&w](quint64 job, PathLook look) { w.on_path_looked_at(job, look); });
    w._path_wait = wait;
    w.path_answer_timer->start(std::max(0, w.path_answer_ms));
}

void PlaybackMixin::drop_path_wait()
{
    auto &w = self();
    // A file asked for since, or a Stop, is the user's word over a late answer.
    w.path_worker->cancel(std::exchange(w._late_look, {}).job);
    if (w._path_wait.job == 0)
        return;
    w.path_worker->cancel(std::exchange(w._path_wait, PathWait()).job);
    w.path_answer_timer->stop();
}

void PlaybackMixin::on_path_looked_at(quint64 job, const PathLook &look)
{
    auto &w = self();
    if (job != 0 && job == w._late_look.job) {
        take_late_look(look);
        return;
    }
    if (job == 0 || job != w._path_wait.job)
        return;  // a look given up since
    const PathWait wait = std::exchange(w._path_wait, PathWait());
    w.path_answer_timer->stop();
    switch (wait.what) {
    case PathWait::For::Load:
        // A FIFO or a device would block the back end's open for good.
        if (look.kind != PathKind::Regular) {
            report_not_media(wait.path, look.refusal, look.error);
            return;
        }
        load_looked_at(wait.path, wait.autoplay, wait.moving_on, look.key, true);
        return;
    case PathWait::For::PlaylistEntry:
        break;
    case PathWait::For::HandOver:
        w.take_handed_over_look(wait, look);
        return;
    case PathWait::For::Resume:
        if (look.kind == PathKind::Regular)
            load_looked_at(look.path, true, false, look.key, true);
        else if (look.kind == PathKind::Directory)
            open_folder_path(look.path);
        return;
    }

    // The entry, and for the current entry the run of entries after it that
    // name no file, as they stood when they were looked at.
    const int index = entry_index(w, wait);
    const int run = look.skipped;
    if (index < 0 || w.playlist.mid(index, run) != wait.candidates.mid(0, run))
        return;  // the playlist changed meanwhile
    const auto drop_entries = [&w, index](int count) {
        w.playlist.erase(w.playlist.begin() + index, w.playlist.begin() + std::min<int>(index + count, w.playlist.size()));
    };
    if (look.kind == PathKind::Regular) {
        // Entries that name no file go: the one found takes their place.
        drop_entries(run);
        w.playlist_index = index;
        load_looked_at(look.path, wait.autoplay || run > 0, wait.moving_on, look.key, true);
        update_playlist_navigation_buttons();
        return;
    }
    // A missing entry goes, and so does one where a folder or a FIFO now
    // stands: the load would refuse it. Removing the current entry moves on
    // to the entry that took its place; the index stays on the file that
    // plays.
    const bool was_current = index == w.playlist_index;
    const int gone = std::max(1, run);
    drop_entries(gone);
    if (w.playlist.isEmpty()) {
        w.playlist_index = -1;
        save_playlist_state();
        reset_loaded_media();
        return;
    }
    if (index < w.playlist_index) {
        w.playlist_index -= gone;
    } else if (was_current) {
        // Its load saves and shows the playlist, however many entries a run
        // of missing ones took away.
        w.playlist_index = std::min(index, int(w.playlist.size()) - 1);
        PathWait next = wait;
        next.path = w.playlist.at(w.playlist_index);
        next.candidates = w.playlist.mid(w.playlist_index);
        next.playlist_index = w.playlist_index;
        next.autoplay = true;
        look_then_load(next);
        return;
    }
    save_playlist_state();
    refresh_playlist_dialog();
    update_playlist_navigation_buttons();
}

void PlaybackMixin::on_path_answer_overdue()
{
    auto &w = self();
    if (w._path_wait.job == 0)
        return;
    const PathWait wait = std::exchange(w._path_wait, PathWait());
    switch (wait.what) {
    case PathWait::For::Resume:
        w.path_worker->cancel(wait.job);
        std::fprintf(stderr, "lumora: %s does not answer; it is not resumed\n",
                     printed_text(QDir::toNativeSeparators(wait.path)).constData());
        return;
    case PathWait::For::HandOver:
        if (w._delete_offer_open) {
            // As for any file handed over while the offer is open: it
            // waits for the answer, and is looked at again then.
            w.path_worker->cancel(wait.job);
            w._handed_over_during_offer = wait.message;
            w._handed_over_paths = wait.candidates;
            return;
        }
        break;
    case PathWait::For::PlaylistEntry: {
        const int index = entry_index(w, wait);
        if (index < 0) {
            w.path_worker->cancel(wait.job);
            return;
        }
        w.playlist_index = index;
        break;
    }
    case PathWait::For::Load:
        break;
    }
    // Passed over as an unreadable file is: the window names it and says
    // it could not be read, and moving on through a folder goes past it.
    // The look goes on, on its own thread: a slow share may still answer.
    w.path_worker->cancel(w._late_look.job);
    w._late_look = {};
    load_looked_at(wait.path, wait.autoplay, wait.moving_on, lexical_media_key(wait.path), false);
    if (w._load && w.media_path == wait.path && !wait.moving_on && w._path_wait.job == 0)
        w._late_look = {wait.job, w._load->number(), wait.path, wait.autoplay};
    else
        w.path_worker->cancel(wait.job);
}

void PlaybackMixin::take_late_look(const PathLook &look)
{
    auto &w = self();
    const VideoPlayer::LateLook late = std::exchange(w._late_look, {});
    // Only while the file passed over is still the one shown, as passed
    // over: a file loaded, a Stop or a Play since is the user's word.
    if (!w._load || w._load->number() != late.load || w.media_path != late.path || !w.load_unplayable()
        || w._path_wait.job != 0)
        return;
    if (look.kind != PathKind::Regular || look.path != late.path)
        return;
    load_looked_at(late.path, late.autoplay, false, look.key, true);
}

void PlaybackMixin::place_in_playlist(const QString &path)
{
    auto &w = self();
    // The entry it was loaded from (moving on, a click on its row) keeps
    // its place; any other file stands alone until its folder's listing
    // answers (list_folder_of).
    int index = -1;
    if (w.playlist_index >= 0 && w.playlist_index < w.playlist.size() && w.playlist.at(w.playlist_index) == path)
        index = w.playlist_index;
    else
        index = int(w.playlist.indexOf(path));
    if (index < 0) {
        w.playlist = QStringList{QDir::toNativeSeparators(path)};
        index = 0;
    }
    w.playlist_index = index;
    update_playlist_navigation_buttons();
}

void PlaybackMixin::list_folder_of(const QString &path)
{
    auto &w = self();
    w.path_worker->cancel(w._listing_job);
    w._listing_job = w.path_worker->run<std::pair<QStringList, int>>(
        path, [path] { return folder_playlist_for_path(path); },
        [&w, path](quint64 job, std::pair<QStringList, int> listed) {
            if (job != w._listing_job)
                return;
            w._listing_job = 0;
            if (w.media_path != path)
                return;  // another file was loaded meanwhile
            if (listed.first.isEmpty() || (listed.first == w.playlist && listed.second == w.playlist_index))
                return;
            w.playlist = listed.first;
            w.playlist_index = listed.second;
            w.save_playlist_state();
            w.refresh_playlist_dialog();
            w.update_playlist_navigation_buttons();
        });
}

void PlaybackMixin::set_playlist_when_checked(const QString &where, std::function<QStringList()> files,
                                              int start_index, bool autoplay)
{
    auto &w = self();
    w.path_worker->cancel(w._playlist_job);
    w._playlist_job = w.path_worker->run<QStringList>(
        where, std::move(files), [&w, start_index, autoplay](quint64 job, QStringList valid) {
            if (job != w._playlist_job)
                return;
            w._playlist_job = 0;
            if (valid.isEmpty() || w.allow_close || w._shutting_down)
                return;
            const int index = std::max(0, std::min(start_index, int(valid.size()) - 1));
            w.load_media(valid.at(index), autoplay);
        });
}

void PlaybackMixin::check_recent_entries(const QString &only)
{
    auto &w = self();
    const auto found = w.settings.find("positions");
    if (found == w.settings.end() || !found->is_object())
        return;
    // One job for each file system: a share that does not answer holds up
    // the check of its own entries only.
    QHash<QString, QList<std::pair<std::string, QString>>> groups;
    for (auto it = found->begin(); it != found->end(); ++it) {
        const Json &entry = it.value();
        if (!entry.is_object() || !entry.contains("path"))
            continue;
        const QString path = py::from_json_string(entry["path"]);
        if (!path.isEmpty())
            groups[PathWorker::file_system_of(path)].append({it.key(), path});
    }
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        const QString file_system = group.key();
        if (!only.isEmpty() && file_system != only)
            continue;
        if (w.path_worker->awaits(w._recent_checks.value(file_system))) {
            // Its last check has not answered yet (a share may never): its
            // entries are looked at again once it has, and only its: another
            // file system's answer asks nothing of it.
            w._recent_check_again.insert(file_system);
            continue;
        }
        const auto entries = group.value();
        w._recent_checks[file_system] = w.path_worker->run<QList<std::pair<std::string, QString>>>(
            entries.first().second,
            [entries] {
                // A FIFO or a device is never offered again, nor reopened.
                QList<std::pair<std::string, QString>> gone;
                for (const auto &entry : entries) {
                    const PathKind kind = path_kind(entry.second);
                    if (kind != PathKind::Regular && kind != PathKind::Directory)
                        gone.append(entry);
                }
                return gone;
            },
            [&w, file_system](quint64 job, QList<std::pair<std::string, QString>> gone) {
                if (w._recent_checks.value(file_system) != job)
                    return;
                w._recent_checks.remove(file_system);
                if (w._recent_check_again.remove(file_system))
                    w.check_recent_entries(file_system);
                const auto positions = w.settings.find("positions");
                if (positions == w.settings.end() || !positions->is_object())
                    return;
                bool removed = false;
                for (const auto &entry : gone) {
                    // Only the entry as it was checked: one played again since stays.
                    const auto it = positions->find(entry.first);
                    if (it == positions->end() || !it->is_object() || !it->contains("path")
                        || py::from_json_string((*it)["path"]) != entry.second)
                        continue;
                    positions->erase(it);
                    removed = true;
                }
                if (!removed)
                    return;
                w.persist_settings();
                w.refresh_docked_recent();
            });
    }
}
