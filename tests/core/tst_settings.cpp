/*
 * Writes settings files into a temporary folder, runs the real load, save, path and JSON code on
 * them, and compares both the values returned and the bytes left on disk. The cases reach the
 * files through settings_path() and legacy_settings_path(), which follow LOCALAPPDATA; init() sets
 * that variable anew, so a case may change it without restoring it. Loads are checked for what
 * they must leave alone as much as for what they return. Two helpers make comparisons stricter:
 * one spells out the kind of each number, the other captures what a load prints.
 */
#include "common/test_env.h"
#include "core/json_reader.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_store.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <functional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Every case gets its own empty application-data folder.
class SettingsTest : public QObject {
    Q_OBJECT
private:
    // Replacing the pointer deletes the folder of the run before, so nothing a case writes below
    // it reaches the next one.
    std::unique_ptr<QTemporaryDir> appdata_;
    // Makes the missing parent folders first and replaces the content of an existing file. The
    // bytes reach the disk when `f` closes at the end. A failed QVERIFY here leaves this helper
    // alone: the test is marked as failed, but its caller goes on.
    void write_file(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that can't be opened reads as empty, just like a file of no bytes. Where the
    // difference matters, the cases ask QFileInfo::exists as well.
    QByteArray read_file(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static Json J(const char *text) { return Json::parse(text); }

private slots:
    // Qt Test calls this before each test function, and again before each data row, so rows don't
    // see each other's files.
    void init()
    {
        appdata_ = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", appdata_->path().toUtf8());
    }

    void paths_follow_the_environment();
    void no_file_gives_defaults_and_writes_nothing();
    // Qt Test pairs the functions by name: the one ending in _data fills a table, then the other
    // runs once per row and fetches the columns by the names given there.
    void unusable_files_give_defaults_data();
    void unusable_files_give_defaults();
    void damaged_file_is_said_safely_data();
    void damaged_file_is_said_safely();
    void empty_object_is_completed_but_not_written();
    void legacy_file_is_migrated_once();
    void invalid_legacy_file_is_left_alone();
    void checks_data();
    void checks();
    void playlist_is_filtered_and_index_clamped();
    void unknown_keys_and_order_survive_a_round_trip();
    void file_format_is_exact();
    void save_reports_failure();
    void media_key_resolves_paths();
    void positions_are_normalised();
    void reader_agrees_with_the_library_data();
    void reader_agrees_with_the_library();
    void stored_keys_resolve_as_single_paths();
};

namespace {

// A value written out with the kind of each number (a signed and an
// unsigned 5 compare equal, and print alike, but are not the same value).
std::string with_kinds(const Json &v)
{
    // Builds the text by recursion, with a comma after each item, so {"a": 5} parsed from text
    // gives {"a":u5,} and -7 gives i-7. Members come out in the order the object holds them, so
    // two objects that differ in key order alone give different texts.
    switch (v.type()) {
    case Json::value_t::object: {
        std::string out = "{";
        for (auto it = v.begin(); it != v.end(); ++it)
            out += Json(it.key()).dump(-1, ' ', true) + ":" + with_kinds(it.value()) + ",";
        return out + "}";
    }
    case Json::value_t::array: {
        std::string out = "[";
        for (const Json &item : v)
            out += with_kinds(item) + ",";
        return out + "]";
    }
    case Json::value_t::number_integer:
        return "i" + v.dump();
    case Json::value_t::number_unsigned:
        return "u" + v.dump();
    case Json::value_t::number_float:
        return "f" + v.dump();
    // A parse with exceptions turned off returns a discarded value for text it rejects. Giving it
    // a text of its own lets two refusals compare as equal.
    case Json::value_t::discarded:
        return "refused";
    default:
        // Strings, booleans and null need no mark, as their JSON text shows their type. The last
        // argument escapes everything outside ASCII.
        return v.dump(-1, ' ', true);
    }
}

// What `run` writes to the error output.
QByteArray error_output_of(const std::function<void()> &run)
{
#ifdef Q_OS_UNIX
    QTemporaryFile file;
    // This text equals neither a damaged_line() nor an empty output, so a case that can't capture
    // fails rather than passing unnoticed.
    if (!file.open())
        return "no file for the error output";
    // Text still buffered from before must go to the old destination; left until after the switch,
    // it would turn up in the capture.
    std::fflush(stderr);
    // Keeps a second descriptor for the real error output, since dup2 is about to close the
    // standard one. It is needed to switch back afterwards.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    // The switch is made on the descriptor, so it catches writes through stderr and direct ones
    // alike. A failed check inside `run` returns from the lambda alone, and the restoring below
    // still takes place.
    run();
    // Flushed while the descriptor still leads to the file; after the switch back, buffered text
    // would go to the real output and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file, which therefore stands at the end
    // of what was written. Without going back to the start, the read would return nothing.
    file.seek(0);
    return file.readAll();
#else
    // `run` still has to be called here, because its own checks count. The empty result says
    // nothing about what was printed, so callers compare it on Unix alone.
    run();
    return QByteArray();
#endif
}

// The line a damaged settings file is said in, for the file at `path` and
// its copy at `copy`, both as printed.
QByteArray damaged_line(const QString &path, const QString &copy)
{
    // The loader's message is compared byte for byte, so a change of its wording has to be made
    // here too. The names are not cleaned here: a caller with odd characters in a path must pass
    // them already replaced.
    return "lumora: the settings file " + QDir::toNativeSeparators(path).toLocal8Bit()
           + " is damaged; the defaults are used, and a copy of it was kept as "
           + QDir::toNativeSeparators(copy).toLocal8Bit() + "\n";
}

} // namespace

void SettingsTest::paths_follow_the_environment()
{
    const QString base = appdata_->path();
    QCOMPARE(settings_path(), base + "/Tarnwick/Lumora/settings.json");
    QCOMPARE(legacy_settings_path(), base + "/Tarnwick/settings.json");
    QCOMPARE(settings_dir(), base + "/Tarnwick/Lumora");

    // A relative value is used as it stands and is not made absolute.
    qputenv("LOCALAPPDATA", "relative/place");
    QCOMPARE(settings_path(), QString("relative/place/Tarnwick/Lumora/settings.json"));

    // A variable that is set but empty counts as not set: the path must be absolute, where joining
    // to an empty base would give "/Tarnwick/..." at the root or a relative path.
    qputenv("LOCALAPPDATA", "");
    QVERIFY(settings_path().endsWith("/Tarnwick/Lumora/settings.json"));
    QVERIFY(QDir::isAbsolutePath(settings_path()));
    qunsetenv("LOCALAPPDATA");
    QVERIFY(QDir::isAbsolutePath(settings_path()));
    // The fallback depends on the platform and environment, so either a place below the home
    // folder or one with "share" in its path is accepted.
    QVERIFY(settings_path().startsWith(QDir::homePath()) || settings_path().contains("share"));

    QCOMPARE(assets_dir(), project_root() + "/assets");
    QVERIFY(QDir::isAbsolutePath(project_root()));
}

void SettingsTest::no_file_gives_defaults_and_writes_nothing()
{
    const Settings s = load_settings();
    QCOMPARE(s, default_settings());
    // A missing file is a normal first start and gives a value. An unusable file gives an empty
    // optional instead, as unusable_files_give_defaults() checks.
    QCOMPARE(try_load_settings(), std::optional<Settings>(default_settings()));
    // Adding or removing a default changes this number, and with it the 34 in
    // unknown_keys_and_order_survive_a_round_trip(). The first and last keys below pin the order
    // of the table.
    QCOMPARE(int(s.size()), 32);
    QCOMPARE(QString::fromStdString(s.begin().key()), QString("theme"));
    QCOMPARE(QString::fromStdString((--s.end()).key()), QString("seek_step_seconds"));
    // Loading must not even create the folders, which saving would need.
    QVERIFY(!QFileInfo::exists(settings_dir()));
    QVERIFY(!QFileInfo::exists(appdata_->path() + "/Tarnwick"));
}

void SettingsTest::unusable_files_give_defaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("keeps_copy");
    // An empty file holds nothing worth keeping, so it is unusable yet leaves no copy and prints
    // no line.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("syntax error") << QByteArray(R"({"volume_level": 10,)") << true;
    QTest::newRow("top level list") << QByteArray("[1, 2]") << true;
    QTest::newRow("top level string") << QByteArray("\"x\"") << true;
    QTest::newRow("not utf-8") << QByteArray("{\"theme\": \"\xff\xfe\"}") << true;
    QTest::newRow("garbage") << QByteArray("\x01\x02 not json at all") << true;
    // The length is given because a QByteArray made from a plain C string would end at the NUL.
    // The 18 bytes run up to and including the closing brace.
    QTest::newRow("a NUL") << QByteArray("{\"theme\": \"da\0rk\"}", 18) << true;
    QTest::newRow("bad escape") << QByteArray(R"({"theme": "\q"})") << true;
    // Thousands of levels would overflow the stack while parsing and copying.
    QTest::newRow("absurdly deep") << "{\"theme\": " + QByteArray(20000, '[') + QByteArray(20000, ']') + "}" << true;
}

void SettingsTest::unusable_files_give_defaults()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, keeps_copy);
    write_file(settings_path(), content);
    // Said once, in one line, however often the file is read.
    const QByteArray said = error_output_of([this] {
        // Both loads run inside one capture, and the output is then compared with a single line,
        // so the second load has to stay silent.
        QVERIFY(!try_load_settings().has_value());  // callers can keep what they hold
        QCOMPARE(load_settings(), default_settings());
    });
    // The damaged file is copied, not moved: it keeps its place and its bytes.
    QCOMPARE(read_file(settings_path()), content);
    QCOMPARE(QFileInfo::exists(settings_path() + ".bad"), keeps_copy);
