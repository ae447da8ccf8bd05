#include "core/media_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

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

// True for a path that cleaning would leave as it is: absolute, with no
// ".", "..", doubled or trailing separators. Keys written by this program
// are such paths, and skipping the cleaning of thousands of them counts.
bool already_absolute_and_clean(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    const qsizetype n = path.size();
    if (n < 2 || path.at(0) != QLatin1Char('/') || path.at(n - 1) == QLatin1Char('/'))
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (path.at(i) != QLatin1Char('/'))
            continue;
        if (i + 1 < n && path.at(i + 1) == QLatin1Char('/'))
            return false;
        if (i + 1 < n && path.at(i + 1) == QLatin1Char('.')) {
            const bool dot_end = i + 2 == n || path.at(i + 2) == QLatin1Char('/');
            const bool dotdot_end = i + 2 < n && path.at(i + 2) == QLatin1Char('.')
                                    && (i + 3 == n || path.at(i + 3) == QLatin1Char('/'));
            if (dot_end || dotdot_end)
                return false;
        }
    }
    return true;
#endif
}

QString absolute_clean(const QString &path, const QDir &current)
{
    if (already_absolute_and_clean(path))
        return path;
    return QDir::cleanPath(current.absoluteFilePath(path));
}

// Whether the path itself (not what it points to) is a symbolic link.
bool is_link(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
#else
    return QFileInfo(path).isSymLink();
#endif
}

