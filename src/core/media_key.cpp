#include "core/media_key.h"

#include "core/settings_key_index.h"
#include "core/settings_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <limits>
#include <string_view>
#include <functional>
#include <memory>
#include <unordered_map>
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

#ifdef Q_OS_UNIX
// True for a stored key the byte resolver below takes: absolute and clean
// (see already_absolute_and_clean), not in the root folder itself, and with
// no NUL (which the file system would cut the path at). Keys this program
// wrote are such keys.
bool plain_key(const std::string &key)
{
    const std::size_t n = key.size();
    if (n < 2 || key[0] != '/' || key[n - 1] == '/')
        return false;
    bool inner_slash = false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = key[i];
        if (c == '\0')
            return false;
        if (c != '/')
            continue;
        if (i > 0)
            inner_slash = true;
        if (key[i + 1] == '/')
            return false;
        if (key[i + 1] == '.') {
            const bool dot_end = i + 2 == n || key[i + 2] == '/';
            const bool dotdot_end = i + 2 < n && key[i + 2] == '.' && (i + 3 == n || key[i + 3] == '/');
            if (dot_end || dotdot_end)
                return false;
        }
    }
    return inner_slash;
}

bool is_link_bytes(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// FolderResolver for plain keys, on their UTF-8 bytes: the same answers
// without a conversion to and from QString per key. File names are bytes on
// this system, so comparing bytes is what the disk does.
class ByteFolderResolver {
public:
    // False when the key is its own media key; else true with it in `out`.
    bool resolve(std::string_view key, std::string &out)
    {
        const std::size_t slash = key.rfind('/');
        lookup_.assign(key.data(), slash);
        auto it = folders_.find(lookup_);
        if (it == folders_.end()) {
            Folder f;
            const QString folder = QString::fromUtf8(key.data(), qsizetype(slash));
            const QString resolved = resolve_absolute(folder, &f.exists);
            f.exists = f.exists && QFileInfo(resolved).isDir();
            f.resolved = resolved.toStdString();
            if (f.resolved.empty() || f.resolved.back() != '/')
                f.resolved += '/';
            f.unchanged = f.resolved.size() == slash + 1 && key.compare(0, slash + 1, f.resolved) == 0;
            it = folders_.emplace(lookup_, std::move(f)).first;
        }
        Folder &folder = it->second;
        const std::string_view name = key.substr(slash + 1);
        candidate_.assign(folder.resolved);
        candidate_.append(name);
        bool link = false;
        if (folder.exists) {  // nothing below a missing folder can be a link
            if (++folder.lookups == kListFrom)
                folder.listed = list_links(folder.resolved, folder.links);
            if (folder.listed) {
                name_.assign(name);
                link = folder.links.count(name_) > 0;
            } else {
                link = is_link_bytes(candidate_);
            }
        }
        if (link) {
            const QString canonical = QFileInfo(QString::fromStdString(candidate_)).canonicalFilePath();
            if (!canonical.isEmpty()) {
                out = canonical.toStdString();
                return true;
            }
        }
        if (folder.unchanged)
            return false;
        out = candidate_;
        return true;
    }

private:
    static constexpr int kListFrom = 4;

    struct Folder {
        std::string resolved;  // with a trailing slash
        bool unchanged = false;  // resolved is the folder as written
        bool exists = false;
        int lookups = 0;
        bool listed = false;
        std::unordered_set<std::string> links;
    };

    // The names of the links in a folder (given with its trailing slash);
    // false when it cannot be listed.
    static bool list_links(const std::string &folder, std::unordered_set<std::string> &links)
    {
        DIR *dir = ::opendir(folder.c_str());
        if (!dir)
            return false;
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_type == DT_LNK || (entry->d_type == DT_UNKNOWN && is_link_bytes(folder + entry->d_name)))
                links.insert(entry->d_name);
        }
        ::closedir(dir);
        return true;
    }

    std::unordered_map<std::string, Folder> folders_;
    // Reused buffers: most keys then cost no allocation at all.
    std::string lookup_;
    std::string candidate_;
    std::string name_;
};
#endif

std::string media_key_of(const QString &resolved, const QString &absolute)
{
    return key_from_resolved(resolved, absolute).toStdString();
}

// The keys to resolve, as work for the helper threads of saved paths. The
// loader may stop waiting and leave; a thread then finishes (or stays stuck
// on a dead share) on its own, so the job owns copies of what it works on.
class ResolveJob : public saved_paths::Work {
public:
    // Plain keys are kept as bytes, all in one text; any other key as its
    // absolute, cleaned form made on the loader's thread (in its current
    // folder).
    std::string plain_text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // in plain_text
    std::vector<QString> absolute;  // null for a plain key

    std::vector<std::string> output;  // per key once resolved; empty: the key itself