#ifdef Q_OS_UNIX
    QCOMPARE(said, keeps_copy ? damaged_line(settings_path(), settings_path() + ".bad") : QByteArray());
#endif
    if (keeps_copy) {
        QCOMPARE(read_file(settings_path() + ".bad"), content);
        // A later damaged file does not replace the first copy; the line
        // names the copy it has of its own.
        write_file(settings_path(), "{broken");
        const QByteArray later = error_output_of([] { QCOMPARE(load_settings(), default_settings()); });
        QCOMPARE(read_file(settings_path() + ".bad"), content);
        // The pattern needs something after "bad.", so the first copy, which ends in ".bad", is
        // not counted among these.
        const QStringList copies = QDir(settings_dir()).entryList({"settings.json.bad.*"}, QDir::Files);
        // Checked before copies.first() is used, which needs a list that isn't empty.
        QCOMPARE(copies.size(), 1);
#ifdef Q_OS_UNIX
        QCOMPARE(later, damaged_line(settings_path(), QDir(settings_dir()).filePath(copies.first())));
#endif
    }
}

// The line names the file and its copy by the rule for every printed name:
// nothing in a folder's name acts on the terminal or breaks the line.
void SettingsTest::damaged_file_is_said_safely_data()
{
    QTest::addColumn<QString>("odd");  // in the name of a folder on the settings' path
    QTest::addColumn<QString>("shown");
    const QString r(QChar::ReplacementCharacter);
    // Escape and bell are each replaced by one U+FFFD, and the printable "]0;T" between them
    // stays. arg() fills both %1 marks with the same character.
    QTest::newRow("escape and bell") << QStringLiteral("\x1b]0;T\x07") << QStringLiteral("%1]0;T%1").arg(r);
    QTest::newRow("line feed") << QStringLiteral("\n") << r;
    // Not a control character of the ASCII range, but it would turn round the order in which a
    // terminal shows the rest of the line.
    QTest::newRow("right-to-left override") << QString::fromUtf16(u"\u202e") << r;
}