// Links followed for the part of an absolute, cleaned path that exists; a
// missing tail is appended as written. `whole_exists` tells whether the walk
// found the full path.
QString resolve_absolute(const QString &absolute, bool *whole_exists = nullptr)
{
    if (whole_exists)
        *whole_exists = false;
    const int root_len = root_length(absolute);
    QString head = absolute;
    QStringList tail;
    while (!head.isEmpty()) {
        const QFileInfo info(head);
        if (info.exists() || info.isSymLink()) {
            QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())  // a dangling link: keep it as written
                canonical = head;
            if (tail.isEmpty()) {
                if (whole_exists)
                    *whole_exists = info.exists();
                return canonical;
            }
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

QString key_from_resolved(const QString &resolved, const QString &path)
{
    QString r = resolved;
    if (r.isEmpty())
        r = QDir::cleanPath(QDir::fromNativeSeparators(path));
    return platform_case_rule(QDir::toNativeSeparators(r));
}

// Resolves many absolute paths, each folder once: a file's own name is only
// checked for being a link. Same results as resolve_absolute per path.
class FolderResolver {
public:
    QString resolve(const QString &absolute)
    {
        const int root_len = root_length(absolute);
        const int slash = int(absolute.lastIndexOf(QLatin1Char('/')));
        if (slash < root_len || slash + 1 >= absolute.size())
            return resolve_absolute(absolute);
        const QString folder = slash == 0 ? absolute.left(1) : absolute.left(slash);
        auto it = folders_.find(folder);
        if (it == folders_.end()) {
            Folder f;
            f.resolved = resolve_absolute(folder, &f.exists);
            f.exists = f.exists && QFileInfo(f.resolved).isDir();
            it = folders_.emplace(folder, f).first;
        }
        const QString name = absolute.mid(slash + 1);
        const QString &base = it->second.resolved;
        // The folder is clean and the name has no separator: no cleaning needed.
        const QString candidate = base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
        Folder &folder_info = it->second;
        if (!folder_info.exists)
            return candidate;  // nothing below a missing folder can be a link
        // A folder many remembered files share is listed once instead of
        // asking the disk about each file (one round trip on a share).
        if (++folder_info.lookups == kListFrom)
            folder_info.listed = list_links(base, folder_info.links);
        const bool link = folder_info.listed ? folder_info.links.count(name) > 0 : is_link(candidate);
        if (link) {
            const QString canonical = QFileInfo(candidate).canonicalFilePath();
            return canonical.isEmpty() ? candidate : canonical;
        }
        return candidate;
    }

private:
    static constexpr int kListFrom = 4;

    struct Folder {
        QString resolved;
        bool exists = false;
        int lookups = 0;
        bool listed = false;
        std::unordered_set<QString> links;  // names in it that are links (once listed)
    };

    // The names of the links in a folder; false when it cannot be listed.
    static bool list_links(const QString &folder, std::unordered_set<QString> &links)
    {
#ifdef Q_OS_UNIX
        DIR *dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            return false;
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        while (const dirent *entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (entry->d_type == DT_LNK || (entry->d_type == DT_UNKNOWN && is_link(prefix + name)))
                links.insert(name);
        }
        ::closedir(dir);
        return true;
#else
        Q_UNUSED(folder);
        Q_UNUSED(links);
        return false;
#endif
    }

    std::unordered_map<QString, Folder> folders_;
};

// Work shared with the helper thread. The loader may stop waiting and leave;
// the thread then finishes (or stays stuck on a dead share) on its own.
struct ResolveJob {
    std::vector<QString> input;
    std::vector<QString> output;
    std::mutex mutex;
    std::condition_variable done_signal;
    std::size_t done = 0;
    std::atomic<bool> abandoned{false};
};

// The keys of `absolutes`, resolved on a helper thread within `budget_ms`;
// those not resolved in time stay as they are (absolute and cleaned).
std::vector<QString> resolve_all(std::vector<QString> absolutes, int budget_ms)
{
    if (absolutes.empty())
        return {};
    auto job = std::make_shared<ResolveJob>();
    job->input = std::move(absolutes);
    job->output.resize(job->input.size());
    std::thread worker([job] {
        FolderResolver resolver;
        auto last_notice = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < job->input.size(); ++i) {
            if (job->abandoned.load())
                return;
            QString resolved = resolver.resolve(job->input[i]);
            std::lock_guard<std::mutex> lock(job->mutex);
            job->output[i] = std::move(resolved);
            job->done = i + 1;
            // Wakes the loader now and then to show progress, and at the end.
            const auto now = std::chrono::steady_clock::now();
            if (job->done == job->input.size() || now - last_notice > std::chrono::milliseconds(50)) {
                last_notice = now;
                job->done_signal.notify_all();
            }
        }
    });
    worker.detach();

    std::vector<QString> result;
    std::unique_lock<std::mutex> lock(job->mutex);
    // A long history on a healthy disk takes its time; only a disk that
    // stops answering (one path taking longer than the budget) is given up.
    for (;;) {
        const std::size_t before = job->done;
        if (job->done_signal.wait_for(lock, std::chrono::milliseconds(budget_ms),
                                      [&job, before] { return job->done == job->input.size() || job->done != before; })) {
            if (job->done == job->input.size())
                break;
            continue;
        }
        break;  // no progress within the budget: the disk does not answer
    }
    job->abandoned = true;
    result.reserve(job->input.size());
    for (std::size_t i = 0; i < job->input.size(); ++i)
        result.push_back(i < job->done ? job->output[i] : job->input[i]);
    return result;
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
    return key_from_resolved(resolve_absolute(absolute_clean(path, QDir::current())), path);
}

Json normalize_positions(const Json &positions)
{
    MediaKeyCache cache;
    return normalize_positions(positions, cache);
}

Json normalize_positions(const Json &positions, MediaKeyCache &cache)
{
    Json result = Json::object();
    if (!positions.is_object() || positions.empty())
        return result;

    // The keys first: those not met before are resolved together, off this
    // thread and within a time budget.
    // Each stored key's media key, in the stored order (the cache's values
    // stay where they are while it grows).
    std::vector<const std::string *> keys;
    keys.reserve(positions.size());
    {
        const QDir current = QDir::current();
        std::vector<std::string *> wanted;
        std::vector<QString> absolutes;
        for (auto it = positions.begin(); it != positions.end(); ++it) {
            const auto [slot, fresh] = cache.try_emplace(it.key());
            keys.push_back(&slot->second);
            if (!fresh)
                continue;  // met before, or reserved just now for a repeat
            wanted.push_back(&slot->second);
            absolutes.push_back(absolute_clean(QString::fromStdString(it.key()), current));
        }
        const std::vector<QString> resolved = resolve_all(absolutes, kMediaKeyResolveBudgetMs);
        for (std::size_t i = 0; i < wanted.size(); ++i)
            *wanted[i] = key_from_resolved(resolved[i], absolutes[i]).toStdString();
    }

    // The merge looks keys up in an index, and appends to the ordered map's
    // own list: its operator[] would walk every earlier entry for each one.
    auto &entries = result.get_ref<Json::object_t &>();
    entries.reserve(positions.size());
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(positions.size());
    std::size_t ordinal = 0;
    for (auto it = positions.begin(); it != positions.end(); ++it) {
        const std::string &key = *keys[ordinal++];
        const Json &value = it.value();

        // Only a real, non-empty path names the file; anything else falls
        // back to the key it was stored under.
        Json path = Json(it.key());
        const Json *pos_value = nullptr;
        const Json *last_open_value = nullptr;
        const Json *playing_value = nullptr;
        const Json bare_pos = value.is_object() ? Json() : value;
        if (value.is_object()) {
            const auto path_it = value.find("path");
            if (path_it != value.end() && path_it->is_string() && !path_it->get_ref<const std::string &>().empty())
                path = *path_it;
            const auto p = value.find("pos");
            pos_value = p != value.end() ? &*p : nullptr;
            const auto l = value.find("last_open");
            last_open_value = l != value.end() ? &*l : nullptr;
            const auto g = value.find("playing");
            playing_value = g != value.end() ? &*g : nullptr;
        } else {
            pos_value = &bare_pos;
        }

        // A value the integer rule cannot read counts as 0 rather than
        // failing the whole load.
        const std::int64_t pos = pos_value ? py::int_or(*pos_value, 0) : 0;
        const std::int64_t last_open = last_open_value ? py::int_or(*last_open_value, 0) : 0;
        const bool playing = playing_value ? py::truthy(*playing_value) : true;

        const auto found = index.find(key);
        if (found == index.end()) {
            index.emplace(key, entries.size());
            entries.emplace_back(key, new_entry(path, pos, last_open, playing));
            continue;
        }
        Json &merged = (entries.begin() + std::ptrdiff_t(found->second))->second;
        if (pos > merged["pos"].get<std::int64_t>())
            merged["pos"] = pos;
        if (last_open > merged["last_open"].get<std::int64_t>()) {
            merged["last_open"] = last_open;
            merged["playing"] = playing;
        }
    }
    return result;
}
