#include "core/settings.h"

#include "core/entry_removal.h"
#include "core/json_reader.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/regular_file.h"
#include "core/settings_files.h"
#include "core/settings_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QDateTime>
#include <QStringDecoder>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Stands in the parsed map for a number too large for a double.
// In the text it is a JSON string starting with an escaped NUL, which no
// path or setting holds.
constexpr char kOutOfRangeMarkerText[] = "\"\\u0000lumora: number out of range\"";
const std::string &out_of_range_marker()
{
    static const std::string value = std::string(1, '\0') + "lumora: number out of range";
    return value;
}

Settings build_defaults()
{
    Settings d = Settings::object();
    d["theme"] = "system";
    d["language"] = "system";
    d["resume_playback"] = true;
    d["auto_resume_last"] = false;
    d["audio_device_id"] = nullptr;
    d["double_click_toggle"] = true;
    d["middle_click_fullscreen"] = true;
    d["hide_cursor_playback"] = false;
    d["auto_hide_controls"] = false;
    d["auto_hide_playlist"] = false;
    d["click_toggle_controls"] = true;
    d["always_on_top"] = false;
    d["minimize_to_tray"] = true;
    d["remember_window_position"] = true;
    d["show_seek_preview"] = false;
    d["playlist_hover_open"] = false;
    d["playlist_attached_to_window"] = false;
    d["playlist_pinned"] = false;
    d["pause_on_minimize"] = true;
    d["prompt_delete_after_view"] = false;
    d["volume_level"] = 80;
    d["volume_muted"] = false;
    d["instance_remember_choice"] = false;
    d["instance_choice"] = "open";
    d["associate_files"] = false;
    d["monochrome_icon"] = false;
    d["positions"] = Json::object();
    d["playlist"] = Json::array();
    d["playlist_index"] = -1;
    d["playlist_panel_width"] = 430;
    d["time_display_mode"] = 0;
    d["seek_step_seconds"] = 10;
    return d;
}

const Settings &defaults()
{
    static const Settings table = build_defaults();
    return table;
}

// The value of a JSON integer or boolean, saturated to the 64-bit range.
std::int64_t integer_value(const Json &v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                            : std::int64_t(u);
    }
    return v.get<std::int64_t>();
}

void integer_check(Settings &s, const char *key, std::int64_t lo, std::int64_t hi)
{
    Json &v = s[key];
    if (!py::is_integer_like(v)) {
        v = defaults()[key];
        return;
    }
    const std::int64_t n = integer_value(v);
    if (n < lo)
        v = lo;
    else if (n > hi)
        v = hi;
    // within range: unchanged, a boolean stays a boolean
}

void boolean_check(Settings &s, const char *key)
{
    if (!s[key].is_boolean())
        s[key] = defaults()[key];
}

void apply_checks(Settings &s, MediaKeyCache *cache, settings_detail::SavedPaths saved_paths)
{
    const bool check_paths = saved_paths == settings_detail::SavedPaths::Checked;
    integer_check(s, "time_display_mode", 0, 3);
    for (const char *key : {"remember_window_position", "auto_resume_last", "show_seek_preview", "playlist_hover_open",
                            "playlist_attached_to_window", "playlist_pinned", "pause_on_minimize",
                            "prompt_delete_after_view", "click_toggle_controls", "auto_hide_playlist"})
        boolean_check(s, key);
    integer_check(s, "volume_level", 0, 100);
    boolean_check(s, "volume_muted");
    boolean_check(s, "instance_remember_choice");
    {
        const Json &c = s["instance_choice"];
        if (!(c.is_string() && (c == "open" || c == "new")))
            s["instance_choice"] = "open";
    }
    boolean_check(s, "monochrome_icon");
    s.erase("hide_controls_playback");
    s.erase("show_controls_on_hover");

    if (!s["positions"].is_object())
        s["positions"] = Json::object();
    if (check_paths) {
        Json &positions = s["positions"];
        Json normalized = normalize_positions(std::move(positions), cache);
        positions = std::move(normalized);
    }

    // Entries that are gone go; one whose share does not answer in time
    // stays as it is.
    Json playlist = Json::array();
    if (s["playlist"].is_array()) {
        std::vector<const Json *> named;
        QStringList paths;
        for (const Json &item : s["playlist"]) {
            if (!item.is_string())
                continue;
            QString path = py::from_json_string(item);
            if (path.isEmpty())
                continue;
            named.push_back(&item);
            paths << std::move(path);
        }
        const std::vector<std::optional<bool>> found =
            check_paths ? saved_paths::exist(paths) : std::vector<std::optional<bool>>(named.size());
        for (std::size_t i = 0; i < named.size(); ++i)
            if (found[i].value_or(true))
                playlist.push_back(*named[i]);
    }
    s["playlist"] = playlist;

    std::int64_t index = py::is_integer_like(s["playlist_index"]) ? integer_value(s["playlist_index"]) : -1;
    if (playlist.empty())
        index = -1;
    else
        index = std::max<std::int64_t>(0, std::min<std::int64_t>(index, std::int64_t(playlist.size()) - 1));
    s["playlist_index"] = index;

    integer_check(s, "playlist_panel_width", 360, 620);

    const Json &step = s["seek_step_seconds"];
    bool step_ok = false;
    if (step.is_number() && !step.is_boolean()) {
        const double v = step.get<double>();
        step_ok = v == 5 || v == 10 || v == 15 || v == 20;
    }
    if (!step_ok)
        s["seek_step_seconds"] = 10;
}

