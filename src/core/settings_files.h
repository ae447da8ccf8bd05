#pragma once
// What the settings file's reading (settings.cpp) and writing
// (settings_write.cpp) share.
#include <QString>

namespace settings_detail {

// The largest settings file read. A history of 100 000 files is some 20 MB.
constexpr qint64 kMaxSettingsBytes = 64 * 1024 * 1024;

// Says once per path and process why a settings file is left alone.
void report_unusable(const QString &path, const char *why);

// Says once per damaged file and copy that the defaults are used, and where
// the copy of the damaged file was kept.
void report_damaged(const QString &path, const QString &kept_at);

} // namespace settings_detail
