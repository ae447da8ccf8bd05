#pragma once
#include "core/pyrules.h"
#include <QString>

#include <string>
#include <unordered_map>

// The media key: the path resolved as far as it exists, in the platform's case
// rule (lower case with backslashes on Windows, unchanged elsewhere).
QString normalize_media_path(const QString &path);

// Media keys already made, by the text they were made from (an empty one:
// the text is its own media key). A settings file is read again whenever
// another copy changed it; its keys were resolved the first time and are not
// sent to the disk again.
using MediaKeyCache = std::unordered_map<std::string, std::string>;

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

// How long a load waits for the disk to resolve the next keys before it
// takes the rest as written.
constexpr int kMediaKeyResolveBudgetMs = 300;