// Keeps a copy of every damaged settings file we meet, so that the next save,
// which writes the defaults over it, does not destroy the user's positions
// and history without trace. The first copy is "settings.json.bad"; later
// ones carry the time they were made, and only the newest few of those are
// kept. A file already kept (read again at the next start) is not copied twice.
constexpr int kKeptDatedCopies = 4;

// The dated copies beside the settings file, each as it was found when they
// were listed: an old one goes only while its name still holds that very
// entry, so a file another program puts under the name meanwhile stays.
class DatedCopies {
public:
    DatedCopies(const QDir &dir, const QString &first) : dir_(dir)
    {
        names = dir.entryList({first + QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDir::Name);
#ifdef Q_OS_UNIX
        for (const QString &name : std::as_const(names)) {
            struct stat st {};
            if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0)
                found_.insert(name, judged_entry(st));
        }
#endif
    }

    // Removes the oldest ones (the names sort by the time in them) beyond
    // the few kept.
    void remove_oldest()
    {
        names.sort();
        while (names.size() > kKeptDatedCopies) {
            const QString name = names.takeFirst();
#ifdef Q_OS_UNIX
            const auto found = found_.constFind(name);
            if (found != found_.constEnd())
                remove_path_if_same(QFile::encodeName(dir_.filePath(name)), *found);
#else
            QFile::remove(dir_.filePath(name));
#endif
        }
    }

    QStringList names;

private:
    QDir dir_;
#ifdef Q_OS_UNIX
    QHash<QString, JudgedEntry> found_;
#endif
};

// True when a copy of `bytes` exists afterwards (or there was nothing to
// keep); `kept_at` gets the copy's path, empty when there was nothing.
bool keep_damaged_copy(const QString &path, const QByteArray &bytes, QString &kept_at)
{
    kept_at.clear();
    if (bytes.isEmpty())
        return true;
    const QFileInfo info(path);
    const QDir dir = info.dir();
    const QString first = info.fileName() + QStringLiteral(".bad");
    DatedCopies dated(dir, first);
    QStringList kept_copies = dated.names;
    kept_copies << first;
    for (const QString &name : kept_copies) {
        const QString existing = dir.filePath(name);
        if (QFileInfo(existing).size() != bytes.size())
            continue;
        QByteArray old;
        if (read_regular_file(existing, bytes.size(), old) == ReadStatus::Ok && old == bytes) {
            kept_at = existing;
            return true;
        }
    }
    QString target = dir.filePath(first);
    if (path_kind(target) != PathKind::Missing) {
        // Named so that the newest sorts last, also within one second.
        QStringList &names = dated.names;
        names.sort();
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString name;
        for (int n = 1; n < 1000; ++n) {
            name = first + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n).rightJustified(3, QLatin1Char('0'));
            if ((names.isEmpty() || name > names.last()) && path_kind(dir.filePath(name)) == PathKind::Missing)
                break;
        }
        if (!names.isEmpty() && name <= names.last())
            name = names.last() + QStringLiteral("-1");  // the clock went back
        target = dir.filePath(name);
        names.append(name);
    }
    if (settings_detail::simulated_disk_full().damaged_copies)
        return false;
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit())
        return false;
    dated.remove_oldest();
    kept_at = target;
    return true;
}

