// Removing a watched file's folder stays inside that folder: never onto
// another file system, never through a link, never into a folder other than
// the one offered. And a test started by hand never sees the real home.
#include "common/test_env.h"
#include "core/folder_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(FolderRemovalOutcome)

namespace {

bool make_file(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Every entry below `root` (links not followed), relative to it, sorted.
QStringList listing(const QString &root)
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

#ifdef Q_OS_LINUX
QByteArray mount_namespace(const QByteArray &pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/mnt").arg(QString::fromLatin1(pid))).toUtf8();
}
#endif

} // namespace

class FolderRemovalTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> scratch;
    QString root;  // the scratch folder, links resolved

    QString at(const QString &relative) const { return QDir(root).filePath(relative); }

private slots:
    void init()
    {
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
        root = QFileInfo(scratch->path()).canonicalFilePath();
    }
    void cleanup() { scratch.reset(); }

    // Each row builds a tree under the scratch folder, then removes `folder`.
    // `other_device` is an entry the walk is told lies on a second device;
    // `swap` renames the folder after the offer and puts `swap` in its place.
    void trees_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("links");  // "name=target" pairs, target as written
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("other_device");
        QTest::addColumn<QString>("swap");       // "", "folder" or "link"
        QTest::addColumn<FolderRemovalOutcome>("outcome");
        QTest::addColumn<QStringList>("left");   // everything left under the scratch folder

        const QStringList show{"show/1.mp4", "show/2.mp4", "show/extras/notes.txt", "show/.hidden"};
        const QStringList outside{"outside/keep.txt", "outside/deep/keep.txt"};
        const QStringList outside_left{"outside", "outside/deep", "outside/deep/keep.txt", "outside/keep.txt"};

