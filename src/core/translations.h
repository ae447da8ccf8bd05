#pragma once
#include "core/pyrules.h"
#include <QString>
#include <QHash>
#include <QStringList>
#include <QVector>
#include <QPair>
#include <functional>
#include <initializer_list>

// A text table: key -> display text, in the fixed key order.
class TextTable {
public:
    TextTable(std::initializer_list<QPair<const char *, const char *>> rows);
    QString value(const QString &key) const;  // the key itself when absent
    bool contains(const QString &key) const;
    QStringList keys() const;
    int size() const { return int(keys_.size()); }
private:
    QStringList keys_;
    QHash<QString, QString> texts_;
};

// Translator t: key -> text, or the key itself.
using Translator = std::function<QString(const QString &)>;

// "ru" or "en" for a `language` setting value ("system" asks the locale).
QString get_language_code(const Json &setting);
QString get_language_code(const QString &setting);

// The table of a code; the English one for any unknown code.
const TextTable &get_translator(const QString &language_code);

// A translator bound to one table.
Translator make_translator(const TextTable &table);

// Qt's own texts (the file and folder choosers, the standard buttons) in the
// language of the code, from Qt's translations where they are installed;
// Qt's English for "en", or when no translation is found. Installed on the
// running application, replacing the one a former call installed. Returns
// whether Qt's texts are now in that language.
bool use_qt_translations(const QString &language_code);

// Brace-style named substitution: format_text("Folder: {name}", {{"name", "x"}}).
QString format_text(const QString &text, std::initializer_list<QPair<QString, QString>> values);
