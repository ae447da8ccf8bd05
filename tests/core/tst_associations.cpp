// Registering the program as the handler of its video types and removing that
// registration, driven against the in-memory registry; and on Linux the same
// public entry points making the program the desktop's default in a
// temporary configuration folder's mimeapps.list.
#include "common/test_env.h"

#include "core/associations.h"
#include "core/registry_memory.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kProgram = QStringLiteral("C:\\Program Files\\Lumora Player\\lumora.exe");
const QString kClass = QStringLiteral("Software\\Classes\\Lumora.File");
const QString kCapabilities = QStringLiteral("Software\\Lumora\\Capabilities");

// Every value a registration writes, in the order it writes them.
QStringList registration_rows(const QString &program)
{
    const QString icon = program + ",0";
    QStringList rows{
        "set Software\\Lumora\\Capabilities|ApplicationName|Lumora",
        "set Software\\Lumora\\Capabilities|ApplicationDescription|Lumora media player",
        "set Software\\Lumora\\Capabilities|ApplicationIcon|" + icon,
    };
    for (const char *ext : {".mp4", ".mkv", ".avi", ".mov", ".flv", ".webm", ".wmv", ".m4v"})
        rows << QStringLiteral("set Software\\Lumora\\Capabilities\\FileAssociations|%1|Lumora.File").arg(ext);
    rows << "set Software\\RegisteredApplications|Lumora|Software\\Lumora\\Capabilities"
         << "set Software\\Classes\\Lumora.File||Lumora"
         << "set Software\\Classes\\Lumora.File|FriendlyTypeName|Lumora Video"
         << "set Software\\Classes\\Lumora.File\\shell\\open\\command||\"" + program + "\" \"%1\""
         << "set Software\\Classes\\Lumora.File\\DefaultIcon||" + icon;
    for (const char *ext : {".mp4", ".mkv", ".avi", ".mov", ".flv", ".webm", ".wmv", ".m4v"})
        rows << QStringLiteral("set Software\\Classes\\%1||Lumora.File").arg(ext);
    return rows;
}

QString ext_key(const char *ext) { return QStringLiteral("Software\\Classes\\") + ext; }

} // namespace

class AssociationsTest : public QObject {
    Q_OBJECT

private slots:
    void registration_writes_every_row_in_order();
    void registration_keeps_what_else_a_key_holds();
    void registration_without_application_rights_still_sets_the_types();
    void registration_stops_at_a_protected_extension();
    void removal_after_registration();
    void removal_with_nothing_registered();
    void removal_leaves_other_programs_extensions();
    void removal_stops_at_a_blocked_key_data();
    void removal_stops_at_a_blocked_key();
    void names_compare_without_case();
    void public_functions_off_windows();

    // Linux: the desktop's defaults.
    void init();
    void cleanup();
    void desktop_entry_declares_the_offered_types();
    void missing_file_or_folder_data();
    void missing_file_or_folder();
    void other_lines_stay_byte_for_byte();
    void clearing_takes_back_only_its_own_entries();
    void clearing_what_was_never_set_touches_nothing();
    void damaged_file_loses_nothing_data();
    void damaged_file_loses_nothing();
    void link_fifo_or_folder_in_place_is_left_alone_data();
    void link_fifo_or_folder_in_place_is_left_alone();
    void unwritable_folder_reports_failure();

private:
    std::unique_ptr<QTemporaryDir> scratch;
    QString config_dir() const { return scratch->filePath("config"); }
    QString list_path() const { return scratch->filePath("config/mimeapps.list"); }
};

void AssociationsTest::registration_writes_every_row_in_order()
{
    MemoryRegistry registry;
    QVERIFY(associations::set_file_associations(registry, kProgram));
    QCOMPARE(registry.log(), registration_rows(kProgram));
    QCOMPARE(registry.notify_count(), 1);
    // Each key is closed before the next one is opened.
    QCOMPARE(registry.max_open_keys(), 1);
    // One quoted path, a space, the quoted placeholder.
    QCOMPARE(*registry.value(kClass + "\\shell\\open\\command", QString()),
             QString("\"C:\\Program Files\\Lumora Player\\lumora.exe\" \"%1\""));

    // Written again in full, for a program that has moved meanwhile.
    const QString moved = QStringLiteral("D:\\Apps\\lumora.exe");
    QVERIFY(associations::set_file_associations(registry, moved));
    QCOMPARE(registry.log().mid(24), registration_rows(moved));
    QCOMPARE(registry.notify_count(), 2);
    QCOMPARE(*registry.value(kCapabilities, "ApplicationIcon"), moved + ",0");
}