// Parsing, copying and writing a JSON value recurse once per level, so a
// file nested thousands deep would overflow the stack at every start. The
// settings are a few levels deep; anything far deeper is not ours.
// The same pass finds numbers too large for a double (1e400): the parser
// refuses the whole text for one of them, so each is replaced by a marker
// that spoils only the value it stands for.
bool prepare_text(QByteArray &bytes)
{
    constexpr int kMaxDepth = 256;
    int depth = 0;
    QByteArray fixed;
    const char *const begin = bytes.constData();
    const char *const end = begin + bytes.size();
    const char *copied = begin;
    const char *p = begin;
    while (p != end) {
        const char c = *p;
        if (c == '"') {
            // Past the string: its text may hold anything.
            ++p;
            for (;;) {
                while (p != end && *p != '"' && *p != '\\')
                    ++p;
                if (p == end)
                    break;
                if (*p == '"') {
                    ++p;
                    break;
                }
                p = end - p > 1 ? p + 2 : end;  // an escape: the next character is taken as it is
            }
            continue;
        }
        if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const char *stop = p + 1;
            bool exponent_or_long = false;
            while (stop != end) {
                const char d = *stop;
                if (d == 'e' || d == 'E')
                    exponent_or_long = true;
                else if (!(d == '+' || d == '-' || d == '.' || (d >= '0' && d <= '9')))
                    break;
                ++stop;
            }
            if (exponent_or_long || stop - p > 300) {
                const std::string token(p, std::size_t(stop - p));
                const double value = std::strtod(token.c_str(), nullptr);
                if (!std::isfinite(value)) {
                    fixed.append(copied, p - copied);
                    fixed.append(kOutOfRangeMarkerText);
                    copied = stop;
                }
            }
            p = stop;
            continue;
        }
        ++p;
    }
    if (copied != begin) {
        fixed.append(copied, end - copied);
        bytes = fixed;
    }
    return true;
}

bool holds_marker(const Json &value)
{
    if (value.is_string())
        return value.get_ref<const std::string &>() == out_of_range_marker();
    if (value.is_structured()) {
        for (const Json &item : value)
            if (holds_marker(item))
                return true;
    }
    return false;
}

// A key whose value held a number out of range takes its default (or goes,
// when it has none); in a position entry only the spoiled field goes, and
// the entry's own rules fill it in.
void drop_out_of_range(Settings &s)
{
    std::vector<std::string> doomed;
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (it.key() == "positions" && it->is_object()) {
            for (auto entry = it->begin(); entry != it->end(); ++entry) {
                if (!holds_marker(*entry))
                    continue;
                if (!entry->is_object()) {
                    *entry = 0;
                    continue;
                }
                std::vector<std::string> fields;
                for (auto f = entry->begin(); f != entry->end(); ++f)
                    if (holds_marker(f.value()))
                        fields.push_back(f.key());
                for (const auto &f : fields)
                    entry->erase(f);
            }
        } else if (holds_marker(it.value())) {
            doomed.push_back(it.key());
        }
    }
    for (const auto &key : doomed) {
        if (defaults().contains(key))
            s[key] = defaults()[key];
        else
            s.erase(key);
    }
}

} // namespace

