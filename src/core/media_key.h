#pragma once
#include "core/pyrules.h"
#include <QString>

// The media key: the path resolved as far as it exists, in the platform's case
// rule (lower case with backslashes on Windows, unchanged elsewhere).
QString normalize_media_path(const QString &path);

// The stored positions map brought into the current shape
// (key -> {path, pos, last_open, playing}). Does not change its argument.
Json normalize_positions(const Json &positions);
