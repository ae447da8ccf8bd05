// The settings file with a long history, two running copies and hostile
// paths: saves that keep other copies' work, files that are no regular files,
// numbers out of range, damaged files kept.
#include "common/removal_fixture.h"
#include "common/test_env.h"
#include "core/media_key.h"
#include "core/paths.h"
#include "core/regular_file.h"
#include "core/settings.h"
#include "core/settings_store.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include <future>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Json entry(const std::string &path, std::int64_t pos, std::int64_t last_open = 0, bool playing = true)
{
    Json e = Json::object();
    e["path"] = path;
    e["pos"] = pos;
    e["last_open"] = last_open;
    e["playing"] = playing;
    return e;
}

#ifdef Q_OS_UNIX
// Another copy's save as it reaches the disk: a new file with `text`,
// renamed over `file`. New files are made (and kept meanwhile) until one
// gets the inode number `known` had, which a file system hands out again as
// soon as it is free, and it takes `known`'s times: with a text as long, the
// file then has the stamp of the version `known` describes. Where that
// number stays taken, the last file made is used.
bool replace_reusing_inode(const QByteArray &file, const struct stat &known, const std::string &text)
{
    std::vector<QByteArray> made;
    const QDeadlineTimer patience(3000);
    int fd = -1;
    for (;;) {
        const QByteArray name = file + ".other." + QByteArray::number(qsizetype(made.size()));
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        made.push_back(name);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_ino == known.st_ino || patience.hasExpired() || made.size() >= 4000)
            break;
        ::close(fd);
    }
    bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const struct timespec times[2] = {known.st_atim, known.st_mtim};
    done = done && ::futimens(fd, times) == 0;
    if (fd >= 0)
        ::close(fd);
    done = done && ::rename(made.back().constData(), file.constData()) == 0;
    if (done)
        made.pop_back();
    for (const QByteArray &name : made)
        ::unlink(name.constData());
    return done;
}
#endif

// A child run of this test program: saves `count` entries named after
// `tag`, one save each, through the window's store, as a running copy does.
int run_saver(const QString &tag, int count)
{
    SettingsStore store;
    Settings map = store.load();
    for (int i = 0; i < count; ++i) {
        const std::string key = QStringLiteral("/history/%1/%2.mkv").arg(tag).arg(i).toStdString();
        map["positions"][key] = entry(key, i + 1, i + 1);
        map[QStringLiteral("saved_by_%1").arg(tag).toStdString()] = i;
        if (!store.save(map))
            return 2;
    }
    return 0;
}

// One change a window makes to its map, by name.
void make_change(const QString &change, Settings &map)
{
    Json &positions = map["positions"];
    if (change == "position changed" || change == "all at once")
        positions["/v/a.mkv"]["pos"] = 555;
    if (change == "entry added" || change == "all at once")
        positions["/v/new.mkv"] = entry("/v/new.mkv", 7, 7);
    if (change == "entry removed" || change == "all at once")
        positions.erase("/v/b.mkv");
    if (change == "box unticked" || change == "all at once")
        map["instance_remember_choice"] = false;
    if (change == "all at once")
        map["time_display_mode"] = 3;
}

// A child run: a start that finds the damaged settings file on a disk too
// full for its copy. Exits 0 when it ran on the defaults and saved nothing.
int run_damaged_start()
{
    settings_detail::simulated_disk_full().damaged_copies = true;
    SettingsStore store;
    Settings map = store.load();
    const bool defaults = map == default_settings();
    map["volume_level"] = 1;
    return defaults && !store.save(map) ? 0 : 3;
}

} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> appdata_;

private slots:
    void init()
    {
        appdata_ = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", appdata_->path().toUtf8());
        QDir().mkpath(settings_dir());
    }

    void hostile_settings_paths_data();
    void hostile_settings_paths();
    void out_of_range_number_spoils_one_key_data();
    void out_of_range_number_spoils_one_key();
    void every_damaged_file_keeps_a_copy();
    void saves_write_the_map_byte_for_byte();
    void copies_keep_each_others_changes();
    void quick_saves_of_another_copy_stay();
    void saves_between_a_read_and_its_hold_stay_data();
    void saves_between_a_read_and_its_hold_stay();
    void two_processes_save_at_once();
    void killed_saves_leave_a_whole_file();
    void long_history_merges_as_before();
    void media_paths_must_be_regular_files();
    void unsaved_changes_outlast_a_full_disk_data();
    void unsaved_changes_outlast_a_full_disk();
    void damaged_file_is_kept_until_copied_data();
    void damaged_file_is_kept_until_copied();
    void killed_saves_temp_files_are_removed();
    void only_the_judged_entry_goes_data();
    void only_the_judged_entry_goes();
    void unusable_lock_never_blocks_a_save_data();
    void unusable_lock_never_blocks_a_save();
    void save_without_the_lock_waits_for_the_next();
    void peek_shows_the_file_and_takes_nothing_data();
    void peek_shows_the_file_and_takes_nothing();
    void cleanup() { settings_detail::simulated_disk_full() = {}; }
};

