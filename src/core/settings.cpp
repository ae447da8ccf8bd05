#include "core/settings.h"

#include "core/media_key.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <limits>

namespace {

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

void apply_checks(Settings &s)
{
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
    s["positions"] = normalize_positions(s["positions"]);

    Json playlist = Json::array();
    if (s["playlist"].is_array()) {
        for (const Json &item : s["playlist"]) {
            if (!item.is_string())
                continue;
            const QString path = py::from_json_string(item);
            if (!path.isEmpty() && QFileInfo::exists(path))
                playlist.push_back(item);
        }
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

// Keeps a copy of a settings file we could not use, so that the next save,
// which writes the defaults over it, does not destroy the user's positions
// and history without trace. An earlier copy is never overwritten.
void keep_damaged_copy(const QString &path)
{
    const QString backup = path + QStringLiteral(".bad");
    if (QFileInfo(path).size() > 0 && !QFileInfo::exists(backup))
        QFile::copy(path, backup);
}

enum class ReadResult { Ok, Unusable };

// Parsing, copying and writing a JSON value recurse once per level, so a
// file nested thousands deep would overflow the stack at every start. The
// settings are a few levels deep; anything far deeper is not ours.
bool nesting_too_deep(const QByteArray &bytes)
{
    constexpr int kMaxDepth = 256;
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

ReadResult read_object(const QString &path, Settings &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::Unusable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ReadResult::Unusable;
    // Text that is not UTF-8 is not ours to guess at.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    if (decoder.hasError())
        return ReadResult::Unusable;
    if (nesting_too_deep(bytes))
        return ReadResult::Unusable;
    Settings parsed = Settings::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return ReadResult::Unusable;
    out = std::move(parsed);
    return ReadResult::Ok;
}

} // namespace

Settings default_settings() { return build_defaults(); }

std::optional<Settings> try_load_settings()
{
    Settings result = build_defaults();
    const QString main_path = settings_path();
    const QString legacy_path = legacy_settings_path();

    QString source = main_path;
    bool from_legacy = false;
    if (!QFileInfo::exists(main_path) && QFileInfo::exists(legacy_path)) {
        source = legacy_path;
        from_legacy = true;
    }
    if (!QFileInfo::exists(source))
        return result;

    Settings loaded;
    try {
        if (read_object(source, loaded) != ReadResult::Ok) {
            if (!from_legacy)
                keep_damaged_copy(source);
            return std::nullopt;
        }
        for (auto it = result.begin(); it != result.end(); ++it) {
            if (!loaded.contains(it.key()))
                loaded[it.key()] = it.value();
        }
        apply_checks(loaded);
    } catch (const std::exception &) {
        // Never let a surprise in the file escape: the caller decides.
        if (!from_legacy)
            keep_damaged_copy(source);
        return std::nullopt;
    }

    if (from_legacy)
        save_settings(loaded);  // a failed migration still hands back the migrated map
    return loaded;
}

Settings load_settings()
{
    std::optional<Settings> loaded = try_load_settings();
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
#ifdef Q_OS_WIN
    // The file has always been written in text mode there.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    text.swap(crlf);
#endif
    if (!QDir().mkpath(settings_dir()))
        return false;
    // Written beside and renamed over the old file, so an interrupted save
    // leaves the previous settings whole.
    QSaveFile file(settings_path());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