void SettingsTest::damaged_file_is_said_safely()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, odd);
    QFETCH(QString, shown);
    // The letters on both sides keep the odd text in the middle of the folder's name, where it
    // can't be lost as a leading or trailing character.
    const QString base = appdata_->path() + "/a" + odd + "b";
    QVERIFY(QDir().mkpath(base));
    qputenv("LOCALAPPDATA", QFile::encodeName(base));
    write_file(settings_path(), "{\"volume_level\": 10,");
    const QByteArray said = error_output_of([] { QCOMPARE(load_settings(), default_settings()); });
    QVERIFY(QFileInfo::exists(settings_path() + ".bad"));
    QString path = settings_path();
    // The real path is needed for the file checks above; from here on `path` is the printed form,
    // used for the expected line.
    path.replace(odd, shown);
    QCOMPARE(said, damaged_line(path, path + ".bad"));
    // The one line feed is the line's own end. In the "line feed" row a second one would mean that
    // the folder's name had broken the line.
    QCOMPARE(said.count('\n'), 1);
    QVERIFY(!said.contains('\x1b') && !said.contains('\x07'));
#else
    QSKIP("the error output is caught on Unix only");
#endif
}

void SettingsTest::empty_object_is_completed_but_not_written()
{
    // Brackets inside strings are text, not nesting.
    write_file(settings_path(), "{\"theme\": \"" + QByteArray(1000, '[') + "\\\"\"}");
    // The string ends in an escaped quote. Taking that quote for the end of the string would upset
    // the count of brackets, and the 1000 brackets themselves must not count as depth.
    QCOMPARE(load_settings()["theme"], Json(std::string(1000, '[') + "\""));

    write_file(settings_path(), "{}");
    QCOMPARE(load_settings(), default_settings());
    QCOMPARE(read_file(settings_path()), QByteArray("{}"));
}