void SettingsStoreTest::hostile_settings_paths_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link to a fifo") << "fifo link";
    QTest::newRow("link to /dev/zero") << "device link";
    QTest::newRow("dangling link") << "dangling link";
    QTest::newRow("directory") << "directory";
    QTest::newRow("huge file") << "huge";
}

void SettingsStoreTest::hostile_settings_paths()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    const QString path = settings_path();
    const QString elsewhere = appdata_->filePath("elsewhere");
    const QByteArray native = QFile::encodeName(path);
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == "fifo link") {
        QCOMPARE(::mkfifo(QFile::encodeName(elsewhere).constData(), 0600), 0);
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == "device link") {
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (kind == "dangling link") {
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "huge") {
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(qint64(65) * 1024 * 1024));  // sparse: costs no disk
    }
    struct stat before {};
    QCOMPARE(::lstat(native.constData(), &before), 0);
#ifdef Q_OS_LINUX
    // Nothing opens what is no regular file: a FIFO's writer would take a
    // reader for one, and a device may act on its opening.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // (Only this test's own files: every process's opening of /dev/zero
    // would count.)
    const bool watched = (kind == "fifo" || kind == "fifo link" || kind == "directory")
                         && ::inotify_add_watch(watch, native.constData(), IN_OPEN) >= 0;
    QVERIFY(watched || (kind != "fifo" && kind != "fifo link" && kind != "directory"));
#endif

    // Each read returns at once with the defaults; a blocking read would
    // hang here until the test's time-out.
    QVERIFY(!try_load_settings().has_value());
    QCOMPARE(load_settings(), default_settings());
    SettingsStore store;
    Settings map = store.load();
    QCOMPARE(map, default_settings());

    // Nothing is written over the path or what it leads to.
    map["volume_level"] = 5;
    QVERIFY(!store.save(map));
    QVERIFY(!save_settings(map));
    QVERIFY(!update_settings_file([](Settings &s) { s["volume_level"] = 6; }));
    struct stat after {};
    QCOMPARE(::lstat(native.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(QFileInfo(path).symLinkTarget(), QFileInfo(path).isSymLink() ? QFileInfo(path).symLinkTarget() : QString());
    QVERIFY(!QFileInfo::exists(path + ".bad"));
    if (kind == "dangling link")
        QVERIFY(!QFileInfo::exists(elsewhere));
    if (kind == "fifo link")
        QCOMPARE(path_kind(elsewhere), PathKind::Other);
#ifdef Q_OS_LINUX
    if (watched) {
        char events[4096];
        QCOMPARE(::read(watch, events, sizeof(events)), ssize_t(-1));  // no event waits
    }
    ::close(watch);
#endif
#else
    QSKIP("FIFOs and device nodes are Unix things");
#endif
}

void SettingsStoreTest::out_of_range_number_spoils_one_key_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("spoiled");
    QTest::addColumn<QByteArray>("expected");  // the spoiled key after the load; empty: gone
    QTest::newRow("volume") << QByteArray(R"({"volume_level": 1e400, "theme": "dark"})") << "volume_level"
                            << QByteArray("80");
    QTest::newRow("negative") << QByteArray(R"({"theme": -1E+999, "volume_level": 30})") << "theme"
                              << QByteArray(R"("system")");
    QTest::newRow("inside a list") << QByteArray(R"({"seek_step_seconds": [1e400], "theme": "dark", "volume_level": 30})")
                                   << "seek_step_seconds" << QByteArray("10");
    QTest::newRow("unknown key") << QByteArray(R"({"extra": {"a": 1e400}, "theme": "dark", "volume_level": 30})")
                                 << "extra" << QByteArray();
    QTest::newRow("long digits") << "{\"theme\": \"dark\", \"volume_level\": 30, \"window_geometry\": 1"
                                        + QByteArray(400, '0') + ".5}"
                                 << "window_geometry" << QByteArray();
}

