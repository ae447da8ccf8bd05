// Removing a watched file's folder stays inside that folder: never onto
// another file system, never through a link, never into a folder other than
// the one offered. And a test started by hand never sees the real home.
#include "common/removal_fixture.h"
#include "common/test_env.h"
#include "core/folder_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(FolderRemovalOutcome)
Q_DECLARE_METATYPE(FolderRemovalResult)

namespace {

using lumora_test::listing;
using lumora_test::make_file;

#ifdef Q_OS_LINUX
QByteArray mount_namespace(const QByteArray &pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/mnt").arg(QString::fromLatin1(pid))).toUtf8();
}

// A chain of `levels` folders named `name` below `top`, each also holding
// `files` small files: deeper than any path the system takes, so it is made
// folder by folder from the one above.
bool make_chain(const QString &top, int levels, int files, const char *name = "d")
{
    if (!QDir().mkpath(top))
        return false;
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        for (int f = 0; f < files; ++f) {
            const int file = ::openat(fd, QByteArray("f" + QByteArray::number(f)).constData(),
                                      O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file < 0) {
                ::close(fd);
                return false;
            }
            ::close(file);
        }
        const int below = ::mkdirat(fd, name, 0755) == 0 ? ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = below;
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Lowers the soft limit of open descriptors while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        struct rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(soft, saved_.rlim_cur);
        ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit()
    {
        if (ok_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool ok() const { return ok_; }

private:
    struct rlimit saved_ {};
    bool ok_ = false;
};
#endif

} // namespace

class FolderRemovalTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> scratch;
    QString root;  // the scratch folder, links resolved

    QString at(const QString &relative) const { return QDir(root).filePath(relative); }

#ifdef Q_OS_LINUX
    QStringList locked;  // entries made unremovable, freed again at cleanup

    // Makes `file` an entry no one may remove: immutable for root, for
    // anyone else a file in a folder without write permission. Empty when
    // the file system cannot do either.
    static bool set_immutable(const QString &path, bool on)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    QString lock(const QString &file)
    {
        if (::geteuid() == 0) {
            if (!set_immutable(file, true))
                return QString();
            locked << file;
            return file;
        }
        const QString folder = QFileInfo(file).path();
        if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner))
            return QString();
        locked << folder;
        return folder;
    }
#endif

