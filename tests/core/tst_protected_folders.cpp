// Which folders may never be deleted on the user's behalf.
#include "common/test_env.h"
#include "core/folder_removal.h"
#include "core/protected_folders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStorageInfo>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
QByteArray mount_namespace(const QByteArray &pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/mnt").arg(QString::fromLatin1(pid))).toUtf8();
}
#endif

} // namespace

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
#ifndef Q_OS_WIN
        // Shared and system folders: a file saved straight into /tmp must
        // not take everyone's files along.
        for (const char *shared : {"/tmp", "/var/tmp", "/dev/shm", "/usr", "/etc", "/var", "/opt", "/srv", "/boot",
                                   "/mnt", "/media", "/run"})
            QTest::newRow(shared) << QString::fromLatin1(shared) << true;
        QTest::newRow("/tmp with a trailing slash") << QStringLiteral("/tmp/") << true;
        QTest::newRow("/tmp through a link") << QStringLiteral("/proc/self/root/tmp") << true;
#endif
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

    // A folder holding only a link to home does not hold home: it is not
    // protected, and removing it removes the link alone.
    void folder_holding_a_link_to_home()
    {
        const QString show = scratch.filePath(QStringLiteral("with-link"));
        QVERIFY(QDir().mkpath(show));
        if (!QFile::link(home, show + QStringLiteral("/home")))
            QSKIP("symbolic links are not available here");
        QFile keep(home + QStringLiteral("/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QVERIFY(!is_protected_folder(show));
        QCOMPARE(remove_folder_tree(show, folder_identity(show)).outcome, FolderRemovalOutcome::Removed);
        QVERIFY(!QFileInfo::exists(show));
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/keep.txt")));
    }

    // Home, or a folder holding it, reached through a bind mount: another
    // path to the very same folder. Needs root; the mounts are made in a
    // mount namespace of their own, made for this test by unshare, so
    // nothing outside ever sees them.
    void bind_mount_alias_data()
    {
        QTest::addColumn<int>("levels");      // the folder this many levels above home is mounted again
        QTest::addColumn<QString>("folder");  // the folder judged, below the second mount
        QTest::addColumn<bool>("expected");
        const QString home_name = QFileInfo(home).fileName();
        const QString parent_name = QFileInfo(QFileInfo(home).path()).fileName();
        QTest::newRow("home itself through an alias") << 1 << home_name << true;
        QTest::newRow("alias of the home folder's parent") << 2 << parent_name << true;
        QTest::newRow("a folder beside home, through the alias") << 1 << QStringLiteral("beside") << false;
    }
    void bind_mount_alias()
    {
        QFETCH(int, levels);
        QFETCH(QString, folder);
        QFETCH(bool, expected);
#ifndef Q_OS_LINUX
        QSKIP("mount namespaces are a Linux facility");
#else
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        if (qEnvironmentVariableIsSet("LUMORA_MOUNT_TEST_CHILD")) {
            const QByteArray parent_pid = QByteArray::number(qint64(::getppid()));
            const QByteArray mine = mount_namespace("self");
            if (mine.isEmpty() || mine == mount_namespace(parent_pid))
                QFAIL("not in a mount namespace of its own: nothing mounted");
            QString source = home;
            for (int i = 0; i < levels; ++i)
                source = QFileInfo(source).path();
            const QString alias = scratch.filePath(QStringLiteral("alias"));
            QVERIFY(QDir().mkpath(alias));
            QVERIFY(QDir().mkpath(QFileInfo(home).path() + QStringLiteral("/beside")));
            QFile keep(home + QStringLiteral("/keep.txt"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.close();
            QVERIFY2(::mount(QFile::encodeName(source).constData(), QFile::encodeName(alias).constData(), nullptr,
                             MS_BIND, nullptr) == 0,
                     strerror(errno));
            const QString target = alias + QLatin1Char('/') + folder;
            const bool judged = is_protected_folder(target);
            // Removed only once judged protected: a wrong judgement would
            // take the test's own home along.
            const FolderRemovalOutcome outcome = expected && judged
                                                     ? remove_folder_tree(target, folder_identity(target)).outcome
                                                     : FolderRemovalOutcome::Protected;
            const bool kept = QFileInfo::exists(home + QStringLiteral("/keep.txt"));
            ::umount2(QFile::encodeName(alias).constData(), MNT_DETACH);
            QCOMPARE(judged, expected);
            QCOMPARE(outcome, FolderRemovalOutcome::Protected);
            QVERIFY(kept);
            return;
        }
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare here");
        const QStringList isolate{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private")};
        if (QProcess::execute(unshare, isolate + QStringList{QStringLiteral("true")}) != 0)
            QSKIP("no mount namespace can be made here");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMORA_MOUNT_TEST_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(unshare, isolate + QStringList{QCoreApplication::applicationFilePath(),
                                                   QStringLiteral("bind_mount_alias:")
                                                       + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : ProtectedFoldersTest::bind_mount_alias(")), qPrintable(output));
#endif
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