void SettingsStoreTest::out_of_range_number_spoils_one_key()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, spoiled);
    QFETCH(QByteArray, expected);
    // A saved position with a spoiled field keeps the rest of its entry.
    const QByteArray with_positions =
        text.left(text.size() - 1)
        + R"(, "positions": {"/v/a.mkv": {"path": "/v/a.mkv", "pos": 1e400, "last_open": 77, "playing": false},
                             "/v/b.mkv": {"path": "/v/b.mkv", "pos": 1200, "last_open": 5}})"
        + "}";
    write_file(settings_path(), with_positions);
    const std::optional<Settings> loaded = try_load_settings();
    QVERIFY(loaded.has_value());
    const Settings &s = *loaded;
    if (expected.isEmpty())
        QVERIFY(!s.contains(spoiled.toStdString()));
    else
        QCOMPARE(s[spoiled.toStdString()], Json::parse(expected.toStdString()));
    if (spoiled != "theme")
        QCOMPARE(s["theme"], Json("dark"));
    if (spoiled != "volume_level")
        QCOMPARE(s["volume_level"], Json(30));
    QCOMPARE(s["positions"]["/v/a.mkv"], entry("/v/a.mkv", 0, 77, false));
    QCOMPARE(s["positions"]["/v/b.mkv"], entry("/v/b.mkv", 1200, 5));
    QVERIFY(!QFileInfo::exists(settings_path() + ".bad"));
}

void SettingsStoreTest::every_damaged_file_keeps_a_copy()
{
    const QString path = settings_path();
    const QDir dir(settings_dir());
    auto copies = [&dir] {
        QStringList names = dir.entryList({"settings.json.bad*"}, QDir::Files, QDir::Name);
        QList<QByteArray> contents;
        for (const QString &name : names)
            contents << read_file(dir.filePath(name));
        return contents;
    };

    write_file(path, "{\"first\": ");
    QCOMPARE(load_settings(), default_settings());
    write_file(path, "{\"second\": ");
    QCOMPARE(load_settings(), default_settings());
    QCOMPARE(read_file(path + ".bad"), QByteArray("{\"first\": "));
    QCOMPARE(copies().size(), 2);
    QVERIFY(copies().contains("{\"second\": "));

    // The same damaged file read again (the next start) is not copied again.
    QCOMPARE(load_settings(), default_settings());
    QCOMPARE(copies().size(), 2);

    // Only a few are kept: the first, and the newest of the later ones.
    for (int i = 0; i < 6; ++i) {
        write_file(path, "{\"later\": " + QByteArray::number(i));
        load_settings();
    }
    const QList<QByteArray> kept = copies();
    QCOMPARE(kept.size(), 5);
    QCOMPARE(read_file(path + ".bad"), QByteArray("{\"first\": "));
    QVERIFY(kept.contains("{\"later\": 5"));
    QVERIFY(!kept.contains("{\"second\": "));
}

void SettingsStoreTest::saves_write_the_map_byte_for_byte()
{
    // One copy alone: whatever it changes, the file is its map as
    // save_settings writes it.
    Settings initial = default_settings();
    initial["window_geometry"] = "AAAA";
    for (int i = 0; i < 50; ++i) {
        const std::string key = "/v/" + std::to_string(i) + QString::fromUtf8(" фильм.mkv").toStdString();
        initial["positions"][key] = entry(key, i * 10, i);
    }
    QVERIFY(save_settings(initial));

    SettingsStore store;
    Settings map = store.load();
    QCOMPARE(map, initial);
    auto &positions = map["positions"];
    positions["/v/3 фильм.mkv"]["pos"] = 999;              // changed
    positions["/v/new.mkv"] = entry("/v/new.mkv", 1, 2);    // added
    positions.erase("/v/7 фильм.mkv");                      // removed
    map["volume_level"] = 12;                               // key set
    map.erase("window_geometry");                           // key removed
    map["unknown"] = Json::array({1, 2.5, "x"});             // key added
    QVERIFY(store.save(map));
    QCOMPARE(read_file(settings_path()), QByteArray::fromStdString(settings_to_text(map)));

    // A whole new positions map, then none at all.
    map["positions"] = Json::object();
    map["positions"]["/v/only.mkv"] = entry("/v/only.mkv", 5, 6);
    QVERIFY(store.save(map));
    QCOMPARE(read_file(settings_path()), QByteArray::fromStdString(settings_to_text(map)));
    map["positions"] = Json::object();
    QVERIFY(store.save(map));
    QCOMPARE(read_file(settings_path()), QByteArray::fromStdString(settings_to_text(map)));
}

void SettingsStoreTest::copies_keep_each_others_changes()
{
    Settings initial = default_settings();
    initial["positions"]["/v/old.mkv"] = entry("/v/old.mkv", 100, 1);
    initial["positions"]["/v/shared.mkv"] = entry("/v/shared.mkv", 100, 1);
    QVERIFY(save_settings(initial));

    SettingsStore first, second;
    Settings a = first.load();
    Settings b = second.load();

    a["positions"]["/v/a.mkv"] = entry("/v/a.mkv", 10, 10);
    QVERIFY(first.save(a));
    b["positions"]["/v/b.mkv"] = entry("/v/b.mkv", 20, 20);
    b["volume_level"] = 40;
    QVERIFY(second.save(b));
    // The first copy clears its recent files: the removal stays, and the
    // second copy's later saves do not bring the entries back.
    a["positions"] = Json::object();
    QVERIFY(first.save(a));
    b["time_display_mode"] = 2;
    QVERIFY(second.save(b));

    const Settings disk = load_settings();
    QCOMPARE(disk["volume_level"], Json(40));
    QCOMPARE(disk["time_display_mode"], Json(2));
    QCOMPARE(disk["positions"].size(), size_t(1));
    QVERIFY(disk["positions"].contains("/v/b.mkv"));

    // What the file holds now reaches a copy only when it asks, and then
    // does not count as its own change.
    QVERIFY(second.adopt_from_file(b, {"positions"}));
    QCOMPARE(b["positions"], disk["positions"]);
    QVERIFY(second.save(b));
    QCOMPARE(load_settings(), disk);
}