private slots:
    void init()
    {
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
        root = QFileInfo(scratch->path()).canonicalFilePath();
    }
    void cleanup()
    {
#ifdef Q_OS_LINUX
        for (const QString &entry : std::as_const(locked)) {
            if (::geteuid() == 0)
                set_immutable(entry, false);
            else
                QFile::setPermissions(entry, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        locked.clear();
#endif
        scratch.reset();
    }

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
        FolderRemovalSeams seams;
        seams.device_of = [&](const QString &path, quint64 device) -> quint64 {
            asked << path;
            return QDir::cleanPath(path) == other ? device + 1 : device;
        };
        const FolderRemovalResult result = remove_folder_tree(at(folder), offered, seams);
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
        // A link inside was never followed: nothing outside, and nothing
        // below a link, was asked about.
        for (const QString &path : asked) {
            QVERIFY2(!path.startsWith(at(QStringLiteral("outside"))), qPrintable(path));
            for (const QString &link : links)
                QVERIFY2(!path.startsWith(at(link.section(QLatin1Char('='), 0, 0)) + QLatin1Char('/')), qPrintable(path));
        }
    }

#ifdef Q_OS_LINUX
    // A subfolder swapped for a link to a folder outside (both names
    // exchanged at once, as a hostile user or a busy program could), after
    // the tree was examined or once the first entry is gone: the removal
    // never follows the link, and the outside folder stays whole.
    void swapped_for_a_link_data()
    {
        QTest::addColumn<QString>("when");     // "examined" or "first removed"
        QTest::addColumn<QString>("link_at");  // where the link waits to be swapped in
        QTest::newRow("after the examination, link from beside the tree") << "examined" << "waiting";
        QTest::newRow("after the examination, link inside the tree") << "examined" << "show/zz-link";
        QTest::newRow("during the removal, link from beside the tree") << "first removed" << "waiting";
        QTest::newRow("during the removal, link inside the tree") << "first removed" << "show/zz-link";
    }
    void swapped_for_a_link()
    {
        QFETCH(QString, when);
        QFETCH(QString, link_at);
        QStringList folders;
        for (int i = 0; i < 8; ++i) {
            const QString folder = at(QStringLiteral("show/d%1").arg(i));
            folders << folder;
            for (const char *file : {"/1.mp4", "/2.mp4", "/deep/3.mp4"})
                QVERIFY(make_file(folder + QLatin1String(file)));
        }
        for (int i = 0; i < 300; ++i)
            QVERIFY(make_file(at(QStringLiteral("outside/f%1.txt").arg(i))));
        QVERIFY(make_file(at(QStringLiteral("outside/deep/keep.txt"))));
        const QStringList outside = listing(at(QStringLiteral("outside")));
        const QString link = at(link_at);
        QVERIFY(QFile::link(at(QStringLiteral("outside")), link));

        // Exchanges the link with a folder of the tree the removal has not
        // reached yet (not one it is inside of now).
        QString swapped;
        const auto swap = [&](const QString &busy) {
            if (!QFileInfo(link).isSymLink() && !QFile::link(at(QStringLiteral("outside")), link))
                return;  // the link itself went first: a new one waits
            for (const QString &folder : std::as_const(folders)) {
                const QFileInfo info(folder);
                if (!info.isDir() || info.isSymLink() || busy.startsWith(folder + QLatin1Char('/')))
                    continue;
                if (::renameat2(AT_FDCWD, QFile::encodeName(folder).constData(), AT_FDCWD,
                                QFile::encodeName(link).constData(), RENAME_EXCHANGE) == 0)
                    swapped = folder;
                return;
            }
        };
        FolderRemovalSeams seams;
        QStringList asked;
        seams.device_of = [&](const QString &path, quint64 device) {
            if (!swapped.isEmpty())
                asked << path;  // what the removal looks at once the link is in place
            return device;
        };
        seams.examined = [&] {
            if (when == QLatin1String("examined"))
                swap(QString());
        };
        seams.removed = [&](const QString &path) {
            if (when == QLatin1String("first removed") && swapped.isEmpty() && path != link)
                swap(path);
        };
        const FolderRemovalResult result = remove_folder_tree(at(QStringLiteral("show")),
                                                              folder_identity(at(QStringLiteral("show"))), seams);
        QVERIFY2(!swapped.isEmpty(), "nothing was swapped");
        QCOMPARE(listing(at(QStringLiteral("outside"))), outside);
        if (link.startsWith(at(QStringLiteral("show/")))) {
            // A link the walk had passed already comes back: the folder
            // put under its name is not seen again and stays, and is counted.
            if (result.outcome != FolderRemovalOutcome::Removed) {
                QCOMPARE(result.outcome, FolderRemovalOutcome::Failed);
                QCOMPARE(result.left, listing(at(QStringLiteral("show"))).size());
            }
        } else {
            QCOMPARE(result.outcome, FolderRemovalOutcome::Removed);
            // The folder swapped out of the tree is no longer the user's to lose.
            QCOMPARE(listing(link), QStringList({"1.mp4", "2.mp4", "deep", "deep/3.mp4"}));
        }
        if (result.outcome == FolderRemovalOutcome::Removed)
            QVERIFY(!QFileInfo::exists(at(QStringLiteral("show"))));
        QVERIFY(!asked.isEmpty());
        for (const QString &path : std::as_const(asked))
            QVERIFY2(!path.startsWith(swapped + QLatin1Char('/')), qPrintable(path));
    }

    // An entry no one may remove (immutable for root, in a folder without
    // write permission for anyone else): found before anything goes, nothing
    // goes. Made so during the removal: it stops there and counts what went
    // and what stayed.
    void entry_that_cannot_be_removed_data()
    {
        QTest::addColumn<bool>("during");
        QTest::newRow("before the removal") << false;
        QTest::newRow("during the removal") << true;
    }
    void entry_that_cannot_be_removed()
    {
        QFETCH(bool, during);
        const QStringList files{"show/a/1.mp4", "show/b/2.mp4", "show/c/d/3.mp4", "show/keep/locked.txt",
                                "show/4.mp4"};
        for (const QString &file : files)
            QVERIFY(make_file(at(file)));
        const QStringList before = listing(at(QStringLiteral("show")));
        QString refused;
        if (!during) {
            refused = lock(at(QStringLiteral("show/keep/locked.txt")));
            if (refused.isEmpty())
                QSKIP("this file system cannot keep an entry from being removed");
        }
        QStringList removed;
        FolderRemovalSeams seams;
        seams.removed = [&](const QString &path) {
            removed << path;
            if (!during || !refused.isEmpty())
                return;
            for (const QString &file : files) {
                if (QFileInfo::exists(at(file))) {
                    refused = lock(at(file));
                    return;
                }
            }
        };
        const FolderRemovalResult result = remove_folder_tree(at(QStringLiteral("show")), FolderIdentity(), seams);
        if (refused.isEmpty())
            QSKIP("this file system cannot keep an entry from being removed");
        QCOMPARE(result.outcome, FolderRemovalOutcome::Failed);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(result.removed, removed.size());
        if (!during) {
            QCOMPARE(result.entry, refused);
            QCOMPARE(result.removed, 0);
            QCOMPARE(listing(at(QStringLiteral("show"))), before);
            return;
        }
        QVERIFY(result.removed > 0);
        QCOMPARE(result.left, listing(at(QStringLiteral("show"))).size());
        QVERIFY(result.left > 0);
    }
#endif

#ifdef Q_OS_LINUX
    // A tree far deeper than wide: removed whole, without the removal's own
    // descriptors running out (the soft limit here is far below the depth),
    // and with a cost that grows with the entries, not with their square.
    void deep_tree_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<int>("files");  // at each level
        QTest::newRow("3000 folders in a chain") << 3000 << 0;
        QTest::newRow("500 folders with files at each level") << 500 << 3;
    }
    void deep_tree()
    {
        QFETCH(int, levels);
        QFETCH(int, files);
        QVERIFY(make_chain(at(QStringLiteral("show")), levels, files));
        QVERIFY(make_file(at(QStringLiteral("outside/keep.txt"))));
        FolderRemovalResult result;
        {
            const DescriptorLimit limit(256);
            QVERIFY(limit.ok());
            result = remove_folder_tree(at(QStringLiteral("show")), folder_identity(at(QStringLiteral("show"))));
        }
        QVERIFY2(result.outcome == FolderRemovalOutcome::Removed, qPrintable(result.error));
        QCOMPARE(result.removed, levels * (files + 1));
        QVERIFY(!QFileInfo::exists(at(QStringLiteral("show"))));
        QCOMPARE(listing(root), QStringList({"outside", "outside/keep.txt"}));
    }

    // A folder far below the top is moved out of the tree, into the folder
    // that holds the tree, while the removal is inside it. The walk, having
    // let go of the folders far above, finds its way back up by identity:
    // it never takes the moved folder's new home for the folder it left,
    // where names of the same kind would go.
    void folder_moved_out_while_below()
    {
        // Each level holds files f0..f29 and the next level, b; so does the
        // folder holding the tree.
        const QString top = at(QStringLiteral("show"));
        QVERIFY(make_chain(top, 200, 30, "b"));
        for (int i = 0; i < 30; ++i)
            QVERIFY(make_file(at(QStringLiteral("f%1").arg(i))));
        QString level = top;
        for (int i = 0; i < 60; ++i)
            level += QStringLiteral("/b");
        bool moved = false;
        FolderRemovalSeams seams;
        seams.removed = [&](const QString &path) {
            // Once the walk is far below, the folder at level 61 moves.
            if (!moved && path.count(QStringLiteral("/b")) > 150)
                moved = ::rename(QFile::encodeName(level + QStringLiteral("/b")).constData(),
                                 QFile::encodeName(at(QStringLiteral("moved"))).constData())
                        == 0;
        };
        const FolderRemovalResult result = remove_folder_tree(top, folder_identity(top), seams);
        QVERIFY(moved);
        QCOMPARE(result.outcome, FolderRemovalOutcome::Changed);
        for (int i = 0; i < 30; ++i)
            QVERIFY(QFileInfo::exists(at(QStringLiteral("f%1").arg(i))));
        QVERIFY(QFileInfo(at(QStringLiteral("moved"))).isDir());
        QVERIFY(QFileInfo(level).isDir());
    }

    // Another program swaps the name of a folder the removal has emptied with
    // an empty folder elsewhere, over and over, as the removal takes the
    // emptied folder away: the folder itself, or one inside it. The empty
    // folder never goes, and the removal is reported done only when the
    // folder it emptied is gone; otherwise the folder was changed.
    void emptied_folder_swapped_while_removed_data()
    {
        QTest::addColumn<QString>("swapped");  // the folder whose name is swapped
        QTest::newRow("the folder itself") << QStringLiteral("show");
        QTest::newRow("a folder inside") << QStringLiteral("show/sub");
    }
    void emptied_folder_swapped_while_removed()
    {
        QFETCH(QString, swapped);
        const QByteArray swapped_name = QFile::encodeName(at(swapped));
        const QByteArray empty_name = QFile::encodeName(at(QStringLiteral("outside/empty")));
        // Each round is a whole removal, with the checks before it: fewer
        // rounds than for a single file, and still many chances to meet it.
        constexpr int kRounds = 100;
        int removed = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QByteArray tag = "round " + QByteArray::number(round);
            QVERIFY(make_file(at(QStringLiteral("show/sub/1.mp4"))));
            QVERIFY(QDir().mkpath(at(QStringLiteral("outside/empty"))));
            const int swapped_fd = ::open(swapped_name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int empty_fd = ::open(empty_name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            QVERIFY(swapped_fd >= 0 && empty_fd >= 0);
            std::atomic<bool> stop{false};
            std::atomic<int> swaps{0};
            std::thread swapper;
            FolderRemovalSeams seams;
            // The last round swaps the names there and back at once, so the
            // folder stands where it was: its removal must then succeed. (In
            // the racing rounds a busy machine may let the swapper win every
            // time, so none of them is sure to end removed.)
            const bool there_and_back = round == kRounds - 1;
            bool swapped_back = false;
            seams.removed = [&](const QString &) {
                if (there_and_back) {
                    swapped_back = swapped_back
                                   || (::renameat2(AT_FDCWD, swapped_name.constData(), AT_FDCWD, empty_name.constData(),
                                                   RENAME_EXCHANGE) == 0
                                       && ::renameat2(AT_FDCWD, swapped_name.constData(), AT_FDCWD,
                                                      empty_name.constData(), RENAME_EXCHANGE) == 0);
                    return;
                }
                if (swapper.joinable())
                    return;
                // Once the folder is emptied, while the walk holds it open.
                swapper = std::thread([&] {
                    while (!stop.load()) {
                        if (::renameat2(AT_FDCWD, swapped_name.constData(), AT_FDCWD, empty_name.constData(),
                                        RENAME_EXCHANGE) == 0)
                            ++swaps;
                    }
                });
                while (swaps.load() == 0)
                    std::this_thread::yield();
            };
            const FolderRemovalResult result =
                remove_folder_tree(at(QStringLiteral("show")), folder_identity(at(QStringLiteral("show"))), seams);
            stop = true;
            if (swapper.joinable())
                swapper.join();
            struct stat emptied {};
            struct stat empty {};
            QVERIFY(::fstat(swapped_fd, &emptied) == 0 && ::fstat(empty_fd, &empty) == 0);
            ::close(swapped_fd);
            ::close(empty_fd);
            QVERIFY2(empty.st_nlink > 0, tag + ": the empty folder elsewhere was removed");
            if (there_and_back) {
                QVERIFY(swapped_back);
                QVERIFY2(result.outcome == FolderRemovalOutcome::Removed,
                         qPrintable(tag + ": " + result.entry + " " + result.error));
            }
            if (result.outcome == FolderRemovalOutcome::Removed) {
                ++removed;
                QVERIFY2(emptied.st_nlink == 0, tag + ": reported removed, but the folder is still there");
            } else {
                QVERIFY2(result.outcome == FolderRemovalOutcome::Changed,
                         qPrintable(tag + ": " + result.entry + " " + result.error));
                QVERIFY2(emptied.st_nlink > 0, tag + ": reported changed, but the folder is gone");
            }
            // Nothing is left under a name of the removal's own.
            for (const QString &entry : listing(root))
                QVERIFY2(!entry.contains(QLatin1String(".lumora-")), qPrintable(tag + ": " + entry));
            QDir(at(QStringLiteral("show"))).removeRecursively();
            QDir(at(QStringLiteral("outside"))).removeRecursively();
        }
        qInfo("removed in %d of %d rounds", removed, kRounds);
    }

    // The folder is reached through holder/link, with holder/precious.txt
    // beside the link. Another program of the same user exchanges the names
    // of precious.txt and an entry the removal is about to take away, at the
    // moment after that entry was judged: the file beside never goes, and
    // the result never tells of a removal that did not happen.
    void entry_swapped_with_the_file_beside_data()
    {
        QTest::addColumn<QByteArray>("swapped");  // the name exchanged as it is to go
        QTest::addColumn<FolderRemovalOutcome>("outcome");
        QTest::addColumn<QString>("entry");
        QTest::newRow("the link the folder was reached through")
            << QByteArray("link") << FolderRemovalOutcome::LinkKept << QStringLiteral("holder/link");
        QTest::newRow("a file in the folder")
            << QByteArray("1.mp4") << FolderRemovalOutcome::Changed << QStringLiteral("real/1.mp4");
    }
    void entry_swapped_with_the_file_beside()
    {
        QFETCH(QByteArray, swapped);
        QFETCH(FolderRemovalOutcome, outcome);
        QFETCH(QString, entry);
        for (const char *file : {"real/1.mp4", "real/sub/2.mp4", "holder/precious.txt"})
            QVERIFY(make_file(at(QLatin1String(file))));
        QVERIFY(QFile::link(at(QStringLiteral("real")), at(QStringLiteral("holder/link"))));
        const lumora_test::HeldFile precious(at(QStringLiteral("holder/precious.txt")));
        QVERIFY(precious.opened());
        FolderRemovalResult result;
        {
            const lumora_test::SwapWhenJudged attack(swapped, at(QStringLiteral("holder/precious.txt")));
            result = remove_folder_tree(at(QStringLiteral("holder/link")),
                                        folder_identity(at(QStringLiteral("holder/link"))));
            QCOMPARE(attack.swaps(), 1);
        }
        QVERIFY2(precious.still_there(), "the file beside was removed");
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.entry, at(entry));
        for (const QString &left : listing(root))
            QVERIFY2(!left.contains(QLatin1String(".lumora-")), qPrintable(left));
    }

    // The same exchange, made over and over by another thread while the
    // folder and its link go, for many rounds.
    void link_swapped_over_and_over()
    {
        const QByteArray link = QFile::encodeName(at(QStringLiteral("holder/link")));
        const QByteArray beside = QFile::encodeName(at(QStringLiteral("holder/precious.txt")));
        constexpr int kRounds = 100;
        int removed = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QByteArray tag = "round " + QByteArray::number(round);
            QVERIFY(make_file(at(QStringLiteral("real/1.mp4"))) && make_file(at(QStringLiteral("holder/precious.txt"))));
            QVERIFY(QFile::link(at(QStringLiteral("real")), at(QStringLiteral("holder/link"))));
            const lumora_test::HeldFile precious(at(QStringLiteral("holder/precious.txt")));
            QVERIFY(precious.opened());
            std::atomic<bool> stop{false};
            std::atomic<int> swaps{0};
            std::thread swapper;
            FolderRemovalSeams seams;
            seams.examined = [&] {
                swapper = std::thread([&] {
                    while (!stop.load()) {
                        if (::renameat2(AT_FDCWD, link.constData(), AT_FDCWD, beside.constData(), RENAME_EXCHANGE) == 0)
                            ++swaps;
                    }
                });
                while (swaps.load() == 0)
                    std::this_thread::yield();
            };
            const FolderRemovalResult result = remove_folder_tree(
                at(QStringLiteral("holder/link")), folder_identity(at(QStringLiteral("holder/link"))), seams);
            stop = true;
            if (swapper.joinable())
                swapper.join();
            QVERIFY2(precious.still_there(), tag + ": the file beside the link was removed");
            QVERIFY2(!QFileInfo::exists(at(QStringLiteral("real"))), tag + ": the folder stayed");
            const bool link_left = QFileInfo(QFile::decodeName(link)).isSymLink()
                                   || QFileInfo(QFile::decodeName(beside)).isSymLink();
            if (result.outcome == FolderRemovalOutcome::Removed) {
                ++removed;
                QVERIFY2(!link_left, tag + ": reported removed, but the link is still there");
            } else {
                QVERIFY2(result.outcome == FolderRemovalOutcome::LinkKept,
                         qPrintable(tag + ": " + result.entry + " " + result.error));
                QVERIFY2(link_left, tag + ": reported kept, but the link is gone");
            }
            for (const QString &left : listing(root))
                QVERIFY2(!left.contains(QLatin1String(".lumora-")), qPrintable(tag + ": " + left));
            QDir(at(QStringLiteral("holder"))).removeRecursively();
        }
        qInfo("removed with its link in %d of %d rounds", removed, kRounds);
    }

    // A file system appears inside the folder after it was examined (here a
    // folder the walk is told lies on a second device): the removal stops
    // there, and the count of what is left treats it as the one entry it
    // is, never looking inside.
    void count_stays_out_of_another_file_system()
    {
        for (int i = 0; i < 20; ++i)
            QVERIFY(make_file(at(QStringLiteral("show/a/%1.mp4").arg(i))));
        for (int i = 0; i < 50; ++i)
            QVERIFY(make_file(at(QStringLiteral("show/mnt/deep/%1.bin").arg(i))));
        const QString mount = at(QStringLiteral("show/mnt"));
        bool mounted = false;
        QStringList asked;
        FolderRemovalSeams seams;
        seams.examined = [&] { mounted = true; };
        seams.device_of = [&](const QString &path, quint64 device) -> quint64 {
            if (mounted)
                asked << path;
            return mounted && path == mount ? device + 1 : device;
        };
        const FolderRemovalResult result = remove_folder_tree(at(QStringLiteral("show")), FolderIdentity(), seams);
        QCOMPARE(result.outcome, FolderRemovalOutcome::OtherFileSystem);
        QCOMPARE(result.entry, mount);
        QStringList left = listing(at(QStringLiteral("show")));
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const QString &entry) { return entry.startsWith(QLatin1String("mnt/")); }),
                   left.end());
        QCOMPARE(result.left, left.size());
        QCOMPARE(listing(mount).size(), 51);
        for (const QString &path : std::as_const(asked))
            QVERIFY2(!path.startsWith(mount + QLatin1Char('/')), qPrintable(path));
    }
