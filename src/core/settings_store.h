#pragma once
// The window's link to the settings file. Two running copies share one file:
// each save takes the file as it is now (re-read only when another copy
// changed it) and applies onto it only what this copy changed since its last
// load or save (keys set or removed, position entries added, changed or
// removed), while the other copies wait for their turn. So no copy undoes
// another's work, and a long history costs little per save.
#include "core/settings.h"
#ifdef Q_OS_UNIX
#include "core/unique_fd.h"
#endif

#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class SettingsStore {
public:
    // A complete, checked map as load_settings() gives it; also what this
    // copy's later changes are measured against.
    Settings load();

    // Writes the changes `current` holds since the last load or save onto the
    // file's current content, and the keys `written_as_is` as `current` holds
    // them whether they changed or not. False when nothing could be written
    // (the changes are then tried again with the next save).
    bool save(const Settings &current, const std::vector<std::string> &written_as_is = {});

    // Takes `keys` as the file holds them now into `current`, where they
    // differ, without counting that as a change of this copy; what this copy
    // changed and could not save yet stays on top (and is still saved later).
    // Costs one file-system query when the file did not change. False (and
    // `current` unchanged) when the file cannot be used.
    bool adopt_from_file(Settings &current, std::initializer_list<const char *> keys);
    bool adopt_from_file(Settings &current, const std::vector<std::string> &keys);

    // `keys` as adopt_from_file would take them into `current` (the file's
    // values, this copy's unsaved changes on top), without taking them: a
    // map of those keys alone. Empty when the file cannot be used.
    std::optional<Settings> peek_from_file(const Settings &current, const std::vector<std::string> &keys);

    // The file's checked content as it is now, or null when it cannot be used.
    const Settings *on_disk();

private:
    void sync_with_file();
    // The file's map adopt_from_file and peek_from_file read from, or null
    // when the file cannot be used.
    const Settings *adoptable_source();
    // settings_to_text(disk_), with the text of unchanged position entries
    // taken from the last save instead of written again.
    std::string disk_text();
    void forget_entry_texts(const std::vector<std::string> &keys);
    // Takes the version a read or a write worked on (a ReadOutcome or a
    // WrittenVersion) as the one this copy knows, with its descriptor: a
    // stamp of a file no descriptor holds is not trusted, and the file is
    // read again next time.
    template <typename Version>
    void know_version(Version &version);

    // The file's copy of a fresh load is made on a helper thread while the
    // window starts; everything that reads base_ or disk_ waits for it first.
    void finish_load_copy();

    Settings base_;
    Settings disk_;
    settings_detail::FileState disk_state_ = settings_detail::FileState::Missing;
    settings_detail::FileStamp stamp_;
    bool stamp_known_ = false;
    MediaKeyCache key_cache_;
    std::unordered_map<std::string, std::string> entry_text_;
    std::string text_buffer_;
#ifdef Q_OS_UNIX
    // The file version stamp_ describes, kept open since it was read or
    // written: its inode number cannot go to another file while the stamp
    // vouches that nothing changed.
    UniqueFd pinned_;
#endif
    // Declared last: destroyed (and so waited for) before the maps it fills.
    std::future<void> load_copy_;
};