void AssociationsTest::registration_keeps_what_else_a_key_holds()
{
    MemoryRegistry registry;
    registry.put(ext_key(".mkv"), QString(), "Other.Player");
    registry.put(ext_key(".mkv"), "Content Type", "video/x-matroska");
    registry.put_key(ext_key(".mkv") + "\\OpenWithProgids");
    QVERIFY(associations::set_file_associations(registry, kProgram));
    QCOMPARE(*registry.value(ext_key(".mkv"), QString()), QString("Lumora.File"));
    QCOMPARE(*registry.value(ext_key(".mkv"), "Content Type"), QString("video/x-matroska"));
    QCOMPARE(registry.subkey_names(ext_key(".mkv")), QStringList{"OpenWithProgids"});
}

void AssociationsTest::registration_without_application_rights_still_sets_the_types()
{
    MemoryRegistry registry;
    registry.protect("Software\\Lumora");
    QVERIFY(!associations::register_application(registry, kProgram));
    QVERIFY(associations::set_file_associations(registry, kProgram));
    QVERIFY(!registry.key_exists(kCapabilities));
    QVERIFY(!registry.value("Software\\RegisteredApplications", "Lumora"));
    QCOMPARE(registry.log(), registration_rows(kProgram).mid(12));
    QCOMPARE(registry.notify_count(), 1);
}

void AssociationsTest::registration_stops_at_a_protected_extension()
{
    MemoryRegistry registry;
    registry.protect(ext_key(".avi"));
    QVERIFY(!associations::set_file_associations(registry, kProgram));
    // Everything up to .mkv stays written; nothing after .avi is tried.
    QCOMPARE(registry.log(), registration_rows(kProgram).mid(0, 18));
    QVERIFY(!registry.key_exists(ext_key(".mov")));
    QCOMPARE(registry.notify_count(), 0);
}

void AssociationsTest::removal_after_registration()
{
    MemoryRegistry registry;
    QVERIFY(associations::set_file_associations(registry, kProgram));
    const int written = registry.log().size();
    QVERIFY(associations::remove_file_associations(registry));

    QStringList deletes;
    for (const char *ext : {".mp4", ".mkv", ".avi", ".mov", ".flv", ".webm", ".wmv", ".m4v"})
        deletes << "delete " + ext_key(ext);
    deletes << "delete " + kClass + "\\shell\\open\\command" << "delete " + kClass + "\\shell\\open"
            << "delete " + kClass + "\\shell" << "delete " + kClass + "\\DefaultIcon" << "delete " + kClass;
    QCOMPARE(registry.log().mid(written), deletes);
    QCOMPARE(registry.notify_count(), 2);

    // The application's own entries stay.
    QCOMPARE(registry.all_keys(),
             QStringList({"Software", "Software\\Lumora", kCapabilities, kCapabilities + "\\FileAssociations",
                          "Software\\RegisteredApplications", "Software\\Classes"}));
    QCOMPARE(registry.value_names(kCapabilities + "\\FileAssociations").size(), 8);
    QCOMPARE(*registry.value("Software\\RegisteredApplications", "Lumora"), kCapabilities);
}

void AssociationsTest::removal_with_nothing_registered()
{
    MemoryRegistry registry;
    QVERIFY(associations::remove_file_associations(registry));
    QVERIFY(registry.log().isEmpty());
    QVERIFY(registry.all_keys().isEmpty());
    QCOMPARE(registry.notify_count(), 1);
}

