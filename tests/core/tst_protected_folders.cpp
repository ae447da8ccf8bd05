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
#ifndef Q_OS_WIN
#include <pwd.h>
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

// Qt Test runs initTestCase once, then runs each test slot once per row of its "_data" partner,
// with cleanup after every row. The slots ask is_protected_folder for a verdict, and some also
// call remove_folder_tree to see that the refusal or the removal really happens on disk. The
// scratch folder is shared by the whole run, so what one slot creates there is still present for
// the next; that is why folders are made with mkpath, which accepts one that already exists.
class ProtectedFoldersTest : public QObject {
    Q_OBJECT

private:
    // A scratch folder outside home, so "not protected" rows mean something.
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/lumora-protect-XXXXXX")};
    QString home;
    QString original_cwd;
    // Kept together with home_was_set, because qgetenv returns an empty array both for an unset
    // variable and for an empty one, and cleanup has to tell the two apart.
    QByteArray original_home;
    bool home_was_set = false;

    // HOME as a row gives it: unset, empty, "/" or another folder.
    void set_home(const QString &value)
    {
        // The words in angle brackets are markers, not paths. Unset needs a marker because an
        // empty string is a case of its own: it leaves HOME defined with no text in it.
        if (value == QLatin1String("<unset>"))
            qunsetenv("HOME");
        else
            qputenv("HOME", QFile::encodeName(value == QLatin1String("<elsewhere>") ? scratch.filePath(QStringLiteral("elsewhere")) : value));
    }

    // Gives the first folder Qt lists for this kind, or an empty string when it lists none, so
    // callers must check for empty before building a path from it.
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
        original_home = qgetenv("HOME");
        home_was_set = qEnvironmentVariableIsSet("HOME");
        // The slash is added so that only real children count as inside: with home at /home/ann,
        // /home/ann/tmp fails this check but /home/ann-tmp passes.
        QVERIFY2(!QDir::cleanPath(scratch.path()).startsWith(home + QLatin1Char('/')),
                 "the scratch folder must lie outside home for this test");
        // Creates "show" and "season 1" in one call. Several slots use "show" as their unprotected
        // example, and relative_folders makes it the current folder, which works only if it
        // exists.
        QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("show/season 1")));
    }

    void cleanup()
    {
        // Done after every row, including failed and skipped ones, because relative_folders moves
        // the whole process and a later relative path would otherwise resolve against a leftover
        // folder.
        QDir::setCurrent(original_cwd);
        if (home_was_set)
            qputenv("HOME", original_home);
        else
            qunsetenv("HOME");
        // Takes away the made-up accounts that homes_whatever_home_says installs, so later slots
        // are not judged against them.
        set_account_homes_source({});
    }

    void absolute_folders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("expected");
        const QString s = QDir::cleanPath(scratch.path());
        QTest::newRow("root") << QStringLiteral("/") << true;
        // There are more dot-dots than a usual temporary path has levels. From /tmp/x/show three
        // climbs reach the root, and the surplus ones stay there.
        QTest::newRow("root through dot-dots") << s + QStringLiteral("/show/../../../../../..") << true;
        QTest::newRow("home") << home << true;
        QTest::newRow("home with trailing slash") << home + QLatin1Char('/') << true;
        QTest::newRow("home spelled with a dot-dot") << home + QStringLiteral("/x/..") << true;
        // The parent is not home, but deleting it would take home along.
        QTest::newRow("parent of home") << QFileInfo(home).path() << true;
        QTest::newRow("folder inside home") << home + QStringLiteral("/some show") << false;
        // Catches a plain prefix comparison: /home/ann-other begins with the text /home/ann yet is
        // a separate folder.
        QTest::newRow("name that only starts like home") << home + QStringLiteral("-other") << false;
        QTest::newRow("scratch folder") << s + QStringLiteral("/show") << false;
        QTest::newRow("nested scratch folder") << s + QStringLiteral("/show/season 1") << false;
        // Nothing exists at this path, so the verdict has to come out as unprotected without a
        // folder to look at.
        QTest::newRow("missing folder") << s + QStringLiteral("/gone") << false;
