#pragma once
// What the settings file's reading (settings.cpp) and writing
// (settings_write.cpp) share.
#include <QString>

namespace settings_detail {

// The largest settings file read. A history of 100 000 files is some 20 MB.
constexpr qint64 kMaxSettingsBytes = 64 * 1024 * 1024;

// Says once per path and process why a settings file is left alone.
void report_unusable(const QString &path, const char *why);

} // namespace settings_detail
