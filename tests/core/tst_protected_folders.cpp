// Which folders may never be deleted on the user's behalf.
#include "common/test_env.h"
#include "core/protected_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStorageInfo>
#include <QtTest>

class ProtectedFoldersTest : public QObject {
    Q_OBJECT

private:
    // A scratch folder outside home, so "not protected" rows mean something.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/lumora-protect-XXXXXX")};
    QString home;
    QString original_cwd;

    static QString first_location(QStandardPaths::StandardLocation kind)
    {
        const QStringList all = QStandardPaths::standardLocations(kind);
        return all.isEmpty() ? QString() : all.first();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        home = QDir::homePath();
        original_cwd = QDir::currentPath();
        QVERIFY2(!QDir::cleanPath(scratch.path()).startsWith(home + QLatin1Char('/')),
                 "the scratch folder must lie outside home for this test");
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("show/season 1")));
    }

    void cleanup() { QDir::setCurrent(original_cwd); }

    void absolute_folders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("expected");
        const QString s = QDir::cleanPath(scratch.path());
        QTest::newRow("root") << QStringLiteral("/") << true;
        QTest::newRow("root through dot-dots") << s + QStringLiteral("/show/../../../../../..") << true;
        QTest::newRow("home") << home << true;
        QTest::newRow("home with trailing slash") << home + QLatin1Char('/') << true;
        QTest::newRow("home spelled with a dot-dot") << home + QStringLiteral("/x/..") << true;
        QTest::newRow("parent of home") << QFileInfo(home).path() << true;
        QTest::newRow("folder inside home") << home + QStringLiteral("/some show") << false;
        QTest::newRow("name that only starts like home") << home + QStringLiteral("-other") << false;
        QTest::newRow("scratch folder") << s + QStringLiteral("/show") << false;
        QTest::newRow("nested scratch folder") << s + QStringLiteral("/show/season 1") << false;
        QTest::newRow("missing folder") << s + QStringLiteral("/gone") << false;
        // The top of another mounted volume is a drive root: a file on a
        // stick mounted under /media must never take the whole stick along.
        for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
            const QString top = QDir::cleanPath(volume.rootPath());
            if (top != QLatin1String("/") && QFileInfo(top).isDir()) {
                QTest::newRow("mounted volume root") << top << true;
                break;
            }
        }
        const QStandardPaths::StandardLocation kinds[] = {
            QStandardPaths::DesktopLocation,  QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
            QStandardPaths::MusicLocation,    QStandardPaths::PicturesLocation,  QStandardPaths::MoviesLocation};
        const char *names[] = {"desktop", "documents", "downloads", "music", "pictures", "videos"};
        for (int i = 0; i < 6; ++i) {
            const QString location = first_location(kinds[i]);
            if (location.isEmpty())
                continue;
            QTest::newRow(names[i]) << location << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 subfolder").arg(QLatin1String(names[i]))))
                << location + QStringLiteral("/holiday") << (location == home);
        }
    }
    void absolute_folders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, expected);
        QCOMPARE(is_protected_folder(folder), expected);
    }

    // The folder of "movie.mkv" is the current folder; it is judged as such.
    void relative_folders_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("expected");
        const QString s = QDir::cleanPath(scratch.path());
        QTest::newRow("empty text in home") << home << QString() << true;
        QTest::newRow("dot in home") << home << QStringLiteral(".") << true;
        QTest::newRow("dot-dot back to home") << home << QStringLiteral("no such folder/..") << true;
        QTest::newRow("empty text in scratch") << s + QStringLiteral("/show") << QString() << false;
        QTest::newRow("dot in scratch") << s + QStringLiteral("/show") << QStringLiteral(".") << false;
        QTest::newRow("relative child") << s << QStringLiteral("show/season 1") << false;
        QTest::newRow("relative climb to root") << s << QStringLiteral("../../../../../../..") << true;
    }
    void relative_folders()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, folder);
        QFETCH(bool, expected);
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(is_protected_folder(folder), expected);
    }

    // A link to home is home.
    void symbolic_link_to_home()
    {
        const QString link = scratch.filePath(QStringLiteral("home-link"));
        if (!QFile::link(home, link))
            QSKIP("symbolic links are not available here");
        QVERIFY(is_protected_folder(link));
        QVERIFY(!is_protected_folder(scratch.filePath(QStringLiteral("show"))));
    }

    // A folder that holds a standard user folder would take it along.
    void folder_holding_a_user_folder()
    {
        const QString videos = first_location(QStandardPaths::MoviesLocation);
        if (videos.isEmpty() || videos == home)
            QSKIP("no separate videos folder here");
        QVERIFY(is_protected_folder(QFileInfo(videos).path()));
    }
};

LUMORA_TEST_GUILESS_MAIN(ProtectedFoldersTest)
#include "tst_protected_folders.moc"