void SettingsStoreTest::quick_saves_of_another_copy_stay()
{
#ifdef Q_OS_UNIX
    // Another copy saves twice within one tick of the clock, the second time
    // at the length of the file this copy knows, and a file system hands a
    // new file the inode number of a file just let go: the file it leaves
    // has this copy's size, time and inode. This copy's next save is still
    // made on that file, not on the version it knew.
    const QByteArray file = QFile::encodeName(settings_path());
    Settings initial = default_settings();
    initial["volume_level"] = 10;
    QVERIFY(save_settings(initial));
    SettingsStore first;
    Settings mine = first.load();
    struct stat known {};
    QVERIFY(::stat(file.constData(), &known) == 0);

    Settings other = load_settings();
    other["volume_level"] = 100;
    QVERIFY(save_settings(other));
    other["volume_level"] = 11;
    QVERIFY(replace_reusing_inode(file, known, settings_to_text(other)));
    struct stat now {};
    QVERIFY(::stat(file.constData(), &now) == 0);
    QCOMPARE(now.st_size, known.st_size);

    mine["time_display_mode"] = 2;
    QVERIFY(first.save(mine));
    const Settings disk = load_settings();
    QCOMPARE(disk["volume_level"], Json(11));
    QCOMPARE(disk["time_display_mode"], Json(2));
#else
    QSKIP("inode numbers are a Unix file system's");
#endif
}

void SettingsStoreTest::saves_between_a_read_and_its_hold_stay_data()
{
    QTest::addColumn<bool>("at_load");
    QTest::newRow("the look before a save") << false;
    QTest::newRow("the load") << true;
}

// The two quick saves of another copy come while this copy reads the
// version it then works on: right after the read took the content. The
// version held is still the one read, so the second save, at that version's
// size, time and (once free) inode number, is seen as the change it is.
void SettingsStoreTest::saves_between_a_read_and_its_hold_stay()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, at_load);
    const QByteArray file = QFile::encodeName(settings_path());
    Settings initial = default_settings();
    initial["volume_level"] = 44;
    QVERIFY(save_settings(initial));
    SettingsStore first;
    Settings mine;
    if (!at_load)
        mine = first.load();
    // The version this copy is about to read.
    initial["volume_level"] = 55;
    QVERIFY(save_settings(initial));
    struct stat known {};
    QVERIFY(::stat(file.constData(), &known) == 0);
    bool saved = false;
    settings_detail::set_after_read_hook([&] {
        Settings other = initial;
        other["volume_level"] = 77;
        saved = save_settings(other);
        other["volume_level"] = 66;
        saved = saved && replace_reusing_inode(file, known, settings_to_text(other));
    });
    if (at_load)
        mine = first.load();
    else
        QVERIFY(first.adopt_from_file(mine, {"volume_level"}));
    settings_detail::set_after_read_hook(nullptr);
    QVERIFY(saved);
    QCOMPARE(mine["volume_level"], Json(55));  // what was read

    mine["time_display_mode"] = 2;
    QVERIFY(first.save(mine));
    const Settings disk = load_settings();
    QCOMPARE(disk["volume_level"], Json(66));
    QCOMPARE(disk["time_display_mode"], Json(2));
#else
    QSKIP("inode numbers are a Unix file system's");
#endif
}

void SettingsStoreTest::two_processes_save_at_once()
{
    QVERIFY(save_settings(default_settings()));
    constexpr int kSaves = 60;
    std::vector<std::unique_ptr<QProcess>> savers;
    for (const char *tag : {"one", "two"}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(), {"--saver", tag, QString::number(kSaves)});
        savers.push_back(std::move(p));
    }
    for (auto &p : savers) {
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitCode(), 0);
    }
    const Settings disk = load_settings();
    QCOMPARE(disk["positions"].size(), size_t(2 * kSaves));
    for (const char *tag : {"one", "two"}) {
        for (int i = 0; i < kSaves; ++i) {
            const std::string key = QStringLiteral("/history/%1/%2.mkv").arg(tag).arg(i).toStdString();
            QVERIFY2(disk["positions"].contains(key), key.c_str());
        }
        QCOMPARE(disk[std::string("saved_by_") + tag], Json(kSaves - 1));
    }
}

