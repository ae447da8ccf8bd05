#include "core/settings_store.h"

#include "core/paths.h"

#include <QFile>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif

using settings_detail::FileState;

namespace {

constexpr std::size_t kNotInBase = std::size_t(-1);

// What one copy changed between two versions of its own map.
struct Changes {
    std::vector<std::pair<std::string, const Json *>> set_keys;
    std::vector<std::string> removed_keys;
    // Position entries: the new value, and the entry's place in the base map.
    std::vector<std::pair<const std::string *, const Json *>> set_entries;
    std::vector<std::size_t> set_entry_base_index;
    std::vector<std::string> removed_entries;
    bool empty() const { return set_keys.empty() && removed_keys.empty() && set_entries.empty() && removed_entries.empty(); }
};

using Entries = Json::object_t;

void diff_positions(const Entries &old, const Entries &cur, Changes &out)
{
    // Saves mostly change one entry of an unchanged list: walk both lists
    // side by side while their keys agree, and index the rest.
    std::size_t i = 0;
    const std::size_t common = std::min(old.size(), cur.size());
    auto o = old.begin();
    auto c = cur.begin();
    for (; i < common && o->first == c->first; ++i, ++o, ++c) {
        if (o->second != c->second) {
            out.set_entries.emplace_back(&c->first, &c->second);
            out.set_entry_base_index.push_back(i);
        }
    }
    if (i == old.size() && i == cur.size())
        return;
    std::unordered_map<std::string_view, std::size_t> old_index;
    old_index.reserve(old.size() - i);
    for (auto it = o; it != old.end(); ++it)
        old_index.emplace(it->first, std::size_t(it - old.begin()));
    std::size_t matched = 0;
    for (auto it = c; it != cur.end(); ++it) {
        const auto found = old_index.find(it->first);
        if (found == old_index.end()) {
            out.set_entries.emplace_back(&it->first, &it->second);
            out.set_entry_base_index.push_back(kNotInBase);
            continue;
        }
        ++matched;
        const Json &before = (old.begin() + std::ptrdiff_t(found->second))->second;
        if (before != it->second) {
            out.set_entries.emplace_back(&it->first, &it->second);
            out.set_entry_base_index.push_back(found->second);
        }
    }
    if (matched == old_index.size())
        return;
    std::unordered_set<std::string_view> kept;
    kept.reserve(cur.size() - i);
    for (auto it = c; it != cur.end(); ++it)
        kept.insert(it->first);
    for (auto it = o; it != old.end(); ++it)
        if (!kept.count(it->first))
            out.removed_entries.push_back(it->first);
}

// `written_as_is` keys count as set by this copy, changed or not.
Changes diff(const Settings &base, const Settings &current, const std::vector<std::string> &written_as_is)
{
    Changes out;
    for (auto it = current.begin(); it != current.end(); ++it) {
        const auto before = base.find(it.key());
        if (it.key() == "positions" && it->is_object() && before != base.end() && before->is_object()) {
            diff_positions(before->get_ref<const Entries &>(), it->get_ref<const Entries &>(), out);
            continue;
        }
        if (before == base.end() || *before != it.value())
            out.set_keys.emplace_back(it.key(), &it.value());
    }
    for (auto it = base.begin(); it != base.end(); ++it)
        if (!current.contains(it.key()))
            out.removed_keys.push_back(it.key());
    for (const std::string &key : written_as_is) {
        const auto value = current.find(key);
        const bool listed = std::any_of(out.set_keys.begin(), out.set_keys.end(),
                                        [key](const auto &set) { return set.first == key; });
        if (value != current.end() && !listed)
            out.set_keys.emplace_back(key, &*value);
    }
    return out;
}

// Makes room for `extra` more entries. The list's pairs have a const key, so
// a growing list copies every entry whole (a long history at each new file
// played): the values are moved over here instead, and the room grows by
// half again, not by one.
void make_room(Entries &entries, std::size_t extra)
{
    const std::size_t needed = entries.size() + extra;
    if (needed <= entries.capacity())
        return;
    Entries grown;
    grown.reserve(std::max(needed, entries.size() + entries.size() / 2));
    for (auto &entry : entries)
        grown.emplace_back(entry.first, std::move(entry.second));
    entries.swap(grown);
}

void erase_entries(Entries &entries, const std::vector<std::string> &doomed)
{
    if (doomed.empty())
        return;
    const std::unordered_set<std::string_view> gone(doomed.begin(), doomed.end());
    Entries kept;
    kept.reserve(entries.size());
    for (auto &entry : entries)
        if (!gone.count(entry.first))
            kept.emplace_back(entry.first, std::move(entry.second));
    entries.swap(kept);
}

// Applies a copy's changes of position entries to a list that may hold
// other copies' work.
void apply_entries(const Changes &changes, Entries &entries)
{
    // Room for every new entry first: the index below points into the list.
    make_room(entries, changes.set_entries.size());
    if (changes.set_entries.size() <= 8) {
        // The usual save changes an entry or two: a plain search is cheaper
        // than indexing the whole list.
        for (const auto &[key, value] : changes.set_entries) {
            auto found = std::find_if(entries.begin(), entries.end(), [&key](const auto &e) { return e.first == *key; });
            if (found != entries.end())
                found->second = *value;
            else
                entries.emplace_back(*key, *value);
        }
        erase_entries(entries, changes.removed_entries);
        return;
    }
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(entries.size());
    for (auto it = entries.begin(); it != entries.end(); ++it)
        index.emplace(it->first, std::size_t(it - entries.begin()));
    for (const auto &[key, value] : changes.set_entries) {
        const auto found = index.find(*key);
        if (found != index.end()) {
            (entries.begin() + std::ptrdiff_t(found->second))->second = *value;
        } else {
            entries.emplace_back(*key, *value);
            index.emplace(entries.back().first, entries.size() - 1);
        }
    }
    erase_entries(entries, changes.removed_entries);
}

// Applies a copy's changes to a map that may hold other copies' work.
void apply(const Changes &changes, Settings &target)
{
    for (const auto &[key, value] : changes.set_keys)
        target[key] = *value;
    for (const auto &key : changes.removed_keys)
        target.erase(key);
    if (changes.set_entries.empty() && changes.removed_entries.empty())
        return;
    Json &positions = target["positions"];
    if (!positions.is_object())
        positions = Json::object();
    apply_entries(changes, positions.get_ref<Entries &>());
}

// Brings the base to `current` at the cost of what changed, not of the map.
void patch_base(const Changes &changes, Settings &base)
{
    for (const auto &[key, value] : changes.set_keys)
        base[key] = *value;
    for (const auto &key : changes.removed_keys)
        base.erase(key);
    if (changes.set_entries.empty() && changes.removed_entries.empty())
        return;
    Json &positions = base["positions"];
    Entries &entries = positions.get_ref<Entries &>();
    make_room(entries, changes.set_entries.size());
    for (std::size_t k = 0; k < changes.set_entries.size(); ++k) {
        const std::size_t at = changes.set_entry_base_index[k];
        if (at == kNotInBase)
            entries.emplace_back(*changes.set_entries[k].first, *changes.set_entries[k].second);
        else
            (entries.begin() + std::ptrdiff_t(at))->second = *changes.set_entries[k].second;
    }
    erase_entries(entries, changes.removed_entries);
}

// A value as settings_to_text writes it at `level` levels of nesting.
std::string indented_text(const Json &value, int level)
{
    const std::string text = value.dump(2, ' ', true);
    if (level == 0)
        return text;
    const std::string pad(std::size_t(level) * 2, ' ');
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        out += c;
        if (c == '\n')
            out += pad;
    }
    return out;
}