void AssociationsTest::removal_leaves_other_programs_extensions()
{
    MemoryRegistry registry;
    QVERIFY(associations::set_file_associations(registry, kProgram));
    registry.put(ext_key(".mkv"), QString(), "Other.Player");
    QVERIFY(registry.delete_key(ext_key(".wmv")) == RegistryBackend::DeleteResult::Deleted);
    registry.put_key(ext_key(".wmv"));  // a key without a default value
    QVERIFY(associations::remove_file_associations(registry));

    QCOMPARE(*registry.value(ext_key(".mkv"), QString()), QString("Other.Player"));
    QVERIFY(registry.key_exists(ext_key(".wmv")));
    for (const char *ext : {".mp4", ".avi", ".mov", ".flv", ".webm", ".m4v"})
        QVERIFY2(!registry.key_exists(ext_key(ext)), ext);
    QVERIFY(!registry.key_exists(kClass));
    QCOMPARE(registry.notify_count(), 2);
}

void AssociationsTest::removal_stops_at_a_blocked_key_data()
{
    QTest::addColumn<QString>("blocked");       // the key given a further subkey, or made unreadable
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QStringList>("deleted");   // what goes before the removal stops
    QTest::addColumn<QStringList>("kept");

    const QStringList kept_after_avi{ext_key(".avi"), ext_key(".mov"), ext_key(".m4v"),
                                     kClass + "\\shell\\open\\command", kClass + "\\DefaultIcon"};
    QTest::newRow("extension") << ext_key(".avi") << false << QStringList{ext_key(".mp4"), ext_key(".mkv")}
                               << kept_after_avi;
    // A key that exists but cannot be read may name this program: unknown
    // is not "another program's".
    QTest::newRow("unreadable extension") << ext_key(".avi") << true << QStringList{ext_key(".mp4"), ext_key(".mkv")}
                                          << kept_after_avi;
    QStringList all_extensions;
    for (const char *ext : {".mp4", ".mkv", ".avi", ".mov", ".flv", ".webm", ".wmv", ".m4v"})
        all_extensions << ext_key(ext);
    QTest::newRow("second verb") << kClass + "\\shell" << false
                                 << all_extensions + QStringList{kClass + "\\shell\\open\\command", kClass + "\\shell\\open"}
                                 << QStringList{kClass + "\\shell", kClass + "\\DefaultIcon", kClass};
}

void AssociationsTest::removal_stops_at_a_blocked_key()
{
    QFETCH(QString, blocked);
    QFETCH(bool, unreadable);
    QFETCH(QStringList, deleted);
    QFETCH(QStringList, kept);

    MemoryRegistry registry;
    QVERIFY(associations::set_file_associations(registry, kProgram));
    if (unreadable)
        registry.deny_reading(blocked);
    else
        registry.put_key(blocked + "\\edit");
    const int written = registry.log().size();
    QVERIFY(!associations::remove_file_associations(registry));

    QStringList expected;
    for (const QString &key : deleted)
        expected << "delete " + key;
    QCOMPARE(registry.log().mid(written), expected);
    for (const QString &key : kept)
        QVERIFY2(registry.key_exists(key), qPrintable(key));
    QCOMPARE(registry.notify_count(), 1);  // the registration's only
}

void AssociationsTest::names_compare_without_case()
{
    MemoryRegistry registry;
    registry.put("SOFTWARE\\classes\\.MP4", QString(), "Lumora.File");
    registry.put("Software\\Lumora\\CAPABILITIES", "applicationname", "old");
    QVERIFY(associations::set_file_associations(registry, kProgram));
    // Written into the keys and values that were there, which keep their names.
    QCOMPARE(registry.subkey_names("Software\\Classes").first(), QString(".MP4"));
    QCOMPARE(registry.value_names(kCapabilities).first(), QString("applicationname"));
    QCOMPARE(*registry.value(kCapabilities, "ApplicationName"), QString("Lumora"));
    QVERIFY(associations::remove_file_associations(registry));
    QVERIFY(!registry.key_exists("Software\\Classes\\.mp4"));
}

void AssociationsTest::public_functions_off_windows()
{
    if (is_windows())
        QSKIP("writes the real registry on Windows");
    // No registry: the application entry is a Windows thing.
    QVERIFY(!register_application());
    // The texts the registration would write still name this program.
    QVERIFY(get_open_command().startsWith('"' + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + "\" "));
    QCOMPARE(get_icon_path(), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + ",0");
}

// ---------------------------------------------------------------------------
// Linux: the desktop's defaults in mimeapps.list
// ---------------------------------------------------------------------------