void SettingsTest::legacy_file_is_migrated_once()
{
    const QByteArray legacy = R"({"volume_level": 150, "theme": "dark"})";
    write_file(legacy_settings_path(), legacy);
    const Settings s = load_settings();
    // The old file's values go through the same checks as any other load, so 150 is brought down
    // to 100 before the new file is written.
    QCOMPARE(s["volume_level"], Json(100));
    QCOMPARE(s["theme"], Json("dark"));
    QVERIFY(QFileInfo::exists(settings_path()));
    // The new file holds the full set of settings as loaded, not just the two keys of the old one.
    QCOMPARE(Json::parse(read_file(settings_path()).toStdString()), s);
    QCOMPARE(read_file(legacy_settings_path()), legacy);

    // From now on only the new file is read.
    write_file(legacy_settings_path(), R"({"theme": "light"})");
    QCOMPARE(load_settings()["theme"], Json("dark"));
}

void SettingsTest::invalid_legacy_file_is_left_alone()
{
    write_file(legacy_settings_path(), "{nope");
    QCOMPARE(load_settings(), default_settings());
    QVERIFY(!QFileInfo::exists(settings_path()));
    // Unlike a damaged file in the new place, a damaged old one gets no copy beside it.
    QVERIFY(!QFileInfo::exists(legacy_settings_path() + ".bad"));
    QCOMPARE(read_file(legacy_settings_path()), QByteArray("{nope"));
}

void SettingsTest::checks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("loaded");
    // Both values are JSON text: the first is pasted into the file, the second is what the loaded
    // value must print as.
    auto row = [](const char *name, const char *key, const char *stored, const char *loaded) {
        QTest::newRow(name) << QString(key) << QByteArray(stored) << QByteArray(loaded);
    };
    row("volume above", "volume_level", "150", "100");
    row("volume below", "volume_level", "-5", "0");
    // A real is not rounded to a whole volume: like a string, it gives way to the default. A whole
    // number out of range is moved to the nearer limit instead.
    row("volume real", "volume_level", "50.0", "80");
    row("volume string", "volume_level", "\"50\"", "80");
    // A boolean volume is left as it is, while the width and the step below replace a boolean with
    // their default.
    row("volume bool stays", "volume_level", "true", "true");
    // This is the largest unsigned 64-bit number. Read as signed it would be -1 and end up as 0,
    // so the comparison with the upper limit has to respect the number's kind.
    row("volume huge", "volume_level", "18446744073709551615", "100");
    row("width bool", "playlist_panel_width", "true", "360");
    row("width low", "playlist_panel_width", "100", "360");
    row("width high", "playlist_panel_width", "1000", "620");
    row("time mode high", "time_display_mode", "7", "3");
    row("time mode null", "time_display_mode", "null", "0");
    // The step is matched against a set of choices, not a range: 7 becomes 10, though 15 stays. In
    // the next rows 10.0 equals a choice and stays a real.
    row("step 7", "seek_step_seconds", "7", "10");
    row("step 15", "seek_step_seconds", "15", "15");
    row("step 10.0", "seek_step_seconds", "10.0", "10.0");
    row("step true", "seek_step_seconds", "true", "10");
    row("step string", "seek_step_seconds", "\"5\"", "10");
    row("choice caps", "instance_choice", "\"OPEN\"", "\"open\"");
    row("choice new", "instance_choice", "\"new\"", "\"new\"");
    row("choice number", "instance_choice", "1", "\"open\"");
    row("boolean check 1", "pause_on_minimize", "1", "true");
    row("boolean check 0", "auto_resume_last", "0", "false");
    row("boolean check false", "pause_on_minimize", "false", "false");
    row("unchecked theme", "theme", "5", "5");
    row("unchecked resume", "resume_playback", "0", "0");
    row("positions not a map", "positions", "[1]", "{}");
    row("playlist not a list", "playlist", "\"a\"", "[]");
    // With no entries there is no valid index, and -1 stands for that.
    row("index of empty playlist", "playlist_index", "4", "-1");
}

void SettingsTest::checks()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, loaded);
    write_file(settings_path(), "{\"" + key.toUtf8() + "\": " + stored + "}");
    const Settings s = load_settings();
    // Reading a missing key through a const object is undefined in the library, so each row needs
    // a key that is still present after the load.
    const Json got = s[key.toStdString()];
    QCOMPARE(QString::fromStdString(got.dump()), QString::fromUtf8(loaded));
    // 10 and 10.0 are different values here; signed and unsigned are not.
    const Json want = Json::parse(loaded.toStdString());
    QCOMPARE(got.is_number_float(), want.is_number_float());
    QCOMPARE(got.is_boolean(), want.is_boolean());
}

