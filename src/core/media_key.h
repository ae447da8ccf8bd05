#pragma once
#include "core/pyrules.h"
#include "core/settings_key_index.h"
#include <QString>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The media key: the path resolved as far as it exists, in the platform's case
// rule (lower case with backslashes on Windows, unchanged elsewhere). A path
// in a folder whose share keeps a load's helper thread waiting
// (saved_paths::held_up) is taken as written, without asking the disk.
QString normalize_media_path(const QString &path);
// The media key as far as the text alone tells it: made absolute and clean,
// in the platform's case rule, with no link resolved. Asks the disk nothing:
// for the window's thread, where a path's share may not answer.
QString lexical_media_key(const QString &path);

// Media keys already made, by the text they were made from. A settings file
// is read again whenever another copy changed it; its keys were resolved the
// first time and are not sent to the disk again. The texts are kept one
// after another in one block, with a flat index: remembering a history of
// 100 000 keys costs no allocation per key.
class MediaKeyCache {
public:
    // The place of `key`'s media key, and whether the key is new (its media
    // key then still to be set).
    std::pair<std::size_t, bool> find_or_add(const std::string &key)
    {
        const std::size_t place = spans_.size();
        const std::size_t found = index_.find_or_add(key, place, [this](std::size_t i) { return text(i); });
        if (found != KeyIndex::kNone)
            return {found, false};
        spans_.emplace_back(keys_.size(), key.size());
        keys_ += key;
        media_.emplace_back();
        return {place, true};
    }
    // The media key at a place; empty when the text is its own media key.
    std::string &media(std::size_t place) { return media_[place]; }
    std::size_t size() const { return spans_.size(); }

private:
    std::string_view text(std::size_t i) const
    {
        return std::string_view(keys_).substr(spans_[i].first, spans_[i].second);
    }
    std::string keys_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    std::vector<std::string> media_;
    KeyIndex index_;
};

// The stored positions map brought into the current shape
// (key -> {path, pos, last_open, playing}). Does not change its argument.
// Linear in the number of entries; each distinct stored key is resolved once,
// on a helper thread, and a disk or share that stops answering for a moment
// leaves the keys not yet resolved in their absolute, cleaned form.
Json normalize_positions(const Json &positions);
Json normalize_positions(const Json &positions, MediaKeyCache &cache);
// As above, taking the stored entries apart instead of copying them; with no
// cache, nothing is remembered for a later call.
Json normalize_positions(Json &&positions, MediaKeyCache *cache);

// How long a load waits for the disk to resolve the next key before it
// takes that key, and the others in its folder, as written.
constexpr int kMediaKeyResolveBudgetMs = 300;