        QTest::newRow("plain folder") << show << QStringList() << "show" << "" << "" << FolderRemovalOutcome::Removed
                                      << QStringList();
        QTest::newRow("links inside pointing out")
            << show + outside << QStringList{"show/out=../outside", "show/extras/keep=../../outside/keep.txt"} << "show"
            << "" << "" << FolderRemovalOutcome::Removed << outside_left;
        QTest::newRow("link inside to a second device is removed as a link")
            << show + outside << QStringList{"show/out=../outside"} << "show" << "outside" << ""
            << FolderRemovalOutcome::Removed << outside_left;
        QTest::newRow("folder reached through a link")
            << QStringList{"real/show/1.mp4", "real/show/sub/2.mp4", "real/other.txt"}
            << QStringList{"show=real/show"} << "show" << "" << "" << FolderRemovalOutcome::Removed
            << QStringList{"real", "real/other.txt"};
        QTest::newRow("second device right below")
            << show << QStringList() << "show" << "show/extras" << "" << FolderRemovalOutcome::OtherFileSystem
            << QStringList{".hidden", "1.mp4", "2.mp4", "extras", "extras/notes.txt"};
        QTest::newRow("second device deep below, after files that would go first")
            << QStringList{"show/1.mp4", "show/a/b/c/stick/x.bin"} << QStringList() << "show" << "show/a/b/c/stick"
            << "" << FolderRemovalOutcome::OtherFileSystem
            << QStringList{"1.mp4", "a", "a/b", "a/b/c", "a/b/c/stick", "a/b/c/stick/x.bin"};
        QTest::newRow("second device below a folder reached through a link")
            << QStringList{"real/show/1.mp4", "real/show/disk/x.bin"} << QStringList{"show=real/show"} << "show"
            << "real/show/disk" << "" << FolderRemovalOutcome::OtherFileSystem
            << QStringList{"real", "real/show", "real/show/1.mp4", "real/show/disk", "real/show/disk/x.bin", "show"};
        QTest::newRow("folder swapped for another after the offer")
            << show << QStringList() << "show" << "" << "folder" << FolderRemovalOutcome::Changed << QStringList();
        QTest::newRow("folder swapped for a link after the offer")
            << show + outside << QStringList() << "show" << "" << "link" << FolderRemovalOutcome::Changed
            << QStringList();
        QTest::newRow("missing folder") << QStringList() << QStringList() << "gone" << "" << ""
                                        << FolderRemovalOutcome::Missing << QStringList();
    }
    void trees()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, links);
        QFETCH(QString, folder);
        QFETCH(QString, other_device);
        QFETCH(QString, swap);
        QFETCH(FolderRemovalOutcome, outcome);
        QFETCH(QStringList, left);

        for (const QString &file : files)
            QVERIFY(make_file(at(file)));
        for (const QString &link : links) {
            const QString name = link.section(QLatin1Char('='), 0, 0);
            if (!QFile::link(link.section(QLatin1Char('='), 1), at(name)))
                QSKIP("symbolic links are not available here");
        }

        const FolderIdentity offered = folder_identity(at(folder));
        QCOMPARE(offered.valid, outcome != FolderRemovalOutcome::Missing);
        QStringList expected_left = left;
        if (!swap.isEmpty()) {
            // The user's folder moves away; an unrelated tree takes its name.
            QVERIFY(QDir(root).rename(folder, QStringLiteral("moved")));
            if (swap == QLatin1String("folder"))
                QVERIFY(make_file(at(folder + QStringLiteral("/1.mp4"))));
            else
                QVERIFY(QFile::link(QStringLiteral("outside"), at(folder)));
            expected_left = listing(root);
            QVERIFY(expected_left.contains(QStringLiteral("moved/1.mp4")));
        }

        const QString other = other_device.isEmpty() ? QString() : at(other_device);
        QStringList asked;
        const EntryDevice device_of = [&](const QString &path) -> std::optional<quint64> {
            asked << path;
            const std::optional<quint64> device = entry_device(path);
            if (device && QDir::cleanPath(path) == other)
                return *device + 1;
            return device;
        };

        const FolderRemovalResult result = remove_folder_tree(at(folder), offered, device_of);
        QCOMPARE(result.outcome, outcome);
        if (!swap.isEmpty()) {
            QCOMPARE(listing(root), expected_left);
            return;
        }
        if (outcome == FolderRemovalOutcome::OtherFileSystem) {
            QCOMPARE(result.entry, other);
            // Nothing at all was removed.
            QCOMPARE(listing(links.isEmpty() ? at(folder) : root), left);
            return;
        }
        QVERIFY(!QFileInfo::exists(at(folder)) && !QFileInfo(at(folder)).isSymLink());
        QCOMPARE(listing(root), left);
        // A link inside was never followed: nothing outside was asked about.
        for (const QString &path : asked)
            QVERIFY2(!path.startsWith(at(QStringLiteral("outside"))), qPrintable(path));
    }

    // The folder is judged where it really is: a link to the home folder is
    // the home folder, and nothing in it goes.
    void link_to_a_protected_folder()
    {
        const QString home = QDir::homePath();
        QVERIFY(make_file(QDir(home).filePath(QStringLiteral("precious.txt"))));
        const QString link = at(QStringLiteral("show"));
        if (!QFile::link(home, link))
            QSKIP("symbolic links are not available here");
        const FolderRemovalResult result = remove_folder_tree(link, folder_identity(link));
        QCOMPARE(result.outcome, FolderRemovalOutcome::Protected);
        QVERIFY(QFileInfo::exists(QDir(home).filePath(QStringLiteral("precious.txt"))));
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // A real file system mounted inside the folder: a tmpfs (another device)
    // and a bind mount of a folder beside it (the same device, a mount
    // point). Needs root; the mounts are made in a mount namespace of their
    // own, made for this test by unshare, so nothing outside ever sees them.
    void real_mount_below_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("tmpfs") << QStringLiteral("tmpfs");
        QTest::newRow("bind mount") << QStringLiteral("bind");
    }
    void real_mount_below()
    {
        QFETCH(QString, kind);
#ifndef Q_OS_LINUX
        QSKIP("mount namespaces are a Linux facility");
#else
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        if (qEnvironmentVariableIsSet("LUMORA_MOUNT_TEST_CHILD")) {
            // Only in a namespace not shared with the test that started us.
            const QByteArray parent = QByteArray::number(qint64(::getppid()));
            const QByteArray mine = mount_namespace("self");
            if (mine.isEmpty() || mine == mount_namespace(parent))
                QFAIL("not in a mount namespace of its own: nothing mounted");
            const QString stick = at(QStringLiteral("show/stick"));
            QVERIFY(make_file(at(QStringLiteral("show/1.mp4"))));
            QVERIFY(QDir().mkpath(stick));
            if (kind == QLatin1String("tmpfs")) {
                QVERIFY2(::mount("none", QFile::encodeName(stick).constData(), "tmpfs", 0, "size=1m") == 0,
                         strerror(errno));
            } else {
                QVERIFY(make_file(at(QStringLiteral("precious/data.txt"))));
                QVERIFY2(::mount(QFile::encodeName(at(QStringLiteral("precious"))).constData(),
                                 QFile::encodeName(stick).constData(), nullptr, MS_BIND, nullptr) == 0,
                         strerror(errno));
            }
            QVERIFY(make_file(stick + QStringLiteral("/data.txt")));
            const FolderRemovalResult result = remove_folder_tree(at(QStringLiteral("show")));
            const bool kept = QFileInfo::exists(stick + QStringLiteral("/data.txt"))
                              && QFileInfo::exists(at(QStringLiteral("show/1.mp4")));
            ::umount2(QFile::encodeName(stick).constData(), MNT_DETACH);
            QCOMPARE(result.outcome, FolderRemovalOutcome::OtherFileSystem);
            QCOMPARE(result.entry, stick);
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
                                                   QStringLiteral("real_mount_below:") + QString::fromLatin1(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : FolderRemovalTest::real_mount_below(")), qPrintable(output));
#endif
    }

    // Started by hand, outside CTest, with the user's own HOME: the test's
    // home folder (where tests delete files) is still a private one.
    void hand_run_has_a_private_home()
    {
        if (qEnvironmentVariableIsSet("LUMORA_REPORT_HOME")) {
            const QByteArray line = "home=" + QFile::encodeName(QDir::homePath()) + "\ntmp="
                                    + QFile::encodeName(QDir::tempPath()) + "\nappdata=" + qgetenv("LOCALAPPDATA")
                                    + "\nruntime=" + qgetenv("XDG_RUNTIME_DIR") + "\n";
            fputs(line.constData(), stdout);
            return;
        }
        const QString user_home = at(QStringLiteral("user-home"));
        QVERIFY(QDir().mkpath(user_home));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), user_home);
        for (const char *name : {"LOCALAPPDATA", "TMPDIR", "XDG_RUNTIME_DIR", lumora_test::kPrivateRoot})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LUMORA_REPORT_HOME"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hand_run_has_a_private_home")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
        QString home;
        QStringList others;
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("home=")))
                home = line.mid(5);
            else if (line.startsWith(QLatin1String("tmp=")) || line.startsWith(QLatin1String("appdata="))
                     || line.startsWith(QLatin1String("runtime=")))
                others << line.section(QLatin1Char('='), 1);
        }
        QVERIFY2(!home.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(home != user_home && !home.startsWith(user_home + QLatin1Char('/')), qPrintable(home));
        // All four lie together in one private folder.
        const QString private_root = QFileInfo(home).path();
        QCOMPARE(others.size(), 3);
        for (const QString &folder : others) {
            QVERIFY2(QFileInfo(folder).path() == private_root, qPrintable(folder));
            QVERIFY2(!folder.startsWith(user_home), qPrintable(folder));
        }
    }
};

LUMORA_TEST_GUILESS_MAIN(FolderRemovalTest)
#include "tst_folder_removal.moc"