void SettingsTest::playlist_is_filtered_and_index_clamped()
{
    QTemporaryDir media;
    const QString a = media.filePath("a.mp4"), b = media.filePath("b.mp4");
    write_file(b, "x");
    write_file(media.filePath("c.mkv"), "x");
    // Of the four entries just `b` survives: `a` was not created, 5 is not a string and the last
    // is empty.
    const QByteArray list = "[\"" + a.toUtf8() + "\", \"" + b.toUtf8() + "\", 5, \"\"]";

    write_file(settings_path(), "{\"playlist\": " + list + ", \"playlist_index\": 1}");
    Settings s = load_settings();
    QCOMPARE(s["playlist"], Json::array({b.toStdString()}));
    // The stored 1 lies past the end of a list cut down to one entry, so it becomes 0.
    QCOMPARE(s["playlist_index"], Json(0));

    write_file(settings_path(), "{\"playlist\": [\"" + b.toUtf8() + "\", \"" + media.filePath("c.mkv").toUtf8()
                                    + "\"], \"playlist_index\": -1}");
    // With entries in the list, -1 is out of range and moves up to 0; below, 9 moves down to 1,
    // the last of two.
    QCOMPARE(load_settings()["playlist_index"], Json(0));
    write_file(settings_path(), "{\"playlist\": [\"" + b.toUtf8() + "\", \"" + media.filePath("c.mkv").toUtf8()
                                    + "\"], \"playlist_index\": 9}");
    QCOMPARE(load_settings()["playlist_index"], Json(1));
    write_file(settings_path(), "{\"playlist\": [\"" + b.toUtf8() + "\"], \"playlist_index\": \"1\"}");
    QCOMPARE(load_settings()["playlist_index"], Json(0));
    // A folder is a path that exists too.
    write_file(settings_path(), "{\"playlist\": [\"" + media.path().toUtf8() + "\"]}");
    QCOMPARE(load_settings()["playlist"].size(), size_t(1));
}

void SettingsTest::unknown_keys_and_order_survive_a_round_trip()
{
    write_file(settings_path(),
               R"({"zeta": 1, "volume_level": 20, "window_geometry": "AdnQywAD", "hide_controls_playback": true, "show_controls_on_hover": false})");
    Settings s = load_settings();
    // These two keys are dropped on loading, while other unknown keys, such as "zeta", are kept.
    QVERIFY(!s.contains("hide_controls_playback"));
    QVERIFY(!s.contains("show_controls_on_hover"));
    QCOMPARE(s["window_geometry"], Json("AdnQywAD"));
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it)
        keys.push_back(it.key());
    QCOMPARE(keys[0], std::string("zeta"));
    QCOMPARE(keys[1], std::string("volume_level"));
    QCOMPARE(keys[2], std::string("window_geometry"));
    QCOMPARE(keys[3], std::string("theme"));  // the missing defaults follow in table order
    // The 32 defaults plus "zeta" and "window_geometry"; "volume_level" is one of the defaults and
    // is not counted twice.
    QCOMPARE(int(keys.size()), 34);

    QVERIFY(save_settings(s));
    const Settings again = load_settings();
    QCOMPARE(again, s);
    QCOMPARE(QString::fromStdString(again.begin().key()), QString("zeta"));
}

void SettingsTest::file_format_is_exact()
{
    // Starting from an empty object also shows that saving writes what it is given and adds no
    // defaults.
    Settings s = Settings::object();
    s["name"] = "Привет 😀 \"q\" \\ /\n\t";
    s["real"] = 10.0;
    s["int"] = 3;
    s["empty_map"] = Json::object();
    s["empty_list"] = Json::array();
    s["list"] = Json::array({1, nullptr, false});
    // The library reads a braced list of pairs that start with a string as an object, so this is
    // {"a": true} and not a nested list.
    s["map"] = {{"a", true}};
    QVERIFY(save_settings(s));
    const QByteArray expected =
        "{\n"
        "  \"name\": \"\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442 \\ud83d\\ude00 \\\"q\\\" \\\\ /\\n\\t\",\n"
        "  \"real\": 10.0,\n"
        "  \"int\": 3,\n"
        "  \"empty_map\": {},\n"
        "  \"empty_list\": [],\n"
        "  \"list\": [\n"
        "    1,\n"
        "    null,\n"
        "    false\n"
        "  ],\n"
        "  \"map\": {\n"
        "    \"a\": true\n"
        "  }\n"
        "}";
    QCOMPARE(read_file(settings_path()), expected);
    // The escapes read back as the same text.
    QCOMPARE(Json::parse(read_file(settings_path()).toStdString())["name"], s["name"]);
}