#endif

    // Asked to stop (the program ends): the removal stops between two
    // entries, and the folder stays with what was not reached.
    void stopped_between_entries()
    {
        for (int i = 0; i < 10; ++i)
            QVERIFY(make_file(at(QStringLiteral("show/sub/%1.mp4").arg(i))));
        int removed = 0;
        FolderRemovalSeams seams;
        seams.removed = [&](const QString &) { ++removed; };
        seams.stopping = [&] { return removed >= 3; };
        const FolderRemovalResult result = remove_folder_tree(at(QStringLiteral("show")), FolderIdentity(), seams);
        QCOMPARE(result.outcome, FolderRemovalOutcome::Stopped);
        QCOMPARE(result.removed, 3);
        QCOMPARE(listing(at(QStringLiteral("show/sub"))).size(), 7);
    }

    // A path in a message is shortened in the middle when too long to read,
    // keeping where it starts and the names it ends with.
    void long_paths_are_shortened()
    {
        const QString ordinary = QStringLiteral("/home/u/Videos/show/season 1/episode 01.mkv");
        QCOMPARE(path_for_message(ordinary), QDir::toNativeSeparators(ordinary));
        QString deep = QStringLiteral("/v/show");
        for (int i = 0; i < 5000; ++i)
            deep += QStringLiteral("/d");
        deep += QStringLiteral("/last one.mkv");
        const QString shown = path_for_message(deep);
        QVERIFY2(shown.size() <= 160, qPrintable(shown));
        QVERIFY(shown.startsWith(QDir::toNativeSeparators(QStringLiteral("/v/show/d/d"))));
        QVERIFY(shown.endsWith(QDir::toNativeSeparators(QStringLiteral("/d/d/last one.mkv"))));
        QVERIFY(shown.contains(QChar(0x2026)));
        FolderRemovalResult result;
        result.outcome = FolderRemovalOutcome::Failed;
        result.entry = deep;
        result.error = QStringLiteral("Permission denied");
        const QString text = folder_removal_problem(result, make_translator(get_translator(QStringLiteral("en"))));
        QVERIFY2(text.size() < 400, qPrintable(text));
        QVERIFY(text.contains(shown));
    }

    // What the user is told: the reason, then what went and what stayed.
    void messages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<FolderRemovalResult>("result");
        QTest::addColumn<QStringList>("parts");  // empty: no message at all

        const auto make = [](FolderRemovalOutcome outcome, const QString &entry, int removed, int left) {
            FolderRemovalResult result;
            result.outcome = outcome;
            result.entry = entry;
            result.error = QStringLiteral("Permission denied");
            result.removed = removed;
            result.left = left;
            return result;
        };
        QTest::newRow("removed") << "en" << make(FolderRemovalOutcome::Removed, QString(), 7, 0) << QStringList();
        QTest::newRow("refused before anything went")
            << "en" << make(FolderRemovalOutcome::Failed, "/v/show/x.mkv", 0, 0)
            << QStringList{"This entry could not be deleted:\n/v/show/x.mkv\n\nPermission denied",
                           "\n\nThe file itself was deleted; nothing else in the folder was."};
        QTest::newRow("stopped half-way")
            << "en" << make(FolderRemovalOutcome::Failed, "/v/show/x.mkv", 5, 3)
            << QStringList{"/v/show/x.mkv", "Permission denied",
                           "Entries deleted: 5. Entries left: 3, and the folder itself."};
        QTest::newRow("entry replaced half-way")
            << "en" << make(FolderRemovalOutcome::Changed, "/v/show/sub", 2, 4)
            << QStringList{"moved or replaced while the folder was being deleted", "/v/show/sub",
                           "Entries deleted: 2. Entries left: 4"};
        QTest::newRow("other file system")
            << "en" << make(FolderRemovalOutcome::OtherFileSystem, "/v/show/stick", 0, 0)
            << QStringList{"Another file system", "/v/show/stick",
                           "The file itself was deleted; nothing else in the folder was."};
        QTest::newRow("protected") << "en" << make(FolderRemovalOutcome::Protected, "/home/u", 0, 0)
                                   << QStringList{"protected", "system folder",
                                                  "The file itself was deleted; nothing else in the folder was."};
        QTest::newRow("folder changed after the file went")
            << "en" << make(FolderRemovalOutcome::Changed, QString(), 0, 0)
            << QStringList{"The folder was moved or replaced after the file in it was deleted, and was left alone."};
        FolderRemovalResult link_kept = make(FolderRemovalOutcome::LinkKept, "/v/link", 4, 0);
        link_kept.error.clear();
        QTest::newRow("link replaced") << "en" << link_kept
                                       << QStringList{"The folder was deleted, but the link it was reached through "
                                                      "was moved or replaced meanwhile, and was left alone:\n/v/link"};
        QTest::newRow("link not removed")
            << "en" << make(FolderRemovalOutcome::LinkKept, "/v/link", 4, 0)
            << QStringList{"The folder was deleted, but the link it was reached through could not be deleted:\n"
                           "/v/link\n\nPermission denied"};
        QTest::newRow("stopped half-way, russian")
            << "ru" << make(FolderRemovalOutcome::Failed, "/v/show/x.mkv", 5, 3)
            << QStringList{QString::fromUtf8("Не удалось удалить элемент:\n/v/show/x.mkv"),
                           QString::fromUtf8("Удалено элементов: 5. Осталось элементов: 3, и сам каталог.")};
        QTest::newRow("nothing went, russian")
            << "ru" << make(FolderRemovalOutcome::Failed, "/v/show/x.mkv", 0, 0)
            << QStringList{QString::fromUtf8("Сам файл удалён; больше ничего в каталоге не удалено.")};
    }
    void messages()
    {
        QFETCH(QString, language);
        QFETCH(FolderRemovalResult, result);
        QFETCH(QStringList, parts);
        const QString text = folder_removal_problem(result, make_translator(get_translator(language)));
        QCOMPARE(text.isEmpty(), parts.isEmpty());
        for (const QString &part : parts)
            QVERIFY2(text.contains(part), qPrintable(text));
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
        // Made once the tree was examined: the folder entered is checked
        // itself, not a list of mounts taken before.
        QTest::newRow("bind mount made during the removal") << QStringLiteral("bind later");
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
            }
            const auto bind = [&] {
                return ::mount(QFile::encodeName(at(QStringLiteral("precious"))).constData(),
                               QFile::encodeName(stick).constData(), nullptr, MS_BIND, nullptr) == 0;
            };
            const bool later = kind == QLatin1String("bind later");
            if (kind == QLatin1String("bind"))
                QVERIFY2(bind(), strerror(errno));
            if (!later)
                QVERIFY(make_file(stick + QStringLiteral("/data.txt")));
            FolderRemovalSeams seams;
            bool bound = !later;
            seams.examined = [&] {
                if (later)
                    bound = bind();
            };
            const FolderRemovalResult result = remove_folder_tree(at(QStringLiteral("show")), FolderIdentity(), seams);
            const bool kept = QFileInfo::exists(stick + QStringLiteral("/data.txt"))
                              && (later || QFileInfo::exists(at(QStringLiteral("show/1.mp4"))));
            // What is left is counted without looking inside the mount.
            const int left = QDir(at(QStringLiteral("show")))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                                 .size();
            ::umount2(QFile::encodeName(stick).constData(), MNT_DETACH);
            QVERIFY(bound);
            QCOMPARE(result.outcome, FolderRemovalOutcome::OtherFileSystem);
            QCOMPARE(result.entry, stick);
            QVERIFY(kept);
            if (later) {
                QVERIFY(QFileInfo::exists(at(QStringLiteral("precious/data.txt"))));
                QCOMPARE(result.left, left);
            }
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