namespace {

const QList<QByteArray> kTypes{"video/mp4",   "video/x-matroska", "video/x-msvideo", "video/quicktime",
                               "video/x-flv", "video/webm",       "video/x-ms-wmv",  "video/x-m4v"};

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What a set adds to a file that had no [Default Applications].
QByteArray our_group(const QByteArray &end = "\n")
{
    QByteArray out = "[Default Applications]" + end;
    for (const QByteArray &type : kTypes)
        out += type + "=lumora.desktop;" + end;
    return out;
}

// The application a reader of the file takes for `type`: the first item of
// the last such key in any [Default Applications] group.
QByteArray default_for(const QByteArray &text, const QByteArray &type)
{
    QByteArray found;
    bool inside = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[') && line.endsWith(']'))
            inside = line == "[Default Applications]";
        else if (const qsizetype sign = line.indexOf('='); inside && sign > 0 && line.left(sign).trimmed() == type)
            found = line.mid(sign + 1).split(';').first().trimmed();
    }
    return found;
}

// The permission bits of what stands at `path` (not following a link).
int mode_of(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
#else
    Q_UNUSED(path);
    return -1;
#endif
}

QStringList entries_of(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

void AssociationsTest::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    // The configuration folder and the program's own folder are both this
    // case's: the record of what was written lives with the settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_dir()));
    qputenv("LOCALAPPDATA", QFile::encodeName(scratch->filePath("appdata")));
}

