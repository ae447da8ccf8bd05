/*
 * Turns a language setting into display text. get_language_code reduces the setting to a code,
 * get_translator picks the table for it, and make_translator wraps that table as a function;
 * format_text then fills named fields in a text. Qt's own texts go a separate way through
 * use_qt_translations, which keeps the installed translator in static state between calls.
 */
#include "core/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>

#include "core/translation_tables.inc"

// Rows need distinct keys: a repeated one would appear twice in keys_ while texts_ keeps only its
// last text.
TextTable::TextTable(std::initializer_list<QPair<const char *, const char *>> rows)
{
    for (const auto &row : rows) {
        const QString key = QString::fromUtf8(row.first);
        keys_.append(key);
        texts_.insert(key, QString::fromUtf8(row.second));
    }
}

QString TextTable::value(const QString &key) const
{
    const auto it = texts_.constFind(key);
    return it == texts_.constEnd() ? key : *it;
}

bool TextTable::contains(const QString &key) const { return texts_.contains(key); }

QStringList TextTable::keys() const { return keys_; }

// The match is exact, so "RU" gives "en"; a system locale in a language other than Russian does
// too.
QString get_language_code(const QString &setting)
{
    if (setting == QLatin1String("system"))
        return QLocale::system().language() == QLocale::Russian ? QStringLiteral("ru") : QStringLiteral("en");
    if (setting == QLatin1String("ru") || setting == QLatin1String("en"))
        return setting;
    return QStringLiteral("en");
}

QString get_language_code(const Json &setting)
{
    // Anything that is not text is no language we know.
    if (!setting.is_string())
        return QStringLiteral("en");
    return get_language_code(py::from_json_string(setting));
}

const TextTable &get_translator(const QString &language_code)
{
    if (language_code == QLatin1String("ru"))
        return table_ru();
    return table_en();
}

Translator make_translator(const TextTable &table)
{
    // Only the address is captured, so the table must outlive every copy of the returned function;
    // never pass a temporary.
    const TextTable *bound = &table;
    return [bound](const QString &key) { return bound->value(key); };
}

bool use_qt_translations(const QString &language_code)
{
    // One translator for the process, replaced at each change of language.
    static std::unique_ptr<QTranslator> installed;
    static QString installed_code;
    if (installed && installed_code == language_code)
        return true;
    // The old translator goes before the new one is tried, so a failed load leaves Qt's English,
    // not the former language.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
        installed_code.clear();
    }
    if (language_code == QLatin1String("en") || !QCoreApplication::instance())
        return language_code == QLatin1String("en");
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + language_code,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // installTranslator doesn't take ownership, so the static must keep the object alive. It is
    // set only after a successful load, which lets a failed code be tried again.
    installed = std::move(translator);
    installed_code = language_code;
    return true;
}

QString format_text(const QString &text, std::initializer_list<QPair<QString, QString>> values)
{
    // One pass over the text, so a substituted value that itself holds
    // "{name}" is never substituted again.
    static const QRegularExpression field(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QString out;
    qsizetype last = 0;
    auto it = field.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Copies the plain text between fields: in "Folder: {name}" the match spans 8 to 14, so
        // the first 8 characters are copied and last becomes 14.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        bool found = false;
        for (const auto &v : values) {
            if (v.first == name) {
                out += v.second;
                found = true;
                break;
            }
        }
        // An unknown field stays in the text with its braces, so a missing value shows up instead
        // of vanishing.
        if (!found)
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}