    std::size_t size() const override { return absolute.size(); }
    std::string_view plain(std::size_t i) const
    {
        return std::string_view(plain_text).substr(spans[i].first, spans[i].second);
    }
    QString folder(std::size_t i) const override
    {
        // Both forms are absolute and clean already.
        if (!absolute[i].isNull()) {
            const qsizetype slash = absolute[i].lastIndexOf(QLatin1Char('/'));
            return slash <= 0 ? absolute[i].left(1) : absolute[i].left(slash);
        }
        const std::string_view key = plain(i);
        const std::size_t slash = key.rfind('/');
        return QString::fromUtf8(key.data(), slash == 0 ? 1 : qsizetype(slash));
    }
    std::function<void(std::size_t)> worker() override
    {
        // Each thread resolves with resolvers of its own, which remember
        // the folders they met.
        auto resolver = std::make_shared<FolderResolver>();
#ifdef Q_OS_UNIX
        auto byte_resolver = std::make_shared<ByteFolderResolver>();
#endif
        return [this, resolver
#ifdef Q_OS_UNIX
                ,
                byte_resolver
#endif
        ](std::size_t i) {
            std::string resolved;
#ifdef Q_OS_UNIX
            if (absolute[i].isNull())
                byte_resolver->resolve(plain(i), resolved);
            else
#endif
                resolved = media_key_of(resolver->resolve(absolute[i]), absolute[i]);
            output[i].swap(resolved);
        };
    }
};

// The media keys of the job's keys (empty for a key that is its own),
// resolved on helper threads; those not resolved in time stay as they are
// (absolute and cleaned). A long history on a healthy disk takes its time;
// only a disk that stops answering (one path taking longer than the
// budget) is given up.
std::vector<std::string> resolve_all(const std::shared_ptr<ResolveJob> &job, int budget_ms)
{
    if (job->size() == 0)
        return {};
    job->output.resize(job->size());
    const std::vector<bool> answered = saved_paths::run(job, budget_ms);
    std::vector<std::string> result(job->size());
    for (std::size_t i = 0; i < job->size(); ++i) {
        if (answered[i])
            result[i].swap(job->output[i]);
        else if (!job->absolute[i].isNull())
            result[i] = media_key_of(job->absolute[i], job->absolute[i]);
        // else: a plain key not reached stays as it is
    }
    return result;
}

Json new_entry(const Json &path, std::int64_t pos, std::int64_t last_open, bool playing)
{
    Json entry = Json::object();
    auto &fields = entry.get_ref<Json::object_t &>();
    fields.reserve(4);
    fields.emplace_back("path", path);
    fields.emplace_back("pos", pos);
    fields.emplace_back("last_open", last_open);
    fields.emplace_back("playing", playing);
    return entry;
}

// A whole number the integer rule keeps as it is.
bool plain_integer(const Json &v)
{
    return v.is_number_integer()
           && (!v.is_number_unsigned()
               || v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
}

// True for an entry already in the current shape: {path (a non-empty
// string), pos, last_open (whole numbers), playing (true or false)}, in this
// order. Its numbers are then made signed, as new_entry makes them, and the
// entry is kept instead of built again.
bool take_as_is(Json &value)
{
    if (!value.is_object() || value.size() != 4)
        return false;
    const auto f = value.get_ref<Json::object_t &>().begin();
    Json &path = f->second;
    Json &pos = (f + 1)->second;
    Json &last_open = (f + 2)->second;
    const Json &playing = (f + 3)->second;
    if (f->first != "path" || !path.is_string() || path.get_ref<const std::string &>().empty())
        return false;
    if ((f + 1)->first != "pos" || !plain_integer(pos) || (f + 2)->first != "last_open" || !plain_integer(last_open))
        return false;
    if ((f + 3)->first != "playing" || !playing.is_boolean())
        return false;
    if (pos.is_number_unsigned())
        pos = std::int64_t(pos.get<std::uint64_t>());
    if (last_open.is_number_unsigned())
        last_open = std::int64_t(last_open.get<std::uint64_t>());
    return true;
}

} // namespace

QString normalize_media_path(const QString &path)
{
    const QString absolute = absolute_clean(path, QDir::current());
    // Where a share already keeps a thread of ours waiting, the disk is not
    // asked: the path is taken as written, as a load takes the saved keys it
    // could not resolve in time.
    if (saved_paths::held_up(absolute))
        return key_from_resolved(absolute, path);
    return key_from_resolved(resolve_absolute(absolute), path);
}

QString lexical_media_key(const QString &path)
{
    return key_from_resolved(absolute_clean(path, QDir::current()), path);
}

Json normalize_positions(const Json &positions)
{
    return normalize_positions(Json(positions), nullptr);
}

Json normalize_positions(const Json &positions, MediaKeyCache &cache)
{
    return normalize_positions(Json(positions), &cache);
}

