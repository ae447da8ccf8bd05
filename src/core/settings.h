#pragma once
// The settings store: one JSON object in settings.json, loaded with every
// default present and every checked value in range, and saved whole.
#include "core/media_key.h"
#include "core/pyrules.h"

#include <QString>
#ifdef Q_OS_UNIX
#include "core/unique_fd.h"
#endif

#include <functional>
#include <memory>
#include <optional>

class LockFile;

using Settings = Json;  // nlohmann::ordered_json: keeps key order, tells 10 from 10.0

// A new, complete, checked settings map. Never throws.
Settings load_settings();

// As load_settings, with the saved paths (the playlist's entries, the
// positions' keys) as the file holds them: nothing asks the disk about them.
// For a start, which reads only its own choices (language, look, how to meet
// a running copy) and must never wait on a share those paths name.
Settings load_start_settings();

// As load_settings, but empty when a settings file exists and cannot be used
// (so a caller re-reading one value can keep what it has in memory instead of
// taking the defaults). A missing file still gives the defaults.
std::optional<Settings> try_load_settings();

// Writes the whole map (atomically, taking turns with other running copies).
// Returns false, without throwing, when the folder or file cannot be written
// or the settings path is not a regular file.
bool save_settings(const Settings &settings);

// Applies `change` to the file's current content and writes it back, while no
// other copy can write: only what `change` touches differs afterwards.
bool update_settings_file(const std::function<void(Settings &)> &change);

// The text save_settings writes for a map (2-space indent, ASCII only).
std::string settings_to_text(const Settings &settings);

// The default map, as a load with no file returns it.
Settings default_settings();

// The pieces the window's store (core/settings_store.h) is built from.
namespace settings_detail {

// What tells one version of the file from another without reading it.
struct FileStamp {
    bool exists = false;
    qint64 size = -1;
    qint64 mtime_ns = -1;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && size == o.size && mtime_ns == o.mtime_ns && inode == o.inode && device == o.device;
    }
    bool operator!=(const FileStamp &o) const { return !(*this == o); }
};
FileStamp file_stamp(const QString &path);

enum class FileState {
    Missing,  // no file: the defaults
    Ok,       // read and checked
    Damaged,  // not a settings map (a copy was kept): the next save replaces it
    Foreign,  // not a regular file, or far too large: never read, never replaced
    Unkept,   // damaged or unreadable, and no copy could be kept: not replaced
};

// Whether a read asks the disk about the saved paths: the playlist keeps
// only entries that exist (or did not answer in time), and the positions'
// keys are resolved; or whether they are taken as the file holds them.
enum class SavedPaths { Checked, AsStored };

struct ReadOutcome {
    FileState state = FileState::Missing;
    Settings map;  // the checked map when Ok
    // The version read: its stamp taken on the descriptor the content was
    // read from, which `held` keeps open (Unix) while its holder trusts the
    // stamp. Once a version is let go, a file system hands its inode number
    // to the next file made, and another copy's quick saves could then leave
    // a file with this stamp and other content. Where nothing was read, the
    // stamp is what the path showed before the read, and nothing is held.
    FileStamp stamp;
#ifdef Q_OS_UNIX
    UniqueFd held;
#endif
};
// Reads one settings file (the current or the legacy one). `cache` (may be
// null) keeps the media keys made for a later read.
ReadOutcome read_settings_source(const QString &path, MediaKeyCache *cache, bool keep_copy,
                                 SavedPaths saved_paths = SavedPaths::Checked);

struct LoadOutcome {
    ReadOutcome read;  // map holds the defaults unless the state is Ok
    bool migrated = false;
};
// The whole load, the legacy file's move included.
LoadOutcome load_with_cache(MediaKeyCache *cache, SavedPaths saved_paths = SavedPaths::Checked);

// Why the settings path must not be written over, if it must not.
std::optional<QString> write_target_problem(const QString &path);
// The version a write made, as ReadOutcome's stamp and held describe a read.
struct WrittenVersion {
    FileStamp stamp;
#ifdef Q_OS_UNIX
    UniqueFd held;
#endif
};
// Replaces the settings file's content atomically (the caller holds the
// lock). `written` (if not null) gets the version written.
bool write_settings_text(const std::string &text, WrittenVersion *written = nullptr);

// Removes the temporary files of saves cut short (the process was killed
// while writing). Only names a save makes are touched, and only while the
// lock is held, when no save anywhere can be writing one.
void remove_abandoned_temp_files();

// Tests stand in for a full disk with these: while one is set, that step
// fails as it would with no space left.
struct SimulatedDiskFull {
    bool settings_writes = false;  // writing the settings file
    bool damaged_copies = false;   // keeping the copy of a damaged file
};
SimulatedDiskFull &simulated_disk_full();

// Called once, then forgotten, when a read of the settings file has taken
// its content (tests put another copy's saves right there).
void set_after_read_hook(std::function<void()> hook);

// The lock that serialises writes of the settings file across processes.
// Saves write (and their temporary files exist) only while it is held; a
// save that cannot have it fails, and its changes go with the next save.
class FileLock {
public:
    FileLock();
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return lock_ != nullptr; }

private:
    std::unique_ptr<LockFile> lock_;
};

} // namespace settings_detail
