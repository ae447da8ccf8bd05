#pragma once
// Small files and listings for the tests that delete files and folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace lumora_test {

// A file at `path` holding `content`, its folders made as needed.
inline bool make_file(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Every entry below `root` (links not followed), relative to it, sorted.
inline QStringList listing(const QString &root)
{
    QStringList out;
    QDir dir(root);
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo &info : dir.entryInfoList(filters, QDir::Name)) {
        out << info.fileName();
        if (info.isDir() && !info.isSymLink()) {
            for (const QString &below : listing(info.filePath()))
                out << info.fileName() + QLatin1Char('/') + below;
        }
    }
    return out;
}

} // namespace lumora_test