namespace {

// An entry in the current shape made from what was stored under `key`.
Json entry_from(const Json &value, const std::string &key)
{
    // Only a real, non-empty path names the file; anything else falls
    // back to the key it was stored under.
    const Json *path = nullptr;
    const Json *pos_value = nullptr;
    const Json *last_open_value = nullptr;
    const Json *playing_value = nullptr;
    if (value.is_object()) {
        const auto path_it = value.find("path");
        if (path_it != value.end() && path_it->is_string() && !path_it->get_ref<const std::string &>().empty())
            path = &*path_it;
        const auto p = value.find("pos");
        pos_value = p != value.end() ? &*p : nullptr;
        const auto l = value.find("last_open");
        last_open_value = l != value.end() ? &*l : nullptr;
        const auto g = value.find("playing");
        playing_value = g != value.end() ? &*g : nullptr;
    } else {
        pos_value = &value;
    }
    // A value the integer rule cannot read counts as 0 rather than
    // failing the whole load.
    const std::int64_t pos = pos_value ? py::int_or(*pos_value, 0) : 0;
    const std::int64_t last_open = last_open_value ? py::int_or(*last_open_value, 0) : 0;
    const bool playing = playing_value ? py::truthy(*playing_value) : true;
    return new_entry(path ? *path : Json(key), pos, last_open, playing);
}

} // namespace

Json normalize_positions(Json &&positions, MediaKeyCache *cache)
{
    if (!positions.is_object() || positions.empty())
        return Json::object();
    auto &stored = positions.get_ref<Json::object_t &>();
    const std::size_t count = stored.size();

    // The keys first: those not met before are resolved together, off this
    // thread and within a time budget.
    // Each stored key's media key, in the stored order; an empty one is the
    // stored key itself (the cache's values stay where they are while it grows).
    std::vector<const std::string *> media(count, nullptr);
    std::vector<std::string> made;  // media keys when there is no cache
    {
        const QDir current = QDir::current();
        auto job = std::make_shared<ResolveJob>();
        std::vector<std::size_t> wanted;
        std::vector<std::size_t> in_cache;  // each stored entry's place in the cache
        if (cache)
            in_cache.reserve(count);
        std::size_t i = 0;
        for (auto it = stored.begin(); it != stored.end(); ++it, ++i) {
            const std::string &key = it->first;
            if (cache) {
                const auto [place, fresh] = cache->find_or_add(key);
                in_cache.push_back(place);
                if (!fresh)
                    continue;  // met before
            }
            wanted.push_back(i);
#ifdef Q_OS_UNIX
            if (plain_key(key)) {
                job->spans.emplace_back(job->plain_text.size(), key.size());
                job->plain_text += key;
                job->absolute.emplace_back();
                continue;
            }
#endif
            job->spans.emplace_back(0, 0);
            job->absolute.push_back(absolute_clean(QString::fromStdString(key), current));
        }
        std::vector<std::string> resolved = resolve_all(job, kMediaKeyResolveBudgetMs);
        if (cache) {
            for (std::size_t k = 0; k < wanted.size(); ++k)
                cache->media(in_cache[wanted[k]]).swap(resolved[k]);
            // The cache no longer grows: its places hold still.
            for (std::size_t e = 0; e < count; ++e)
                media[e] = &cache->media(in_cache[e]);
        } else {
            made.swap(resolved);
            for (std::size_t k = 0; k < wanted.size(); ++k)
                media[wanted[k]] = &made[k];
        }
    }
    const auto media_key = [&](std::size_t i) -> const std::string & {
        return media[i]->empty() ? (stored.begin() + std::ptrdiff_t(i))->first : *media[i];
    };

    // Each entry's place in the result, by its media key.
    KeyIndex index(count);
    std::vector<std::size_t> first_of;  // per stored entry: the earlier one it merges into, or kNone
    first_of.reserve(count);
    bool keys_kept = true;
    for (std::size_t i = 0; i < count; ++i) {
        first_of.push_back(index.find_or_add(media_key(i), i, media_key));
        keys_kept = keys_kept && media[i]->empty() && first_of.back() == KeyIndex::kNone;
    }

    if (keys_kept) {
        // Every key is its own media key, once: the entries are brought into
        // shape where they are (most already are).
        for (auto &member : stored)
            if (!take_as_is(member.second))
                member.second = entry_from(member.second, member.first);
        return std::move(positions);
    }

    // Entries already in the current shape are moved over, not built again.
    Json result = Json::object();
    auto &entries = result.get_ref<Json::object_t &>();
    entries.reserve(count);
    std::vector<std::size_t> place(count, 0);  // each first entry's place in the result
    for (std::size_t i = 0; i < count; ++i) {
        auto member = stored.begin() + std::ptrdiff_t(i);
        Json &value = member->second;
        if (first_of[i] == KeyIndex::kNone) {
            place[i] = entries.size();
            if (take_as_is(value))
                entries.emplace_back(media_key(i), std::move(value));
            else
                entries.emplace_back(media_key(i), entry_from(value, member->first));
            continue;
        }
        const Json made_entry = entry_from(value, member->first);
        const std::int64_t pos = made_entry["pos"].get<std::int64_t>();
        const std::int64_t last_open = made_entry["last_open"].get<std::int64_t>();
        Json &merged = (entries.begin() + std::ptrdiff_t(place[first_of[i]]))->second;
        if (pos > merged["pos"].get<std::int64_t>())
            merged["pos"] = pos;
        if (last_open > merged["last_open"].get<std::int64_t>()) {
            merged["last_open"] = last_open;
            merged["playing"] = made_entry["playing"];
        }
    }
    return result;
}
