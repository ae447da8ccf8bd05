#pragma once
// A test that needs a screen of another size or scale (both are fixed when
// the application starts) runs its case again in a process of its own, on
// an offscreen screen described in a file.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QString>

namespace lumora_test {

// Writes the description of one offscreen screen of `screen` device pixels
// to `config`; returns the QT_QPA_PLATFORM value that uses it, or an empty
// text when the file cannot be written.
inline QString offscreen_platform_with_screen(const QString &config, const QSize &screen)
{
    const QJsonObject one{{"name", "own"}, {"x", 0}, {"y", 0}, {"width", screen.width()},
                          {"height", screen.height()}, {"logicalDpi", 96}, {"logicalBaseDpi", 96}, {"dpr", 1}};
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{one}}}).toJson());
    return QStringLiteral("offscreen:configfile=") + config;
}

} // namespace lumora_test
