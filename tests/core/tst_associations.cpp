// Registering the program as the handler of its video types and removing that
// registration, driven against the in-memory registry, and the public entry
// points off Windows.
#include "common/test_env.h"

#include "core/associations.h"
#include "core/registry_memory.h"

#include <QTest>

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
    QVERIFY(!set_file_associations());
    QVERIFY(!remove_file_associations());
    QVERIFY(!register_application());
    // The texts the registration would write still name this program.
    QVERIFY(get_open_command().startsWith('"' + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + "\" "));
    QCOMPARE(get_icon_path(), QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + ",0");
}

LUMORA_TEST_GUILESS_MAIN(AssociationsTest)
#include "tst_associations.moc"
