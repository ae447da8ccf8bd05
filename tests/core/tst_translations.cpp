/*
 * Checks the text tables, the lookup built on them, the filling of placeholders and the version
 * numbers, with no window needed. A setting is first turned into a language code, the code picks a
 * table, make_translator wraps that table in a callable, and format_text fills the named gaps in
 * what it returns. The tests pin exact counts, keys and texts, so an edit to a table or to the
 * version has to be matched here.
 */
#include "common/test_env.h"
#include "core/translations.h"
#include "core/version.h"

#include <QtTest>

class TranslationsTest : public QObject {
    Q_OBJECT
private slots:
    void language_code_data();
    void language_code();
    void system_language_follows_locale();
    void tables_match();
    void translator_falls_back_to_key();
    void placeholders_fill_by_name();
    void version_is_consistent();
};

void TranslationsTest::language_code_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QString>("code");
    QTest::newRow("ru") << QByteArray("\"ru\"") << "ru";
    QTest::newRow("en") << QByteArray("\"en\"") << "en";
    // The match is exact: capital "RU" is not taken for "ru" and ends as English, like a language
    // with no table.
    QTest::newRow("caps") << QByteArray("\"RU\"") << "en";
    QTest::newRow("other language") << QByteArray("\"de\"") << "en";
    QTest::newRow("empty") << QByteArray("\"\"") << "en";
    // A setting of the wrong JSON type must give English too, not an error; null is treated the
    // same way.
    QTest::newRow("number") << QByteArray("5") << "en";
    QTest::newRow("null") << QByteArray("null") << "en";
}

void TranslationsTest::language_code()
{
    QFETCH(QByteArray, setting);
    QFETCH(QString, code);
    // The rows hold JSON source, quotes included, so that strings, a number and null all reach the
    // function as real JSON values.
    QCOMPARE(get_language_code(Json::parse(setting.toStdString())), code);
}

void TranslationsTest::system_language_follows_locale()
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // QLocale::system() is the platform's, not the default: compare with it.
    const QString expected = QLocale::system().language() == QLocale::Russian ? "ru" : "en";
    QCOMPARE(get_language_code(QStringLiteral("system")), expected);
    QLocale::setDefault(saved);
}

void TranslationsTest::tables_match()
{
    const TextTable &en = get_translator("en");
    const TextTable &ru = get_translator("ru");
    QCOMPARE(en.size(), 129);
    // Compares the order of the keys as well as their names, so a text must be added at the same
    // place in both tables.
    QCOMPARE(en.keys(), ru.keys());
    QCOMPARE(en.keys().first(), QString("app_title"));
    QCOMPARE(en.keys().last(), QString("author"));
    // Compares addresses: an unknown code gives the English table itself, not a copy of it.
    QCOMPARE(&get_translator("fr"), &en);
    QCOMPARE(ru.value("open"), QString::fromUtf8("Открыть"));
    QCOMPARE(ru.value("app_title"), QString("Lumora"));
    QVERIFY(ru.value("instance_text").startsWith("Lumora "));
    // Every Russian text but the untranslated ones is Cyrillic.
    QVERIFY(ru.value("theme_dark").contains(QChar(0x0422)));
}

void TranslationsTest::translator_falls_back_to_key()
{
    for (const char *code : {"en", "ru"}) {
        const Translator t = make_translator(get_translator(code));
        QCOMPARE(t("app_title"), QString("Lumora"));
        QCOMPARE(t("no_such_key"), QString("no_such_key"));
    }
}

void TranslationsTest::placeholders_fill_by_name()
{
    const Translator t = make_translator(get_translator("en"));
    QCOMPARE(t("delete_failed_text"), QString("Could not delete file:\n{path}\n\n{error}"));
    // The path's own "{error}" must stay as it is. Filling one name after the other over the whole
    // text would put "Denied" into the path as well.
    QCOMPARE(format_text(t("delete_failed_text"), {{"path", "/a/{error}.mkv"}, {"error", "Denied"}}),
             QString("Could not delete file:\n/a/{error}.mkv\n\nDenied"));
    QCOMPARE(format_text(t("parent_folder_name"), {{"name", "Films"}}), QString("Folder: Films"));
    const Translator r = make_translator(get_translator("ru"));
    QCOMPARE(format_text(r("delete_after_view_text"), {{"name", "a.mkv"}}),
             QString::fromUtf8("Удалить просмотренный файл: a.mkv?"));
}

void TranslationsTest::version_is_consistent()
{
    QCOMPARE(QString(VERSION_STRING), QString("1.0.4.60"));
    const QStringList parts = QString(VERSION_STRING).split('.');
    QCOMPARE(parts.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(parts[i].toInt(), VERSION[i]);
}

LUMORA_TEST_GUILESS_MAIN(TranslationsTest)
#include "tst_translations.moc"