#ifndef Q_OS_WIN
        // Shared and system folders: a file saved straight into /tmp must
        // not take everyone's files along.
        for (const char *shared : {"/tmp", "/var/tmp", "/dev/shm", "/usr", "/etc", "/var", "/opt", "/srv", "/boot",
                                   "/mnt", "/media", "/run"})
            QTest::newRow(shared) << QString::fromLatin1(shared) << true;
        QTest::newRow("/tmp with a trailing slash") << QStringLiteral("/tmp/") << true;
        // /proc/self/root is a link to the root folder of the running process, so this path
        // reaches /tmp although its text looks nothing like it.
        QTest::newRow("/tmp through a link") << QStringLiteral("/proc/self/root/tmp") << true;
#endif
        // The top of another mounted volume is a drive root: a file on a
        // stick mounted under /media must never take the whole stick along.
        for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
            const QString top = QDir::cleanPath(volume.rootPath());
            // The root already has its own row, and a mount point can also be a single file, which
            // is no folder to judge. The first volume that passes is enough, hence the break.
            if (top != QLatin1String("/") && QFileInfo(top).isDir()) {
                QTest::newRow("mounted volume root") << top << true;
                break;
            }
        }
        // The kinds and the names are matched by position, and the loop bound of 6 is the length
        // of both lists; a new entry has to go into both and raise the bound.
        const QStandardPaths::StandardLocation kinds[] = {
            QStandardPaths::DesktopLocation,  QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
            QStandardPaths::MusicLocation,    QStandardPaths::PicturesLocation,  QStandardPaths::MoviesLocation};
        const char *names[] = {"desktop", "documents", "downloads", "music", "pictures", "videos"};
        for (int i = 0; i < 6; ++i) {
            const QString location = first_location(kinds[i]);
            // Without this check the rows would hold an empty path, which is judged as the current
            // folder and not as a user folder.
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
        // The first part does not exist, so the path cannot be walked on disk; it has to be
        // reduced as text, which leaves the current folder, here home.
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
        // The folder must be entered before judging, since the same text gives different answers:
        // "." is protected in home and not in scratch/show.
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
        // The counterpart of the check above: an answer of "protected" for everything would pass
        // the first line and fail here.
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
        // A marker file in the real home. If removal followed the link, this file would be gone
        // and the last check would fail.
        QFile keep(home + QStringLiteral("/keep.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QVERIFY(!is_protected_folder(show));
        // The identity is taken from the folder just before the call and handed over with the
        // path, so the removal can relate the path to the folder that was meant.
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
        // With home at /a/b/c, the names are "c" and "b". One level up mounts /a/b, so alias/c is
        // home itself; two levels up mounts /a, so alias/b is the folder holding home. The
        // "beside" row also mounts /a/b, but alias/beside is only a sibling of home and stays
        // unprotected.
        const QString home_name = QFileInfo(home).fileName();
        const QString parent_name = QFileInfo(QFileInfo(home).path()).fileName();
        QTest::newRow("home itself through an alias") << 1 << home_name << true;
        QTest::newRow("alias of the home folder's parent") << 2 << parent_name << true;
        QTest::newRow("a folder beside home, through the alias") << 1 << QStringLiteral("beside") << false;
    }
    // The body has two roles. The first run starts this same test program again under unshare for
    // the current row; the second run, recognised by an environment variable, does the mounting
    // and judging. The first run then reads the outcome from the exit code and the output.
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
            // The sibling folder for the "beside" row has to exist before the mount, so that the
            // alias shows a real folder there.
            QVERIFY(QDir().mkpath(QFileInfo(home).path() + QStringLiteral("/beside")));
            QFile keep(home + QStringLiteral("/keep.txt"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.close();
            // A bind mount shows an existing folder at a second path, so it needs neither a file
            // system type nor options, hence the null arguments.
            QVERIFY2(::mount(QFile::encodeName(source).constData(), QFile::encodeName(alias).constData(), nullptr,
                             MS_BIND, nullptr) == 0,
                     strerror(errno));
            const QString target = alias + QLatin1Char('/') + folder;
            // Verdict, outcome and marker are stored first and compared only after the unmount: a
            // failing QCOMPARE returns from the slot at once and would leave the alias mounted.
            const bool judged = is_protected_folder(target);
            // Removed only once judged protected: a wrong judgement would
            // take the test's own home along.
            const FolderRemovalOutcome outcome = expected && judged
                                                     ? remove_folder_tree(target, folder_identity(target)).outcome
                                                     : FolderRemovalOutcome::Protected;
            const bool kept = QFileInfo::exists(home + QStringLiteral("/keep.txt"));
            ::umount2(QFile::encodeName(alias).constData(), MNT_DETACH);
            QCOMPARE(judged, expected);
            // Carries weight in the rows that expect protection, where the removal was really
            // tried. In the "beside" row nothing is removed and the outcome is the preset value.
            QCOMPARE(outcome, FolderRemovalOutcome::Protected);
            QVERIFY(kept);
            return;
        }
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare here");
        // Asks for a new mount namespace with private propagation, so mounts made inside are not
        // passed on to the namespace it was copied from.
        const QStringList isolate{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private")};
        // A trial run with the harmless command "true". A machine that forbids new namespaces
        // leads to a skip here instead of a failure below.
        if (QProcess::execute(unshare, isolate + QStringList{QStringLiteral("true")}) != 0)
            QSKIP("no mount namespace can be made here");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMORA_MOUNT_TEST_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Qt Test accepts "slot:row" as an argument, so the child runs just the current row, for
        // example "bind_mount_alias:home itself through an alias".
        child.start(unshare, isolate + QStringList{QCoreApplication::applicationFilePath(),
                                                   QStringLiteral("bind_mount_alias:")
                                                       + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        // The exit code is not enough, because a skipped test also ends with 0. The PASS line
        // proves that the child really ran the row.
        QVERIFY2(output.contains(QStringLiteral("PASS   : ProtectedFoldersTest::bind_mount_alias(")), qPrintable(output));
#endif
    }

#ifndef Q_OS_WIN
    // The user's home is the one the password database names, whatever HOME
    // says; so are its standard folders, under their usual names and under
    // the names its user-dirs.dirs gives. Every other account's home is
    // guarded too, and so is any folder holding one. The accounts here are
    // made up, in the scratch folder.
    void homes_whatever_home_says_data()
    {
        QTest::addColumn<QString>("home_variable");
        QTest::newRow("HOME unset") << QStringLiteral("<unset>");
        QTest::newRow("HOME empty") << QString();
        QTest::newRow("HOME is /") << QStringLiteral("/");
        QTest::newRow("HOME is another folder") << QStringLiteral("<elsewhere>");
    }
    void homes_whatever_home_says()
    {
        QFETCH(QString, home_variable);
        const QString own = scratch.filePath(QStringLiteral("accounts/u"));
        const QString bob = scratch.filePath(QStringLiteral("others/bob"));
        const QString videos = own + QStringLiteral("/Videos");
        for (const QString &file : {videos + QStringLiteral("/clip.mp4"), videos + QStringLiteral("/other.mp4"),
                                    bob + QStringLiteral("/keep.txt"),
                                    scratch.filePath(QStringLiteral("others-beside/keep.txt"))}) {
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QFile made(file);
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir().mkpath(videos + QStringLiteral("/show")));
        QVERIFY(QDir().mkpath(own + QStringLiteral("/.config")));
        QFile dirs(own + QStringLiteral("/.config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // One folder is given relative to $HOME and one as a full path. The rows below expect the
        // first under the account's own folder in every case, even while the HOME variable is
        // unset or points elsewhere.
        dirs.write("# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/\xd0\x92\xd0\xb8\xd0\xb4\xd0\xb5\xd0\xbe\"\n"
                   "XDG_MUSIC_DIR=\"" + QFile::encodeName(scratch.filePath(QStringLiteral("music"))) + "\"\n");
        dirs.close();
        QVERIFY(QDir().mkpath(own + QString::fromUtf8("/Видео")));
        // The lambda holds copies of both paths, so it stays valid after the local variables are
        // gone. The user's own home is also in the list of all accounts, as it would be in a
        // password database.
        set_account_homes_source([own, bob] { return AccountHomes{own, {bob, own}}; });
        set_home(home_variable);

        // Documents and music are never created, so they must be recognised by path alone.
        // "accounts" and "others" are protected for the homes they hold, while "others-beside"
        // merely shares the beginning of a name. A subfolder such as Videos/show stays deletable.
        const struct {
            QString folder;
            bool expected;
        } rows[] = {
            {own, true},
            {videos, true},
            {own + QString::fromUtf8("/Видео"), true},
            {own + QStringLiteral("/Documents"), true},
            {scratch.filePath(QStringLiteral("music")), true},
            {scratch.filePath(QStringLiteral("accounts")), true},
            {bob, true},
            {scratch.filePath(QStringLiteral("others")), true},
            {videos + QStringLiteral("/show"), false},
            {scratch.filePath(QStringLiteral("others-beside")), false},
            {QStringLiteral("/home"), true},
        };
        for (const auto &row : rows)
            QVERIFY2(is_protected_folder(row.folder) == row.expected, qPrintable(row.folder));

        // The file's folder is the user's videos folder: ticking "delete the
        // folder too" deletes the file alone.
        for (const QString &folder : {videos, scratch.filePath(QStringLiteral("others"))}) {
            // The removal is called without asking is_protected_folder first, and with a matching
            // identity, so the refusal has to come from remove_folder_tree itself.
            const FolderRemovalResult result = remove_folder_tree(folder, folder_identity(folder));
            QCOMPARE(result.outcome, FolderRemovalOutcome::Protected);
        }
        QVERIFY(QFileInfo::exists(videos + QStringLiteral("/clip.mp4")));
        QVERIFY(QFileInfo::exists(videos + QStringLiteral("/other.mp4")));
        QVERIFY(QFileInfo::exists(bob + QStringLiteral("/keep.txt")));
    }

    // The same with the machine's own password database: the real home of
    // whoever runs the test (only judged here, never touched) and /home.
    void real_home_whatever_home_says_data()
    {
        QTest::addColumn<QString>("home_variable");
        QTest::newRow("HOME unset") << QStringLiteral("<unset>");
        QTest::newRow("HOME is /") << QStringLiteral("/");
        QTest::newRow("HOME is another folder") << QStringLiteral("<elsewhere>");
    }
    void real_home_whatever_home_says()
    {
        QFETCH(QString, home_variable);
        const passwd *user = ::getpwuid(::getuid());
        // Skips users without an entry, with an empty or relative path, or with "/" as home. The
        // last would be protected as the root anyway and prove nothing about homes.
        if (!user || !user->pw_dir || user->pw_dir[0] != '/' || QByteArray(user->pw_dir) == "/")
            QSKIP("this user has no home folder of its own");
        // Copied into a string at once, because getpwuid returns storage that a later password
        // lookup may overwrite.
        const QString real_home = QFile::decodeName(user->pw_dir);
        set_home(home_variable);
        QVERIFY2(is_protected_folder(real_home), qPrintable(real_home));
        // The Videos folder need not exist on this machine; its usual name under the real home is
        // enough to protect it.
        QVERIFY(is_protected_folder(real_home + QStringLiteral("/Videos")));
        QVERIFY(is_protected_folder(QStringLiteral("/home")));
        QVERIFY(!is_protected_folder(scratch.filePath(QStringLiteral("show"))));
    }
#endif

    // A folder that holds a standard user folder would take it along.
    void folder_holding_a_user_folder()
    {
        const QString videos = first_location(QStandardPaths::MoviesLocation);
        // When the videos folder is home itself, its parent is the parent of home, which
        // absolute_folders already covers.
        if (videos.isEmpty() || videos == home)
            QSKIP("no separate videos folder here");
        // For a videos folder at /home/ann/Videos this judges /home/ann; where it lies elsewhere,
        // say /data/media/Videos, the parent /data/media is protected only for what it holds.
        QVERIFY(is_protected_folder(QFileInfo(videos).path()));
    }
};

// bind_mount_alias starts this same program again with a slot and row name, so the command line
// has to reach Qt Test from here.
LUMORA_TEST_GUILESS_MAIN(ProtectedFoldersTest)
#include "tst_protected_folders.moc"