void SettingsTest::save_reports_failure()
{
    // The application-data "folder" is a file: nothing can be created below it.
    write_file(appdata_->filePath("blocker"), "x");
    // A file in the place of a folder stops even a user whom permission bits would not, so the
    // failure doesn't depend on who runs the test.
    qputenv("LOCALAPPDATA", appdata_->filePath("blocker").toUtf8());
    QVERIFY(!save_settings(default_settings()));
    QCOMPARE(load_settings(), default_settings());
}

void SettingsTest::media_key_resolves_paths()
{
    QTemporaryDir dir;
    // The temporary folder may itself lie behind a link. The expected paths are built on the
    // resolved form, or they would differ from the results on such a system.
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    QDir(real).mkpath("films");
    write_file(real + "/films/A.MP4", "x");
    QVERIFY(QFile::link(real + "/films", real + "/link"));

    QCOMPARE(normalize_media_path(real + "/films/../films/A.MP4"), real + "/films/A.MP4");
    QCOMPARE(normalize_media_path(real + "/link/A.MP4"), real + "/films/A.MP4");
    // Case and slashes are the file system's business here.
    QVERIFY(normalize_media_path(real + "/films/a.mp4") != normalize_media_path(real + "/films/A.MP4"));
    // A missing tail follows the resolved part unchanged.
    QCOMPARE(normalize_media_path(real + "/link/missing/../x.mkv"), real + "/films/x.mkv");
    QCOMPARE(normalize_media_path(real + "/nowhere/y.mkv"), real + "/nowhere/y.mkv");

    const QString old = QDir::currentPath();
    QDir::setCurrent(real + "/films");
    QCOMPARE(normalize_media_path("A.MP4"), real + "/films/A.MP4");
    // An empty path resolves to the current folder, as a relative path with nothing after it.
    QCOMPARE(normalize_media_path(""), real + "/films");
    // The current folder belongs to the whole process, and this one is about to be deleted with
    // `dir`.
    QDir::setCurrent(old);
}

void SettingsTest::positions_are_normalised()
{
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    const std::string a = (real + "/a.mp4").toStdString();
    // Another spelling of the same file: "x/.." cancels out, so this key and `a` must end up as
    // one entry.
    const std::string a_other = (real + "/x/../a.mp4").toStdString();

    Json stored = Json::object();
    stored[a] = 1500;  // an earlier version stored a bare position
    stored[a_other] = {{"path", "second"}, {"pos", 900}, {"last_open", 50}, {"playing", false}, {"extra", 1}};
    stored["/b.mkv"] = {{"path", ""}, {"pos", 12.9}, {"last_open", "300"}, {"playing", nullptr}};
    stored["/c.mkv"] = {{"path", 5}, {"pos", "abc"}, {"last_open", Json::array({1})}};
    const Json before = stored;

    const Json out = normalize_positions(stored);
    QCOMPARE(stored, before);
    QCOMPARE(int(out.size()), 3);
    // Two entries merged: the position 1500 comes from the first, while last_open 50 and playing
    // false come from the second, which was opened later. The path is rewritten to the key, and
    // "extra" is dropped.
    QCOMPARE(out[a], Json({{"path", a}, {"pos", 1500}, {"last_open", 50}, {"playing", false}}));
    // Values are converted where they can be: 12.9 is cut to 12, the text "300" becomes 300, null
    // counts as false, and an empty path is filled from the key.
    QCOMPARE(out["/b.mkv"], Json({{"path", "/b.mkv"}, {"pos", 12}, {"last_open", 300}, {"playing", false}}));
    // What can't be converted becomes 0, and a missing "playing" counts as true, unlike the null
    // above.
    QCOMPARE(out["/c.mkv"], Json({{"path", "/c.mkv"}, {"pos", 0}, {"last_open", 0}, {"playing", true}}));

    // Equal last_open: the first entry's playing stays.
    Json tie = Json::object();
    tie[a] = {{"last_open", 7}, {"playing", true}};
    tie[a_other] = {{"last_open", 7}, {"playing", false}};
    QCOMPARE(normalize_positions(tie)[a]["playing"], Json(true));
    QCOMPARE(normalize_positions(Json::object()), Json::object());

    // And through a load, with keys in their first order.
    write_file(settings_path(), QByteArray("{\"positions\": ") + QByteArray::fromStdString(stored.dump()) + "}");
    QCOMPARE(load_settings()["positions"], out);
}