std::string key_text(const std::string &key) { return Json(key).dump(-1, ' ', true); }

} // namespace

std::string SettingsStore::disk_text()
{
    if (!disk_.is_object() || disk_.empty())
        return settings_to_text(disk_);
    // The buffer of the last save is reused: a fresh one of megabytes would
    // be new memory for the system to hand out at every save.
    std::string out;
    out.swap(text_buffer_);
    out.clear();
    out += "{\n";
    bool first = true;
    for (auto it = disk_.begin(); it != disk_.end(); ++it) {
        if (!first)
            out += ",\n";
        first = false;
        out += "  ";
        out += key_text(it.key());
        out += ": ";
        if (it.key() != "positions" || !it->is_object() || it->empty()) {
            out += indented_text(it.value(), 1);
            continue;
        }
        out += "{\n";
        bool first_entry = true;
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            if (!first_entry)
                out += ",\n";
            first_entry = false;
            auto cached = entry_text_.find(entry.key());
            if (cached == entry_text_.end())
                cached = entry_text_
                             .emplace(entry.key(),
                                      "    " + key_text(entry.key()) + ": " + indented_text(entry.value(), 2))
                             .first;
            out += cached->second;
        }
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

void SettingsStore::forget_entry_texts(const std::vector<std::string> &keys)
{
    for (const auto &key : keys)
        entry_text_.erase(key);
}

// A file's stamp (size, modification time, inode) tells one version from
// another only while no other file can take the same inode number: every
// save replaces the file with a new one, and once the version this copy knows
// is let go, a file system hands its number to the next file made. Another
// copy saving twice within one tick of the clock, the second time at the
// size this copy knew, then leaves a file with this copy's stamp and other
// content: its next save would be made on the version it knew and undo the
// other copy's work. So the version known is held open from the moment it
// is read or written, through the very descriptor its stamp was taken on:
// a later open of the name could already meet such a file.
template <typename Version>
void SettingsStore::know_version(Version &version)
{
    stamp_ = version.stamp;
#ifdef Q_OS_UNIX
    pinned_ = std::move(version.held);
    stamp_known_ = !stamp_.exists || pinned_.get() >= 0;
#else
    stamp_known_ = true;
#endif
}

void SettingsStore::finish_load_copy()
{
    if (load_copy_.valid())
        load_copy_.get();
}

Settings SettingsStore::load()
{
    finish_load_copy();
    // A window's load is a start: the place to clear what killed saves left.
    settings_detail::remove_abandoned_temp_files();
    settings_detail::LoadOutcome loaded = settings_detail::load_with_cache(&key_cache_);
    disk_state_ = loaded.read.state;
    know_version(loaded.read);
    base_ = std::move(loaded.read.map);
    entry_text_.clear();
    disk_ = Settings();
    if (disk_state_ == FileState::Ok) {
        // With a long history a copy of the map is a good part of the load:
        // the file's copy is made beside the window's. Both only read base_,
        // which stays untouched until finish_load_copy() has joined the helper.
        try {
            load_copy_ = std::async(std::launch::async, [this] { disk_ = base_; });
        } catch (const std::system_error &) {
            disk_ = base_;  // no thread to be had: copy here
        }
    }
    return base_;
}

void SettingsStore::sync_with_file()
{
    finish_load_copy();
    const settings_detail::FileStamp now = settings_detail::file_stamp(settings_path());
    if (stamp_known_ && now == stamp_)
        return;
    settings_detail::ReadOutcome read = settings_detail::read_settings_source(settings_path(), &key_cache_, true);
    know_version(read);
    disk_state_ = read.state;
    disk_ = read.state == FileState::Ok ? std::move(read.map) : Settings();
    entry_text_.clear();
}

const Settings *SettingsStore::on_disk()
{
    sync_with_file();
    return disk_state_ == FileState::Ok ? &disk_ : nullptr;
}

namespace {

// Takes `key` as `source` (the file) holds it into `current`, where they
// differ; `base` is what `current` is measured against and follows the file.
void adopt_key(const Settings &source, Settings &current, Settings &base, const std::string &key)
{
    const auto on_disk = source.find(key);
    const auto mine = current.find(key);
    if (on_disk == source.end() ? mine == current.end() : (mine != current.end() && *mine == *on_disk))
        return;
    // What this copy changed since its last load or save is not in the
    // file yet (its saves failed, on a full disk say): it goes on top of
    // the file's content and still counts as a change, so the next save
    // that succeeds writes it.
    const auto based = base.find(key);
    if (mine != current.end() && based != base.end() && on_disk != source.end() && mine->is_object()
        && based->is_object() && on_disk->is_object() && key == "positions") {
        Changes pending;
        diff_positions(based->get_ref<const Entries &>(), mine->get_ref<const Entries &>(), pending);
        Json merged = *on_disk;
        apply_entries(pending, merged.get_ref<Entries &>());
        base[key] = *on_disk;
        current[key] = std::move(merged);
        return;
    }
    const bool changed_here =
        (mine == current.end()) != (based == base.end()) || (mine != current.end() && *mine != *based);
    if (changed_here) {
        // The whole value is this copy's: kept, and measured against the file's.
        if (on_disk == source.end())
            base.erase(key);
        else
            base[key] = *on_disk;
        return;
    }
    if (on_disk == source.end()) {
        current.erase(key);
        base.erase(key);
        return;
    }
    current[key] = *on_disk;
    base[key] = *on_disk;
}

} // namespace

const Settings *SettingsStore::adoptable_source()
{
    sync_with_file();
    if (disk_state_ == FileState::Ok)
        return &disk_;
    // No file: what a load gives, the defaults.
    static const Settings defaults = default_settings();
    return disk_state_ == FileState::Missing ? &defaults : nullptr;
}

bool SettingsStore::adopt_from_file(Settings &current, std::initializer_list<const char *> keys)
{
    return adopt_from_file(current, std::vector<std::string>(keys.begin(), keys.end()));
}

bool SettingsStore::adopt_from_file(Settings &current, const std::vector<std::string> &keys)
{
    const Settings *source = adoptable_source();
    if (!source)
        return false;
    for (const std::string &key : keys)
        adopt_key(*source, current, base_, key);
    return true;
}

std::optional<Settings> SettingsStore::peek_from_file(const Settings &current, const std::vector<std::string> &keys)
{
    const Settings *source = adoptable_source();
    if (!source)
        return std::nullopt;
    // The keys alone: copies of `current` and of the base small enough to
    // adopt into without touching either.
    Settings mine = Settings::object();
    Settings base = Settings::object();
    for (const std::string &key : keys) {
        if (const auto it = current.find(key); it != current.end())
            mine[key] = *it;
        if (const auto it = base_.find(key); it != base_.end())
            base[key] = *it;
    }
    for (const std::string &key : keys)
        adopt_key(*source, mine, base, key);
    return mine;
}

bool SettingsStore::save(const Settings &current, const std::vector<std::string> &written_as_is)
{
    finish_load_copy();
    const Changes changes = diff(base_, current, written_as_is);
    settings_detail::FileLock lock;
    // Without the lock another copy may be writing: this save waits for the next.
    if (!lock.held())
        return false;
    // A damaged file that could not be copied aside is tried again: there
    // may be room for its copy now.
    if (disk_state_ == FileState::Unkept)
        stamp_known_ = false;
    sync_with_file();
    if (disk_state_ == FileState::Foreign || disk_state_ == FileState::Unkept)
        return false;
    std::string text;
    try {
        if (disk_state_ == FileState::Ok) {
            std::vector<std::string> touched = changes.removed_entries;
            for (const auto &set : changes.set_entries)
                touched.push_back(*set.first);
            forget_entry_texts(touched);
            if (!changes.set_keys.empty() || !changes.removed_keys.empty()) {
                // A whole new positions map (or none) shares no texts.
                for (const auto &set : changes.set_keys)
                    if (set.first == "positions")
                        entry_text_.clear();
            }
            apply(changes, disk_);
        } else {
            // No usable file: this copy's map is the best there is.
            disk_ = current;
            entry_text_.clear();
        }
        text = disk_text();
    } catch (const std::exception &) {
        stamp_known_ = false;  // disk_ may hold a half-applied change: read again
        entry_text_.clear();
        return false;
    }
    settings_detail::WrittenVersion version;
    const bool written = settings_detail::write_settings_text(text, &version);
    text.swap(text_buffer_);
    if (!written) {
        stamp_known_ = false;
        return false;
    }
    know_version(version);
    disk_state_ = FileState::Ok;
    patch_base(changes, base_);
    return true;
}
