// Small helpers shared by the playback sources.
#pragma once

#include "core/shown_name.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace playback_detail {

inline double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A resume target is kept 500 ms before the end, so a file saved at (or past)
// its end does not start on its last frame.
inline qint64 clamp_resume_target(qint64 target, qint64 duration)
{
    if (duration > 0)
        return std::min(target, std::max<qint64>(0, duration - 500));
    return target;
}

inline int slider_value_for(qint64 position, qint64 duration)
{
    const double ratio = double(position) / double(duration) * 1000.0;
    const int value = int(std::trunc(ratio));
    return std::clamp(value, 0, 1000);
}

inline bool path_exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// The extension as a folder listing sees it: from the last dot, dot included,
// when that dot is neither the first nor the last character of the name.
inline QString listing_extension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot).toLower();
}

// A tool tip that shows a name or path as written: Qt takes a tip that looks
// like markup for rich text, so such a text is escaped.
inline QString plain_tool_tip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

// The tool tip of a row that names a file or folder by its path: the path as
// the window shows names, never taken for markup.
inline QString path_tool_tip(const QString &path)
{
    return plain_tool_tip(shown_text(path));
}

// A file's name as it is stored, for sorting and comparing.
inline QString stored_file_name_of(const QString &path)
{
    QString p = QDir::fromNativeSeparators(path);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

// A file's name as the window shows it: in its title, its notice, tool tips
// and the docked lists.
inline QString file_name_of(const QString &path)
{
    return shown_text(stored_file_name_of(path));
}

// A file's name as the placeholder's notice shows it: a long name is cut in
// its middle, so that it cannot widen the window.
inline QString notice_name_of(const QString &path)
{
    QString name = file_name_of(path);
    constexpr int kMaxNameChars = 60;
    if (name.size() > kMaxNameChars)
        name = name.left(kMaxNameChars / 2 - 1) + QChar(0x2026) + name.right(kMaxNameChars / 2 - 1);
    return name;
}

inline QString join_path(const QString &folder, const QString &name)
{
    QString base = QDir::toNativeSeparators(folder);
    const QChar sep = QDir::separator();
    if (base.isEmpty())
        return name;
    if (base.endsWith(sep))
        return base + name;
    return base + sep + name;
}

// Name order of the playlist: the file name lower-cased, compared by code
// point; stable, so names equal after lower-casing keep their given order.
inline void sort_by_lower_name(QStringList &paths)
{
    std::vector<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(paths.size());
    for (const QString &p : paths)
        keyed.emplace_back(stored_file_name_of(p).toLower().toUcs4(), p);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    paths.clear();
    for (auto &k : keyed)
        paths.append(k.second);
}

} // namespace playback_detail