// The settings reader is our own; whatever text it meets, it must read what
// the library's parser reads (the library is the rule the file was always
// read by), refuse what it refuses, and keep number kinds and key order.
void SettingsTest::reader_agrees_with_the_library_data()
{
    QTest::addColumn<QByteArray>("text");
    const auto row = [](const char *name, const QByteArray &text) { QTest::newRow(name) << text; };
    // -0 is read as a signed zero and 0 as an unsigned one; they compare equal, and with_kinds()
    // shows them as i0 and u0.
    row("scalars", "[true, false, null, \"\", 0, -0, 7, -7, 1.5, -2.5e3, 1E+2, 0.0]");
    row("top-level scalar", " 42 ");
    // Whole numbers that fit neither 64-bit kind turn into reals: 18446744073709551615 is still
    // unsigned, one more is a real, and so is one below the lowest signed value.
    row("integer limits", "[18446744073709551615, 18446744073709551616, 9223372036854775807, "
                          "9223372036854775808, -9223372036854775808, -9223372036854775809, "
                          "123456789012345678, 1234567890123456789, -123456789012345678]");
    row("tiny and huge reals", "[1e-400, 4.9e-324, 1.7976931348623157e308]");
    // Too large for a double, so the text is refused. In the row above, 1e-400 merely shrinks to
    // zero and is accepted.
    row("real too large", "[1e400]");
    // Each malformed number has a row to itself, since the first one in a text gets the whole text
    // refused and would hide the others.
    row("bad numbers", "[01]");
    row("bad numbers 2", "[1.]");
    row("bad numbers 3", "[-]");
    row("bad numbers 4", "[.5]");
    row("bad numbers 5", "[+1]");
    row("bad numbers 6", "[1e]");
    row("escapes", R"(["\" \\ \/ \b \f \n \r \t \u00e9 \u20AC \uD83D\uDE00 \u0000"])");
    row("lone high surrogate", R"(["\uD83D"])");
    row("high surrogate, no low", R"(["\uD83D\u0041"])");
    row("lone low surrogate", R"(["\uDE00"])");
    row("bad escape", R"(["\x"])");
    row("short escape", R"(["\u12"])");
    // Valid characters at the edges of their ranges, among them U+FFFF, U+10FFFF and the delete
    // character, which JSON allows unescaped.
    row("utf-8", "[\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf \x7f\"]");
    // Two bytes for U+0000, which UTF-8 allows in one byte alone. The next rows encode U+D800, a
    // surrogate, and U+110000, one past the last code point.
    row("overlong", "[\"\xc0\x80\"]");
    row("encoded surrogate", "[\"\xed\xa0\x80\"]");
    row("past U+10FFFF", "[\"\xf4\x90\x80\x80\"]");
    row("cut sequence", "[\"\xe2\x82\"]");
    row("stray continuation", "[\"\x80\"]");
    row("control character", "[\"a\tb\"]");
    row("byte order mark", "\xef\xbb\xbf{\"a\": 1}");
    row("half a byte order mark", "\xef\xbb{\"a\": 1}");
    // The library takes a NUL between tokens for the end of the text, so what follows it is
    // ignored. The lengths in these rows carry the bytes after the NUL into the array.
    row("NUL after the value", QByteArray("{\"a\": 1}\0garbage", 16));
    row("NUL inside", QByteArray("{\"a\": \0 1}", 10));
    row("NUL in a string", QByteArray("[\"a\0b\"]", 7));
    row("blanks", " \t\r\n{ \"a\" :\n[ 1 ,\t2 ] } \r\n");
    row("other blanks", "{\"a\": 1}\f");
    row("trailing comma", "{\"a\": 1,}");
    row("trailing comma in a list", "[1,]");
    row("missing colon", "{\"a\" 1}");
    row("wrong closer", "{\"a\": [1}");
    row("unterminated", "{\"a\": \"x");
    row("second value", "{} {}");
    row("empty", "");
    row("only blanks", "  ");
    row("literals cut", "[tru]");
    row("nested and empty", "{\"a\": {}, \"b\": [], \"c\": [{}, [[]], {\"d\": {\"e\": null}}]}");
    // The later value takes over the place of the first, so "a" stays in front of "b" and holds
    // the object.
    row("key met twice", "{\"a\": 1, \"b\": 2, \"a\": {\"x\": 3}}");
    // Forty members over 25 names: k0 to k14 come twice, and k0 ends up as 25. The object is long
    // so that a reader can't pass by handling repeats in short ones alone.
    QByteArray many = "{";
    for (int i = 0; i < 40; ++i)
        many += "\"k" + QByteArray::number(i % 25) + "\": " + QByteArray::number(i) + (i < 39 ? ", " : "}");
    row("keys met twice in a long object", many);
}