namespace settings_detail {

FileStamp file_stamp(const QString &path)
{
    FileStamp stamp;
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = qint64(st.st_size);
    stamp.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = quint64(st.st_ino);
    stamp.device = quint64(st.st_dev);
#else
    const QFileInfo info(path);
    if (!info.exists())
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.mtime_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return stamp;
}

namespace {

// What a damaged file's state is, once its copy was kept (and said) where
// `keep_copy` asks for one. A damaged file is written over by the next save
// only once its copy exists (a nearly full disk may have no room for it).
FileState damaged_state(const QString &path, const QByteArray &bytes, bool keep_copy)
{
    QString kept_at;
    if (keep_copy && !keep_damaged_copy(path, bytes, kept_at)) {
        report_unusable(path, "is damaged and no copy of it could be kept");
        return FileState::Unkept;
    }
    if (!kept_at.isEmpty())
        report_damaged(path, kept_at);
    return FileState::Damaged;
}

} // namespace

namespace {

std::function<void()> &after_read_hook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void set_after_read_hook(std::function<void()> hook) { after_read_hook() = std::move(hook); }

ReadOutcome read_settings_source(const QString &path, MediaKeyCache *cache, bool keep_copy, SavedPaths saved_paths)
{
    ReadOutcome out;
    out.stamp = file_stamp(path);
    QByteArray bytes;
    ReadSource source;
    const ReadStatus status = read_regular_file(path, kMaxSettingsBytes, bytes, &source);
#ifdef Q_OS_UNIX
    if (status == ReadStatus::Ok) {
        out.held.reset(source.fd);
        out.stamp.exists = true;
        out.stamp.size = source.size;
        out.stamp.mtime_ns = source.mtime_ns;
        out.stamp.inode = source.inode;
        out.stamp.device = source.device;
    }
#endif
    switch (status) {
    case ReadStatus::Missing:
        out.state = FileState::Missing;
        return out;
    case ReadStatus::NotRegular:
        report_unusable(path, "is not a regular file");
        out.state = FileState::Foreign;
        return out;
    case ReadStatus::TooLarge:
        report_unusable(path, "is too large to be a settings file");
        out.state = FileState::Foreign;
        return out;
    case ReadStatus::Error:
        // No copy can be made of what cannot be read: writing over it would
        // lose it for good.
        report_unusable(path, "cannot be read");
        out.state = FileState::Unkept;
        return out;
    case ReadStatus::Ok:
        break;
    }
    if (auto hook = std::exchange(after_read_hook(), nullptr))
        hook();
    const auto damaged = [&] { return damaged_state(path, bytes, keep_copy); };
    out.state = FileState::Damaged;
    try {
        // Text that is not UTF-8 is not ours to guess at.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)decoder.decode(bytes);
        QByteArray text = bytes;
        if (decoder.hasError() || !prepare_text(text)) {
            out.state = damaged();
            return out;
        }
        Settings parsed = parse_json_linear(text);
        if (parsed.is_discarded() || !parsed.is_object()) {
            out.state = damaged();
            return out;
        }
        drop_out_of_range(parsed);
        for (auto it = defaults().begin(); it != defaults().end(); ++it) {
            if (!parsed.contains(it.key()))
                parsed[it.key()] = it.value();
        }
        apply_checks(parsed, cache, saved_paths);
        out.map = std::move(parsed);
        out.state = FileState::Ok;
    } catch (const std::exception &) {
        // Never let a surprise in the file escape: the caller decides.
        out.state = damaged();
    }
    return out;
}

} // namespace settings_detail

Settings default_settings() { return build_defaults(); }

namespace settings_detail {

LoadOutcome load_with_cache(MediaKeyCache *cache, SavedPaths saved_paths)
{
    LoadOutcome result;
    const QString main_path = settings_path();
    const QString legacy_path = legacy_settings_path();
    // A link that leads nowhere is still the settings file: not a reason to
    // fall back to the legacy one.
    if (path_kind(main_path) == PathKind::Missing && path_kind(legacy_path) != PathKind::Missing) {
        ReadOutcome legacy = read_settings_source(legacy_path, cache, false, saved_paths);
        if (legacy.state == FileState::Ok) {
            // The settings move to their own file at once; a failed move still
            // hands back the moved map.
            FileLock lock;
            WrittenVersion written;
            if (lock.held() && write_settings_text(settings_to_text(legacy.map), &written)) {
                result.read.stamp = written.stamp;
#ifdef Q_OS_UNIX
                result.read.held = std::move(written.held);
#endif
            } else {
                result.read.stamp = file_stamp(main_path);
            }
            result.read.map = std::move(legacy.map);
            result.read.state = FileState::Ok;
            result.migrated = true;
            return result;
        }
        // Nothing moves; the next load tries the legacy file again.
        result.read.state = FileState::Missing;
        result.read.map = build_defaults();
        return result;
    }
    result.read = read_settings_source(main_path, cache, true, saved_paths);
    if (result.read.state != FileState::Ok)
        result.read.map = build_defaults();
    return result;
}

} // namespace settings_detail

namespace {

std::optional<Settings> try_load(settings_detail::SavedPaths saved_paths)
{
    settings_detail::LoadOutcome loaded = settings_detail::load_with_cache(nullptr, saved_paths);
    const auto state = loaded.read.state;
    if (state == settings_detail::FileState::Ok || state == settings_detail::FileState::Missing)
        return std::move(loaded.read.map);
    return std::nullopt;
}

} // namespace

std::optional<Settings> try_load_settings()
{
    return try_load(settings_detail::SavedPaths::Checked);
}

Settings load_settings()
{
    std::optional<Settings> loaded = try_load_settings();
    return loaded ? std::move(*loaded) : build_defaults();
}

Settings load_start_settings()
{
    std::optional<Settings> loaded = try_load(settings_detail::SavedPaths::AsStored);
    return loaded ? std::move(*loaded) : build_defaults();
}

std::string settings_to_text(const Settings &settings)
{
    return settings.dump(2, ' ', true);
}

bool save_settings(const Settings &settings)
{
    std::string text;
    try {
        text = settings_to_text(settings);
    } catch (const std::exception &) {
        return false;
    }
    settings_detail::FileLock lock;
    return lock.held() && settings_detail::write_settings_text(text);
}

bool update_settings_file(const std::function<void(Settings &)> &change)
{
    settings_detail::FileLock lock;
    if (!lock.held())
        return false;
    // Only what `change` touches differs: the saved paths are written back
    // as the file holds them, without asking the disk about them.
    settings_detail::ReadOutcome current =
        settings_detail::read_settings_source(settings_path(), nullptr, true, settings_detail::SavedPaths::AsStored);
    if (current.state == settings_detail::FileState::Foreign || current.state == settings_detail::FileState::Unkept)
        return false;
    Settings map = current.state == settings_detail::FileState::Ok ? std::move(current.map) : build_defaults();
    std::string text;
    try {
        change(map);
        text = settings_to_text(map);
    } catch (const std::exception &) {
        return false;
    }
    return settings_detail::write_settings_text(text);
}