void SettingsStoreTest::killed_saves_leave_a_whole_file()
{
#ifdef Q_OS_UNIX
    // A copy killed in the middle of saves leaves the last whole file (and a
    // lock that the next copy takes over, since its holder is gone).
    Settings initial = default_settings();
    auto &entries = initial["positions"].get_ref<Json::object_t &>();
    for (int i = 0; i < 3000; ++i) {
        const std::string key = "/old/" + std::to_string(i) + ".mkv";
        entries.emplace_back(key, entry(key, i, i));
    }
    QVERIFY(save_settings(initial));
    for (int round = 0; round < 6; ++round) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), {"--saver", QStringLiteral("k%1").arg(round), "100000"});
        QVERIFY(saver.waitForStarted(10000));
        // Wait for its first save, then kill it at some point of a later one.
        const std::string first_key = QStringLiteral("/history/k%1/0.mkv").arg(round).toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(load_settings()["positions"].contains(first_key), 30000);
        QTest::qWait(37 * round % 100);
        ::kill(pid_t(saver.processId()), SIGKILL);
        QVERIFY(saver.waitForFinished(10000));

        const std::optional<Settings> after = try_load_settings();
        QVERIFY2(after.has_value(), "a killed save left a damaged file");
        QVERIFY((*after)["positions"].size() > size_t(3000 + round));
        QVERIFY((*after)["positions"].contains("/old/2999.mkv"));
        QVERIFY(!QFileInfo::exists(settings_path() + ".bad"));
    }
    // The lock the last one held does not stop the next save, and what the
    // killed saves left beside the file is gone after the next start.
    SettingsStore store;
    Settings map = store.load();
    QStringList left = QDir(settings_dir()).entryList({"settings.json.*"}, QDir::Files | QDir::Hidden);
    left.removeAll("settings.json.lock");
    QCOMPARE(left, QStringList());
    map["volume_level"] = 3;
    QVERIFY(store.save(map));
    QCOMPARE(load_settings()["volume_level"], Json(3));
#else
    QSKIP("needs kill -9");
#endif
}

void SettingsStoreTest::long_history_merges_as_before()
{
    // A history far too long for a quadratic merge, with spellings of one
    // file far apart: the merge rules hold for each.
    QTemporaryDir media;
    const QString real = QFileInfo(media.path()).canonicalFilePath();
    QVERIFY(QDir(real).mkpath("films"));
    QVERIFY(QFile::link(real + "/films", real + "/link"));
    constexpr int kCount = 20000;
    Json stored = Json::object();
    auto &entries = stored.get_ref<Json::object_t &>();
    for (int i = 0; i < kCount; ++i) {
        const std::string path = (real + QStringLiteral("/films/%1.mkv").arg(i)).toStdString();
        entries.emplace_back(path, entry(path, i, i));
    }
    // Later spellings of entries 0 and 1, through the link and a dot-dot.
    const std::string first = (real + "/films/0.mkv").toStdString();
    const std::string second = (real + "/films/1.mkv").toStdString();
    entries.emplace_back((real + "/link/0.mkv").toStdString(), entry("other", 500, 9, false));
    entries.emplace_back((real + "/films/x/../1.mkv").toStdString(), Json(700));

    const Json out = normalize_positions(stored);
    QCOMPARE(out.size(), size_t(kCount));
    QCOMPARE(out.begin().key(), first);
    QCOMPARE(out[first], entry(first, 500, 9, false));
    QCOMPARE(out[second], entry(second, 700, 1, true));
    const std::string last = (real + QStringLiteral("/films/%1.mkv").arg(kCount - 1)).toStdString();
    QCOMPARE(out[last], entry(last, kCount - 1, kCount - 1));

    // Through a load and the window's store.
    Settings s = default_settings();
    s["positions"] = stored;
    write_file(settings_path(), QByteArray::fromStdString(s.dump()));
    SettingsStore store;
    Settings map = store.load();
    QCOMPARE(map["positions"], out);
    map["positions"][first]["pos"] = 1;
    QVERIFY(store.save(map));
    QCOMPARE(read_file(settings_path()), QByteArray::fromStdString(settings_to_text(map)));
}

void SettingsStoreTest::media_paths_must_be_regular_files()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString file = dir.filePath("a.mp4"), fifo = dir.filePath("x.mp4"), link = dir.filePath("l.mp4");
    write_file(file, "x");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QFile::link(fifo, link));
    QCOMPARE(path_kind(file), PathKind::Regular);
    QCOMPARE(path_kind(dir.path()), PathKind::Directory);
    QCOMPARE(path_kind(fifo), PathKind::Other);
    QCOMPARE(path_kind(link), PathKind::Other);
    QCOMPARE(path_kind("/dev/null"), PathKind::Other);
    QCOMPARE(path_kind(dir.filePath("missing.mp4")), PathKind::Missing);
    QByteArray bytes;
    QCOMPARE(read_regular_file(fifo, 100, bytes), ReadStatus::NotRegular);
    QCOMPARE(read_regular_file(file, 100, bytes), ReadStatus::Ok);
    QCOMPARE(bytes, QByteArray("x"));
    QCOMPARE(read_regular_file(file, 0, bytes), ReadStatus::TooLarge);
