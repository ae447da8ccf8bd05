#include "core/media_key.h"

#include <QDir>
#include <algorithm>
#include <QFileInfo>

namespace {

// Length of the part of an absolute, cleaned path that names its root: "/",
// "C:/" or "//server/share". The walk up below never goes past it: on Windows
// "C:" alone means the current folder of drive C, not its root.
int root_length(const QString &absolute)
{
    if (absolute.startsWith(QLatin1String("//"))) {
        const int server_end = absolute.indexOf(QLatin1Char('/'), 2);
        if (server_end < 0)
            return int(absolute.size());
        const int share_end = absolute.indexOf(QLatin1Char('/'), server_end + 1);
        return share_end < 0 ? int(absolute.size()) : share_end;
    }
    if (absolute.size() >= 3 && absolute.at(1) == QLatin1Char(':') && absolute.at(2) == QLatin1Char('/'))
        return 3;
    return absolute.startsWith(QLatin1Char('/')) ? 1 : 0;
}

// Absolute, cleaned, with links followed for the part of the path that exists;
// a missing tail is appended as written.
QString resolve_as_far_as_exists(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const int root_len = root_length(absolute);
    QString head = absolute;
    QStringList tail;
    while (!head.isEmpty()) {
        const QFileInfo info(head);
        if (info.exists() || info.isSymLink()) {
            QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())  // a dangling link: keep it as written
                canonical = head;
            if (tail.isEmpty())
                return canonical;
            std::reverse(tail.begin(), tail.end());
            return QDir::cleanPath(canonical + QLatin1Char('/') + tail.join(QLatin1Char('/')));
        }
        if (head.size() <= root_len)
            break;  // not even the root exists (an offline share, a missing drive)
        const int slash = int(head.lastIndexOf(QLatin1Char('/')));
        if (slash < 0)
            break;
        tail.append(head.mid(slash + 1));
        head = slash < root_len ? head.left(root_len) : head.left(slash);
    }
    return absolute;
}

QString platform_case_rule(QString key)
{
#ifdef Q_OS_WIN
    // Windows file names ignore case and slash direction.
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key.toLower();
#else
    // Case-sensitive file systems: two spellings are two files.
    return key;
#endif
}

Json new_entry(const Json &path, std::int64_t pos, std::int64_t last_open, bool playing)
{
    Json entry = Json::object();
    entry["path"] = path;
    entry["pos"] = pos;
    entry["last_open"] = last_open;
    entry["playing"] = playing;
    return entry;
}

} // namespace

QString normalize_media_path(const QString &path)
{
    QString resolved = resolve_as_far_as_exists(path);
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(QDir::fromNativeSeparators(path));
    return platform_case_rule(QDir::toNativeSeparators(resolved));
}

Json normalize_positions(const Json &positions)
{
    Json result = Json::object();
    if (!positions.is_object())
        return result;
    for (auto it = positions.begin(); it != positions.end(); ++it) {
        const QString stored_key = QString::fromStdString(it.key());
        const std::string key = normalize_media_path(stored_key).toStdString();

        Json entry;
        if (it.value().is_object()) {
            entry = it.value();
        } else {
            entry = Json::object();
            entry["path"] = it.key();
            entry["pos"] = it.value();
        }

        // Only a real, non-empty path names the file; anything else falls
        // back to the key it was stored under.
        Json path = Json(it.key());
        const auto path_it = entry.find("path");
        if (path_it != entry.end() && path_it->is_string() && !path_it->get_ref<const std::string &>().empty())
            path = *path_it;

        // A value the integer rule cannot read counts as 0 rather than
        // failing the whole load.
        const std::int64_t pos = entry.contains("pos") ? py::int_or(entry["pos"], 0) : 0;
        const std::int64_t last_open = entry.contains("last_open") ? py::int_or(entry["last_open"], 0) : 0;
        const bool playing = entry.contains("playing") ? py::truthy(entry["playing"]) : true;

        auto existing = result.find(key);
        if (existing == result.end()) {
            result[key] = new_entry(path, pos, last_open, playing);
            continue;
        }
        Json &merged = *existing;
        if (pos > merged["pos"].get<std::int64_t>())
            merged["pos"] = pos;
        if (last_open > merged["last_open"].get<std::int64_t>()) {
            merged["last_open"] = last_open;
            merged["playing"] = playing;
        }
    }
    return result;
}