void AssociationsTest::cleanup()
{
    QFile::setPermissions(config_dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    scratch.reset();
}

void AssociationsTest::desktop_entry_declares_the_offered_types()
{
    // The installed desktop entry is the one the defaults name, and it says
    // it opens the very types the program makes itself the default for.
    const QDir source(QDir::cleanPath(QStringLiteral(LUMORA_TEST_DATA_DIR "/../..")));
    const QByteArray text = read_all(source.filePath("assets/linux/lumora.desktop"));
    QByteArray declared;
    for (const QByteArray &type : kTypes)
        declared += type + ';';
    QVERIFY2(text.contains("\nMimeType=" + declared + "\n"), text.constData());
    const QByteArray install = read_all(source.filePath("src/CMakeLists.txt"));
    QVERIFY(install.contains("assets/linux/lumora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications"));
}

void AssociationsTest::missing_file_or_folder_data()
{
    QTest::addColumn<bool>("folder_exists");
    QTest::newRow("no file") << true;
    QTest::newRow("no folder") << false;
}

void AssociationsTest::missing_file_or_folder()
{
    if (is_windows())
        QSKIP("Linux desktops only");
    QFETCH(bool, folder_exists);
    if (folder_exists)
        QVERIFY(QDir().mkpath(config_dir()));
    // Clearing with nothing written is done at once.
    QVERIFY(remove_file_associations());
    QVERIFY(!QFile::exists(list_path()));

    QVERIFY(set_file_associations());
    QCOMPARE(read_all(list_path()), our_group());
    QCOMPARE(mode_of(list_path()), 0600);
    // Again: nothing changes.
    QVERIFY(set_file_associations());
    QCOMPARE(read_all(list_path()), our_group());

    // Cleared: back to no file, with no temporary file left beside it.
    QVERIFY(remove_file_associations());
    QVERIFY(!QFile::exists(list_path()));
    QCOMPARE(entries_of(config_dir()), QStringList());
}

void AssociationsTest::other_lines_stay_byte_for_byte()
{
    if (is_windows())
        QSKIP("Linux desktops only");
    const QByteArray original =
        "# kept by hand\n"
        "[Added Associations]\n"
        "video/mp4=vlc.desktop;mpv.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "video/mp4=vlc.desktop;mpv.desktop;\n"
        "  # a note\n"
        "video/x-matroska = mpv.desktop\n"
        "video/webm=lumora.desktop;totem.desktop;\n"
        "image/png=eog.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "video/x-flv=totem.desktop;\n";
    QVERIFY(QDir().mkpath(config_dir()));
    write_all(list_path(), original);
    QVERIFY(QFile::setPermissions(list_path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(mode_of(list_path()), 0640);

    QVERIFY(set_file_associations());
    // The program first, the former choices after it; new keys at the end
    // of the group; every other line as it was.
    const QByteArray expected =
        "# kept by hand\n"
        "[Added Associations]\n"
        "video/mp4=vlc.desktop;mpv.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "video/mp4=lumora.desktop;vlc.desktop;mpv.desktop;\n"
        "  # a note\n"
        "video/x-matroska = lumora.desktop;mpv.desktop\n"
        "video/webm=lumora.desktop;totem.desktop;\n"
        "image/png=eog.desktop;\n"
        "video/x-msvideo=lumora.desktop;\n"
        "video/quicktime=lumora.desktop;\n"
        "video/x-flv=lumora.desktop;\n"
        "video/x-ms-wmv=lumora.desktop;\n"
        "video/x-m4v=lumora.desktop;\n"
        "\n"
        "[Removed Associations]\n"
        "video/x-flv=totem.desktop;\n";
    QCOMPARE(read_all(list_path()), expected);
    QCOMPARE(mode_of(list_path()), 0640);

    // Cleared: the file as it was, byte for byte (webm was the user's own
    // choice before, and stays).
    QVERIFY(remove_file_associations());
    QCOMPARE(read_all(list_path()), original);
    QCOMPARE(mode_of(list_path()), 0640);
    QCOMPARE(entries_of(config_dir()), QStringList{"mimeapps.list"});
}

void AssociationsTest::clearing_takes_back_only_its_own_entries()
{
    if (is_windows())
        QSKIP("Linux desktops only");
    QVERIFY(QDir().mkpath(config_dir()));
    write_all(list_path(), "[Default Applications]\nvideo/mp4=vlc.desktop;\nvideo/x-matroska=mpv.desktop;\n");
    QVERIFY(set_file_associations());

    // Since then the user chose another player for .mp4 in the file manager,
    // and put this one second for .mkv.
    QByteArray text = read_all(list_path());
    text.replace("video/mp4=lumora.desktop;vlc.desktop;", "video/mp4=totem.desktop;");
    text.replace("video/x-matroska=lumora.desktop;mpv.desktop;", "video/x-matroska=mpv.desktop;lumora.desktop;");
    write_all(list_path(), text);

    QVERIFY(remove_file_associations());
    const QByteArray after = read_all(list_path());
    QCOMPARE(default_for(after, "video/mp4"), QByteArray("totem.desktop"));
    QVERIFY(after.contains("\nvideo/x-matroska=mpv.desktop;lumora.desktop;\n"));
    for (const QByteArray &type : kTypes.mid(2))
        QVERIFY2(!after.contains(type), type.constData());

    // Set again and cleared again: the user's .mp4 choice is given back.
    QVERIFY(set_file_associations());
    QCOMPARE(default_for(read_all(list_path()), "video/mp4"), QByteArray("lumora.desktop"));
    QVERIFY(remove_file_associations());
    QCOMPARE(read_all(list_path()), after);
}

void AssociationsTest::clearing_what_was_never_set_touches_nothing()
{
    if (is_windows())
        QSKIP("Linux desktops only");
    // The user made the player the default in the file manager; the option
    // stayed off, and every saved settings dialog clears it.
    const QByteArray chosen = "[Default Applications]\nvideo/mp4=lumora.desktop;\n";
    QVERIFY(QDir().mkpath(config_dir()));
    write_all(list_path(), chosen);
    QVERIFY(remove_file_associations());
    QCOMPARE(read_all(list_path()), chosen);

    // Nor does a set that finds it already so claim it.
    QVERIFY(set_file_associations());
    QVERIFY(remove_file_associations());
    QCOMPARE(read_all(list_path()), chosen);
}

void AssociationsTest::damaged_file_loses_nothing_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("added");  // what a set appends at the end, when it appends

    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 7919 + 13) % 256);
    junk += '\n';
    QTest::newRow("binary junk") << junk << our_group();
    QTest::newRow("no header") << QByteArray("video/mp4=vlc.desktop;\nfoo bar\n") << our_group();
    QTest::newRow("only a broken header") << QByteArray("[Default Applications\nvideo/mp4=vlc.desktop;\n")
                                          << our_group();
    QTest::newRow("duplicate groups")
        << QByteArray("[Default Applications]\nvideo/mp4=a.desktop;\n[Added Associations]\nx=y\n"
                      "[Default Applications]\nvideo/mp4=b.desktop;\nvideo/mp4=c.desktop;\n")
        << QByteArray();
    QTest::newRow("CRLF") << QByteArray("[Added Associations]\r\nvideo/mp4=vlc.desktop;\r\n") << our_group("\r\n");
    QTest::newRow("CRLF with the group")
        << QByteArray("[Default Applications]\r\nvideo/mp4=vlc.desktop;\r\ntext/html=firefox.desktop;\r\n")
        << QByteArray();
    QTest::newRow("very long lines") << QByteArray("# " + QByteArray(2'000'000, 'x') + "\n[Default Applications]\n"
                                                   "video/webm=" + QByteArray(500'000, 'y') + ";\n")
                                     << QByteArray();
    QTest::newRow("NUL in a key line") << QByteArray("[Default Applications]\nvideo/mp4") + '\0' + "=a;\n"
                                       << QByteArray();
    // Lines that name no application, and a last line without a line break,
    // come back as they were.
    QTest::newRow("empty value") << QByteArray("[Default Applications]\nvideo/mp4=\ntext/html=firefox.desktop;\n")
                                 << QByteArray();
    QTest::newRow("empty list") << QByteArray("[Default Applications]\nvideo/mp4=;\n") << QByteArray();
    QTest::newRow("empty values with blanks")
        << QByteArray("[Default Applications]\nvideo/x-matroska = ;\nvideo/webm= \t\nvideo/x-flv=;;\n") << QByteArray();
    QTest::newRow("empty value in the key that counts")
        << QByteArray("[Default Applications]\nvideo/mp4=vlc.desktop;\n[Default Applications]\nvideo/mp4=\n")
        << QByteArray();
    QTest::newRow("no final line break") << QByteArray("[Default Applications]\nvideo/mp4=vlc.desktop;") << QByteArray();
    QTest::newRow("no final line break after another key")
        << QByteArray("[Default Applications]\ntext/html=firefox.desktop;") << QByteArray();
    QTest::newRow("no final line break, no group")
        << QByteArray("[Added Associations]\nvideo/mp4=vlc.desktop;") << "\n" + our_group().chopped(1);
    QTest::newRow("only a comment, no final line break") << QByteArray("# mine") << "\n" + our_group().chopped(1);
    QTest::newRow("empty value, no final line break") << QByteArray("[Default Applications]\nvideo/mp4=") << QByteArray();
    QTest::newRow("empty list, no final line break")
        << QByteArray("[Default Applications]\nvideo/webm=totem.desktop;\nvideo/mp4=;") << QByteArray();
    QTest::newRow("CRLF, empty values, no final line break")
        << QByteArray("[Default Applications]\r\nvideo/mp4=;\r\ntext/html=firefox.desktop;\r\nvideo/webm=") << QByteArray();
    QTest::newRow("CRLF, no group, no final line break")
        << QByteArray("[Added Associations]\r\nvideo/mp4=vlc.desktop;") << "\r\n" + our_group("\r\n").chopped(2);
}

void AssociationsTest::damaged_file_loses_nothing()
{
    if (is_windows())
        QSKIP("Linux desktops only");
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, added);
    QVERIFY(QDir().mkpath(config_dir()));
    write_all(list_path(), original);

    QVERIFY(set_file_associations());
    const QByteArray written = read_all(list_path());
    for (const QByteArray &type : kTypes)
        QCOMPARE(default_for(written, type), QByteArray("lumora.desktop"));
    if (!added.isEmpty())
        QCOMPARE(written, original + added);
    // Only whole lines were added or changed: every other line is there, in
    // its order.
    QList<QByteArray> left = written.split('\n');
    for (const QByteArray &line : original.split('\n')) {
        if (line.startsWith("video/"))
            continue;  // a key the set may have rewritten
        while (!left.isEmpty() && left.first() != line)
            left.removeFirst();
        QVERIFY2(!left.isEmpty(), line.left(60).constData());
        left.removeFirst();
    }
    // Set again: nothing changes, and the record still knows what to give back.
    QVERIFY(set_file_associations());
    QCOMPARE(read_all(list_path()), written);

    QVERIFY(remove_file_associations());
    QCOMPARE(read_all(list_path()), original);
}

void AssociationsTest::link_fifo_or_folder_in_place_is_left_alone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
}