#else
    QSKIP("FIFOs are Unix things");
#endif
}

void SettingsStoreTest::unsaved_changes_outlast_a_full_disk_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"position changed", "entry added", "entry removed", "box unticked", "all at once"})
        QTest::newRow(change) << change;
}

void SettingsStoreTest::unsaved_changes_outlast_a_full_disk()
{
    QFETCH(QString, change);
    Settings initial = default_settings();
    initial["positions"]["/v/a.mkv"] = entry("/v/a.mkv", 100, 1);
    initial["positions"]["/v/b.mkv"] = entry("/v/b.mkv", 200, 2);
    initial["instance_remember_choice"] = true;
    QVERIFY(save_settings(initial));

    SettingsStore store;
    Settings map = store.load();
    auto &full = settings_detail::simulated_disk_full();
    full.settings_writes = true;
    make_change(change, map);
    QVERIFY(!store.save(map));
    const Settings changed = map;

    // Meanwhile another copy, with room on its disk, plays a file and turns
    // the volume down.
    full.settings_writes = false;
    QVERIFY(update_settings_file([](Settings &s) {
        s["positions"]["/v/other.mkv"] = entry("/v/other.mkv", 9, 9);
        s["volume_level"] = 44;
    }));
    full.settings_writes = true;
    Settings expected = load_settings();
    make_change(change, expected);

    // The window takes the file's content (a file loads, a message comes
    // in) twice during the outage: its own changes stay on top.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(store.adopt_from_file(map, {"positions"}));
        QVERIFY(store.adopt_from_file(map, {"instance_remember_choice", "instance_choice"}));
        QCOMPARE(map["positions"], expected["positions"]);
        QCOMPARE(map["instance_remember_choice"], changed["instance_remember_choice"]);
        QVERIFY(!store.save(map));
    }

    // The disk has room again: the next save writes every change.
    full.settings_writes = false;
    QVERIFY(store.save(map));
    QCOMPARE(load_settings(), expected);
    QCOMPARE(load_settings()["volume_level"], Json(44));
}

void SettingsStoreTest::damaged_file_is_kept_until_copied_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QByteArray history = "{\"positions\": {";
    for (int i = 0; i < 2000; ++i)
        history += "\"/v/" + QByteArray::number(i) + ".mkv\": {\"pos\": " + QByteArray::number(i) + "}, ";
    QTest::newRow("cut short") << history;
    QTest::newRow("not UTF-8") << QByteArray("{\"theme\": \"\xff\xfe\"}");
}

void SettingsStoreTest::damaged_file_is_kept_until_copied()
{
    QFETCH(QByteArray, damaged);
    const QString path = settings_path();
    write_file(path, damaged);

    // A start with no room for the copy runs on the defaults, saves nothing
    // and says why.
    QProcess start;
    start.start(QCoreApplication::applicationFilePath(), {"--damaged-start"});
    QVERIFY(start.waitForFinished(60000));
    QCOMPARE(start.exitCode(), 0);
    const QByteArray said = start.readAllStandardError();
    QVERIFY2(said.contains("is damaged and no copy of it could be kept"), said.constData());
    QVERIFY(said.contains(QFile::encodeName(QDir::toNativeSeparators(path))));
    QCOMPARE(read_file(path), damaged);
    QVERIFY(!QFileInfo::exists(path + ".bad"));

    // The same in this process, and nothing else writes over it either.
    settings_detail::simulated_disk_full().damaged_copies = true;
    SettingsStore store;
    Settings map = store.load();
    QCOMPARE(map, default_settings());
    map["volume_level"] = 2;
    QVERIFY(!store.save(map));
    QVERIFY(!store.adopt_from_file(map, {"positions"}));
    QVERIFY(!update_settings_file([](Settings &s) { s["volume_level"] = 3; }));
    QCOMPARE(read_file(path), damaged);
    QVERIFY(!QFileInfo::exists(path + ".bad"));

    // Once there is room, the next save keeps the copy first.
    settings_detail::simulated_disk_full().damaged_copies = false;
    QVERIFY(store.save(map));
    QCOMPARE(read_file(path + ".bad"), damaged);
    QCOMPARE(load_settings()["volume_level"], Json(2));
}