void SettingsTest::reader_agrees_with_the_library()
{
    QFETCH(QByteArray, text);
    // Parsing a range rather than a C string keeps NULs in the text, and the last argument turns
    // exceptions off, so a refusal comes back as a value.
    const Json library = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    QCOMPARE(with_kinds(parse_json_linear(text)), with_kinds(library));
}

// The keys of a stored history are resolved a folder at a time, by bytes;
// each must come out as the same path resolved alone would.
void SettingsTest::stored_keys_resolve_as_single_paths()
{
    QTemporaryDir dir;
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY(QDir(real).mkpath(QString::fromUtf8("films/\xc3\xa9t\xc3\xa9")));
    QVERIFY(QDir(real).mkpath("few"));
    for (const char *name : {"a.mkv", "b.mkv", "c.mkv", "d.mkv"}) {
        write_file(real + "/films/" + name, "x");
        write_file(real + "/few/" + name, "x");
    }
    QVERIFY(QFile::link(real + "/films", real + "/folder link"));
    for (const QString &folder : {real + "/films/", real + "/few/"}) {
        QVERIFY(QFile::link(real + "/films/a.mkv", folder + "file link.mkv"));
        QVERIFY(QFile::link(real + "/nowhere", folder + "dangling.mkv"));
        // A link to itself can't be resolved at all, whereas the dangling one has a target that
        // merely doesn't exist.
        QVERIFY(QFile::link(folder + "loop.mkv", folder + "loop.mkv"));
    }
    const QStringList names = {"a.mkv", "file link.mkv", "dangling.mkv", "loop.mkv", "missing.mkv",
                               QString::fromUtf8("\xc3\xa9t\xc3\xa9/e.mkv")};
    QStringList keys;
    // "films" is asked about often enough to be listed, "few" once a name.
    // (A dangling or looping link reached through a linked folder is keyed
    // by the resolved folder here, unlike a single path: not compared.)
    for (const QString &name : names) {
        keys << real + "/films/" + name;
        if (!name.contains("dangling") && !name.contains("loop"))
            keys << real + "/folder link/" + name;
    }
    keys << real + "/few/file link.mkv" << real + "/few/dangling.mkv" << real + "/few/a.mkv";
    // Spellings that a split into folder and name could get wrong: a dot, a doubled slash, a slash
    // after a file, the root itself, a file in the root, a relative path and a NUL inside a name.
    keys << real + "/gone/a.mkv" << real + "/films/./a.mkv" << real + "/films//b.mkv" << real + "/films/c.mkv/"
         << "/" << "/toplevel.mkv" << "relative/x.mkv" << real + QStringLiteral("/films/nul") + QChar(0) + "x";

    Json stored = Json::object();
    for (int i = 0; i < keys.size(); ++i)
        stored[keys[i].toStdString()] = {{"path", "p"}, {"pos", i}, {"last_open", i}, {"playing", true}};
    const Json out = normalize_positions(stored);
    // Several keys lead to the same file, such as "films/a.mkv" and its links. The expected list
    // keeps the place of the first one met, and the order is compared too.
    QStringList expected;
    for (const QString &key : keys) {
        const QString media = normalize_media_path(key);
        if (!expected.contains(media))
            expected << media;
    }
    QStringList got;
    for (auto it = out.begin(); it != out.end(); ++it)
        got << QString::fromStdString(it.key());
    QCOMPARE(got, expected);

    // The same through the window's store, whose second read takes the
    // keys from what the first one resolved.
    Settings s = default_settings();
    s["positions"] = stored;
    write_file(settings_path(), QByteArray::fromStdString(settings_to_text(s)));
    SettingsStore store;
    Settings map = store.load();
    QCOMPARE(map["positions"], out);
    s["volume_level"] = 5;
    // `s` still holds the unresolved keys, so the file now differs from the last read in the
    // volume alone, and the store has to resolve the positions once more.
    QVERIFY(save_settings(s));
    // Takes the two named keys from the file into `map`; the volume shows that the new file was
    // really read.
    QVERIFY(store.adopt_from_file(map, {"positions", "volume_level"}));
    QCOMPARE(map["positions"], out);
    QCOMPARE(map["volume_level"], Json(5));
}

// The class is declared in a .cpp file, so the output of moc has to be included after it; without
// that the program would not link.
LUMORA_TEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