void AssociationsTest::link_fifo_or_folder_in_place_is_left_alone()
{
#ifndef Q_OS_UNIX
    QSKIP("Linux desktops only");
#else
    // A link is the user's (a dotfiles folder, say): rewriting it would turn
    // it into a file, and following it would write wherever it leads. A FIFO
    // would block the reader. Both are reported as not done.
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(config_dir()));
    const QString target = scratch->filePath("elsewhere.list");
    const QByteArray kept = "[Default Applications]\nvideo/mp4=vlc.desktop;\n";
    if (kind == "link") {
        write_all(target, kept);
        QVERIFY(QFile::link(target, list_path()));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(target, list_path()));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(list_path()).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(list_path()));
    }
    const auto unchanged = [&] {
        const QFileInfo info(list_path());
        if (kind == "link" || kind == "dangling")
            return info.isSymLink() && info.symLinkTarget() == target
                   && (kind == "dangling" ? !QFile::exists(target) : read_all(target) == kept);
        if (kind == "folder")
            return info.isDir() && !info.isSymLink() && entries_of(list_path()).isEmpty();
        struct stat st {};
        return ::lstat(QFile::encodeName(list_path()).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    };
    QVERIFY(!set_file_associations());
    QVERIFY(unchanged());
    QCOMPARE(entries_of(config_dir()), QStringList{"mimeapps.list"});

    // Written while it was a plain file, then replaced by one: clearing
    // leaves it alone too, and says so.
    QVERIFY(QFile::remove(list_path()) || QDir().rmdir(list_path()));
    QVERIFY(set_file_associations());
    QVERIFY(QFile::remove(list_path()));
    if (kind == "link") {
        write_all(target, kept);
        QVERIFY(QFile::link(target, list_path()));
    } else if (kind == "dangling") {
        QFile::remove(target);
        QVERIFY(QFile::link(target, list_path()));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(list_path()).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(list_path()));
    }
    QVERIFY(!remove_file_associations());
    QVERIFY(unchanged());