void SettingsStoreTest::killed_saves_temp_files_are_removed()
{
#ifdef Q_OS_UNIX
    QVERIFY(save_settings(default_settings()));
    const QDir dir(settings_dir());
    // What a save killed while writing leaves: the name only saves make.
    const QStringList removed = {"settings.json.lumora-saving.Ab12Cd", "settings.json.lumora-saving.zzzzzz"};
    // Anything else is someone's file, whatever number it carries.
    const QStringList kept = {
        "settings.json.4000000.backup",
        "settings.json.2023.backup",
        "settings.json.4000000.Ab12Cd",
        "settings.json.bad",  // copies of damaged files
        "settings.json.bad.20260101-120000-001",
        "settings.json.lumora-saving.Ab12Cd.bak",
        "settings.json.lumora-saving.Ab12C",
        "settings.json.lumora-saving.Ab-2Cd",
        "settings.json.Ab12Cd",
        "other.json.lumora-saving.Ab12Cd",
    };
    for (const QString &name : removed + kept)
        write_file(dir.filePath(name), "x");
    // A link with a save's name is not a save's file, nor is what it leads to.
    write_file(dir.filePath("linked"), "x");
    QVERIFY(QFile::link(dir.filePath("linked"), dir.filePath("settings.json.lumora-saving.L1nk00")));

    SettingsStore store;
    Settings map = store.load();
    for (const QString &name : kept + QStringList{"linked", "settings.json.lumora-saving.L1nk00"})
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : removed)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo(dir.filePath("settings.json.lumora-saving.L1nk00")).isSymLink());

    // While another copy holds the lock it may be writing its temporary
    // file: a start leaves it alone.
    const QString in_progress = dir.filePath("settings.json.lumora-saving.Wr1t1n");
    write_file(in_progress, "x");
    {
        QLockFile held(settings_path() + ".lock");
        QVERIFY(held.tryLock(0));
        SettingsStore other;
        map = other.load();
        QVERIFY(QFileInfo::exists(in_progress));
    }
    SettingsStore later;
    map = later.load();
    QVERIFY(!QFileInfo::exists(in_progress));
#else
    QSKIP("saves are written through a temporary file of their own on Unix only");
#endif
}

// What the settings take away (a killed save's temporary file, a failed
// save's own, the oldest copy of a damaged file) goes only while it is the
// entry judged: another program of the same user that exchanges the name
// with a file of its own at the moment after the judgement loses nothing.
void SettingsStoreTest::only_the_judged_entry_goes_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("killed save's temporary file") << "killed";
    QTest::newRow("failed save's temporary file") << "failed";
    QTest::newRow("oldest copy of a damaged file") << "copy";
}

void SettingsStoreTest::only_the_judged_entry_goes()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, which);
    const QDir dir(settings_dir());
    const QString precious = dir.filePath("precious.txt");
    write_file(precious, "keep me");
    const lumora_test::HeldFile held(precious);
    QVERIFY(held.opened());
    if (which == "killed") {
        QVERIFY(save_settings(default_settings()));
        write_file(dir.filePath("settings.json.lumora-saving.Ab12Cd"), "x");
        const lumora_test::SwapWhenJudged attack(".lumora-saving.", precious);
        settings_detail::remove_abandoned_temp_files();
        QCOMPARE(attack.swaps(), 1);
    } else if (which == "failed") {
        // Room for the lock's text, none for the settings.
        Settings map = default_settings();
        map["long"] = std::string(8192, 'x');
        const lumora_test::SwapWhenJudged attack(".lumora-saving.", precious);
        bool saved = true;
        {
            const lumora_test::FileSizeLimit limit(1024);
            QVERIFY(limit.ok());
            saved = save_settings(map);
        }
        QVERIFY(!saved);
        QCOMPARE(attack.swaps(), 1);
    } else {
        write_file(settings_path() + ".bad", "{first");
        for (int i = 1; i <= 4; ++i)
            write_file(dir.filePath(QStringLiteral("settings.json.bad.20200101-000000-00%1").arg(i)),
                       "{old " + QByteArray::number(i));
        write_file(settings_path(), "{newest");
        const lumora_test::SwapWhenJudged attack("settings.json.bad.20200101-000000-001", precious);
        QCOMPARE(load_settings(), default_settings());
        QCOMPARE(attack.swaps(), 1);
    }
    QVERIFY2(held.still_there(), "the file swapped in was removed");
#else
    QSKIP("names are swapped in one step on Linux");
#endif
}

void SettingsStoreTest::unusable_lock_never_blocks_a_save_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("folder with a file in it") << "full folder";
}

