#pragma once
// Catches the URLs the program hands to the system's file browser, so tests
// can check them without opening anything:
//     QDesktopServices::setUrlHandler("file", &catcher, "open");
#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};