#endif
}

void AssociationsTest::unwritable_folder_reports_failure()
{
#ifndef Q_OS_UNIX
    QSKIP("Linux desktops only");
#else
    // A configuration folder that cannot be made: its path runs through a file.
    write_all(scratch->filePath("a-file"), "x");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch->filePath("a-file/config")));
    QVERIFY(!set_file_associations());
    // A folder no one may write in, the superuser included.
    qputenv("XDG_CONFIG_HOME", "/proc/self");
    QVERIFY(!set_file_associations());
    QVERIFY(!QFile::exists("/proc/self/mimeapps.list"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_dir()));

    if (::geteuid() == 0)
        QSKIP("permissions do not stop the superuser");
    const QByteArray original = "[Default Applications]\nvideo/mp4=vlc.desktop;\n";
    QVERIFY(QDir().mkpath(config_dir()));
    write_all(list_path(), original);
    const QFile::Permissions read_only = QFile::ReadOwner | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(config_dir(), read_only));
    QVERIFY(!set_file_associations());
    QCOMPARE(read_all(list_path()), original);
    QCOMPARE(entries_of(config_dir()), QStringList{"mimeapps.list"});

    // Written, then the folder turned read-only: clearing says it failed,
    // and a later try, once the folder can be written again, takes it back.
    QVERIFY(QFile::setPermissions(config_dir(), read_only | QFile::WriteOwner));
    QVERIFY(set_file_associations());
    QVERIFY(QFile::setPermissions(config_dir(), read_only));
    QVERIFY(!remove_file_associations());
    QCOMPARE(default_for(read_all(list_path()), "video/mp4"), QByteArray("lumora.desktop"));
    QVERIFY(QFile::setPermissions(config_dir(), read_only | QFile::WriteOwner));
    QVERIFY(remove_file_associations());
    QCOMPARE(read_all(list_path()), original);
#endif
}

LUMORA_TEST_GUILESS_MAIN(AssociationsTest)
#include "tst_associations.moc"