void SettingsStoreTest::unusable_lock_never_blocks_a_save()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    const QString lock = settings_path() + ".lock";
    const QByteArray native = QFile::encodeName(lock);
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(lock));
        if (kind == "full folder")
            write_file(lock + "/notes.txt", "mine");
    }
    SettingsStore store;
    Settings map = store.load();
    map["volume_level"] = 7;
    // The save runs beside the test, so a save stuck opening the FIFO fails
    // the test instead of hanging it.
    auto saved = std::async(std::launch::async, [&store, &map] { return store.save(map); });
    if (saved.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the stuck open end (a writer that comes and goes), and take
        // the FIFO away so that the next open does not stick again.
        const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
        ::unlink(native.constData());
        if (writer >= 0)
            ::close(writer);
        saved.wait();
        QFAIL("the save blocked on the lock");
    }
    QVERIFY(saved.get());
    QCOMPARE(load_settings()["volume_level"], Json(7));
    // The leftover was taken away (what a folder held stays whole beside).
    struct stat st {};
    QVERIFY(::lstat(native.constData(), &st) != 0 || S_ISREG(st.st_mode));
    if (kind == "full folder") {
        const QStringList aside = QDir(settings_dir()).entryList({"settings.json.lock.stale.*"}, QDir::Dirs);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(read_file(QDir(settings_dir()).filePath(aside.first() + "/notes.txt")), QByteArray("mine"));
    }
    // Later saves go on as usual.
    map["volume_level"] = 9;
    QVERIFY(store.save(map));
    QVERIFY(update_settings_file([](Settings &s) { s["theme"] = "dark"; }));
    QCOMPARE(load_settings()["volume_level"], Json(9));
    QCOMPARE(load_settings()["theme"], Json("dark"));
#else
    QSKIP("FIFOs are Unix things");
#endif
}

void SettingsStoreTest::save_without_the_lock_waits_for_the_next()
{
    // Another copy holds the lock (saving, or stuck): this save writes
    // nothing rather than write beside it, and the next save carries its change.
    SettingsStore store;
    Settings map = store.load();
    map["volume_level"] = 4;
    QVERIFY(store.save(map));
    {
        QLockFile held(settings_path() + ".lock");
        QVERIFY(held.tryLock(0));
        map["volume_level"] = 5;
        QVERIFY(!store.save(map));
        QCOMPARE(load_settings()["volume_level"], Json(4));
    }
    map["theme"] = "light";
    QVERIFY(store.save(map));
    const Settings disk = load_settings();
    QCOMPARE(disk["volume_level"], Json(5));
    QCOMPARE(disk["theme"], Json("light"));
}

void SettingsStoreTest::peek_shows_the_file_and_takes_nothing_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("another copy saved") << "saved";
    QTest::newRow("no file") << "missing";
    QTest::newRow("a folder in its place") << "folder";
}

// What a dialog shows before it is answered: the file's values, and this
// copy's unsaved ones on top, while the copy's map and what its saves are
// measured against stay as they were.
void SettingsStoreTest::peek_shows_the_file_and_takes_nothing()
{
    QFETCH(QString, file);
    Settings initial = default_settings();
    initial["positions"]["/v/a.mkv"] = entry("/v/a.mkv", 100, 1);
    QVERIFY(save_settings(initial));
    SettingsStore store;
    Settings map = store.load();

    // This copy changed a value it could not save yet.
    auto &full = settings_detail::simulated_disk_full();
    full.settings_writes = true;
    map["always_on_top"] = true;
    QVERIFY(!store.save(map));
    full.settings_writes = false;

    if (file == "saved") {
        QVERIFY(update_settings_file([](Settings &s) {
            s["theme"] = "dark";
            s["associate_files"] = true;
            s["always_on_top"] = false;
        }));
    } else {
        QVERIFY(QFile::remove(settings_path()));
        if (file == "folder")
            QVERIFY(QDir().mkpath(settings_path()));
    }
    const Settings before = map;
    const std::optional<Settings> shown =
        store.peek_from_file(map, {"theme", "associate_files", "always_on_top", "no_such_key"});
    QVERIFY(map == before);
    if (file == "folder") {
        QVERIFY(!shown);
        return;
    }
    QVERIFY(shown);
    QCOMPARE(shown->size(), size_t(3));
    QCOMPARE((*shown)["theme"], Json(file == "saved" ? "dark" : "system"));
    QCOMPARE((*shown)["associate_files"], Json(file == "saved"));
    QCOMPARE((*shown)["always_on_top"], Json(true));

    // The save that follows writes this copy's own change and nothing it
    // only looked at.
    QVERIFY(store.save(map));
    const Settings disk = load_settings();
    QCOMPARE(disk["theme"], Json(file == "saved" ? "dark" : "system"));
    QCOMPARE(disk["associate_files"], Json(file == "saved"));
    QCOMPARE(disk["always_on_top"], Json(true));
    QCOMPARE(disk["positions"].size(), size_t(1));  // the history stays
}

int main(int argc, char **argv)
{
    lumora_test::ensure_private_appdata();
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--saver")
        return run_saver(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    if (argc == 2 && QByteArray(argv[1]) == "--damaged-start")
        return run_damaged_start();
    SettingsStoreTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_settings_store.moc"
