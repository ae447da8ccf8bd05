// Deleting the watched file after viewing: only from the folder that was
// offered, and only the very file that was played, whatever happens to its
// name while it goes.
#include "common/hung_share.h"
#include "common/removal_fixture.h"
#include "common/test_env.h"
#include "core/folder_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(FileRemovalOutcome)

using lumora_test::listing;
using lumora_test::make_file;

namespace {

#ifdef Q_OS_LINUX
QByteArray content_of(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names left in the folder, each with what it holds.
QStringList held_in(const QString &folder)
{
    QStringList out;
    for (const QString &name : listing(folder))
        out << name + QLatin1Char('=') + QString::fromLatin1(content_of(QDir(folder).filePath(name)));
    out.sort();
    return out;
}

// How many names the file open as `fd` still has.
nlink_t names_of(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_nlink : nlink_t(-1);
}
#endif

} // namespace

class FileRemovalTest : public QObject {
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

    // The watched file goes from the folder the user was offered, opened
    // once: a folder replaced after the offer, by another folder or by a link
    // to one, keeps its file of the same name, and a folder named like the
    // file is no file. `replace` is what takes the offered folder's place.
    void file_removed_from_the_offered_folder_data()
    {
        QTest::addColumn<QString>("replace");
        QTest::addColumn<bool>("through_link");
        QTest::addColumn<bool>("file_is_folder");
        QTest::addColumn<FileRemovalOutcome>("expected");
        QTest::newRow("the offered folder") << QString() << false << false << FileRemovalOutcome::Removed;
        QTest::newRow("offered through a link") << QString() << true << false << FileRemovalOutcome::Removed;
        QTest::newRow("another folder since") << QStringLiteral("folder") << false << false
                                              << FileRemovalOutcome::Changed;
        QTest::newRow("a link to another folder since") << QStringLiteral("link") << false << false
                                                        << FileRemovalOutcome::Changed;
        QTest::newRow("a folder at the file's name") << QString() << false << true << FileRemovalOutcome::Failed;
    }
    void file_removed_from_the_offered_folder()
    {
        QFETCH(QString, replace);
        QFETCH(bool, through_link);
        QFETCH(bool, file_is_folder);
        QFETCH(FileRemovalOutcome, expected);
        const QString shown = at(QStringLiteral("shown"));
        const QString outside = at(QStringLiteral("outside/clip.mp4"));
        QVERIFY(make_file(outside));
        if (file_is_folder)
            QVERIFY(QDir().mkpath(at(QStringLiteral("shown/clip.mp4"))));
        else
            QVERIFY(make_file(at(QStringLiteral("shown/clip.mp4"))));
        QString folder = shown;
        if (through_link) {
            folder = at(QStringLiteral("view"));
            if (!QFile::link(shown, folder))
                QSKIP("symbolic links are not available here");
        }
        const FolderIdentity offered = folder_identity(folder);
        QVERIFY(offered.valid);
        if (replace == QLatin1String("folder")) {
            QVERIFY(QDir().rename(shown, at(QStringLiteral("moved"))));
            QVERIFY(make_file(at(QStringLiteral("shown/clip.mp4"))));
        } else if (replace == QLatin1String("link")) {
            QVERIFY(QDir().rename(shown, at(QStringLiteral("moved"))));
            if (!QFile::link(at(QStringLiteral("outside")), shown))
                QSKIP("symbolic links are not available here");
        }
        QString error;
        QCOMPARE(remove_file_in_folder(QDir(folder).filePath(QStringLiteral("clip.mp4")), offered, FileIdentity(), &error),
                 expected);
        QCOMPARE(error.isEmpty(), expected != FileRemovalOutcome::Failed);
        QVERIFY(QFileInfo::exists(outside));
        if (expected == FileRemovalOutcome::Removed) {
            QVERIFY(!QFileInfo::exists(at(QStringLiteral("shown/clip.mp4"))));
            QCOMPARE(QFileInfo(folder).isSymLink(), through_link);
        } else {
            QVERIFY(QFileInfo::exists(at(QStringLiteral("shown/clip.mp4"))));
        }
        if (!replace.isEmpty())
            QVERIFY(QFileInfo::exists(at(QStringLiteral("moved/clip.mp4"))));
    }

    // The file goes only while its name still leads to the file that was
    // played: one downloaded again under the same name since stays. The
    // played file is known by what the window holds open (its descriptor's
    // name), which still names it after its path was given to another.
    void file_replaced_since_played_data()
    {
        QTest::addColumn<QString>("since");  // what happened to the name after it was played
        QTest::addColumn<FileRemovalOutcome>("expected");
        QTest::newRow("nothing") << QString() << FileRemovalOutcome::Removed;
        QTest::newRow("a new file under its name") << QStringLiteral("new file") << FileRemovalOutcome::Replaced;
        QTest::newRow("a link to the played file under its name") << QStringLiteral("link to played")
                                                                  << FileRemovalOutcome::Removed;
        QTest::newRow("a link to another file under its name") << QStringLiteral("link to other")
                                                               << FileRemovalOutcome::Replaced;
        QTest::newRow("gone") << QStringLiteral("gone") << FileRemovalOutcome::Replaced;
    }
    void file_replaced_since_played()
    {
        QFETCH(QString, since);
        QFETCH(FileRemovalOutcome, expected);
        const QString clip = at(QStringLiteral("show/clip.mp4"));
        QVERIFY(make_file(clip));
        QVERIFY(make_file(at(QStringLiteral("show/other.mp4"))));
        QFile held(clip);
        QVERIFY(held.open(QIODevice::ReadOnly));
#ifdef Q_OS_LINUX
        const FileIdentity played = file_identity(QStringLiteral("/proc/self/fd/%1").arg(held.handle()));
#else
        const FileIdentity played = file_identity(clip);
#endif
        QVERIFY(played.valid);
        QCOMPARE(played, file_identity(clip));
        const FolderIdentity offered = folder_identity(at(QStringLiteral("show")));
        if (!since.isEmpty()) {
            // The played file is still open, so a new one cannot reuse its inode.
            if (since.startsWith(QLatin1String("link to played"))) {
                QVERIFY(QFile::rename(clip, at(QStringLiteral("played.mp4"))));
                if (!QFile::link(at(QStringLiteral("played.mp4")), clip))
                    QSKIP("symbolic links are not available here");
            } else {
                QVERIFY(QFile::remove(clip));
                if (since == QLatin1String("new file"))
                    QVERIFY(make_file(clip));
                else if (since == QLatin1String("link to other") && !QFile::link(at(QStringLiteral("show/other.mp4")), clip))
                    QSKIP("symbolic links are not available here");
            }
        }
#ifdef Q_OS_LINUX
        QCOMPARE(file_identity(QStringLiteral("/proc/self/fd/%1").arg(held.handle())), played);
#endif
        QString error;
        QCOMPARE(remove_file_in_folder(clip, offered, played, &error), expected);
        QCOMPARE(QFileInfo(clip).exists() || QFileInfo(clip).isSymLink(),
                 expected == FileRemovalOutcome::Replaced && since != QLatin1String("gone"));
        QVERIFY(QFileInfo::exists(at(QStringLiteral("show/other.mp4"))));
        if (since == QLatin1String("link to played"))
            QVERIFY(QFileInfo::exists(at(QStringLiteral("played.mp4"))));
    }


#ifdef Q_OS_LINUX
    // Another program swaps the played file's name with another file's, over
    // and over, while the file is deleted: the other file never goes, and
    // the outcome is what happened, the played file gone or, reported as
    // replaced, both files kept under the two names.
    void name_swapped_while_deleted()
    {
        const QString clip = at(QStringLiteral("show/clip.mp4"));
        const QString other = at(QStringLiteral("show/other.mp4"));
        const QByteArray clip_name = QFile::encodeName(clip);
        const QByteArray other_name = QFile::encodeName(other);
        QVERIFY(QDir().mkpath(at(QStringLiteral("show"))));
        const FolderIdentity offered = folder_identity(at(QStringLiteral("show")));
        int removed = 0;
        for (int round = 0; round < 300; ++round) {
            const QByteArray tag = "round " + QByteArray::number(round);
            QVERIFY(make_file(clip, "played") && make_file(other, "other"));
            const int played_fd = ::open(clip_name.constData(), O_RDONLY | O_CLOEXEC);
            const int other_fd = ::open(other_name.constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(played_fd >= 0 && other_fd >= 0);
            const FileIdentity played = file_identity(QStringLiteral("/proc/self/fd/%1").arg(played_fd));
            QVERIFY(played.valid);
            std::atomic<bool> stop{false};
            std::atomic<int> swaps{0};
            std::thread swapper([&] {
                while (!stop.load()) {
                    if (::renameat2(AT_FDCWD, clip_name.constData(), AT_FDCWD, other_name.constData(),
                                    RENAME_EXCHANGE) == 0)
                        ++swaps;
                }
            });
            while (swaps.load() == 0)
                std::this_thread::yield();
            QString error;
            const FileRemovalOutcome outcome = remove_file_in_folder(clip, offered, played, &error);
            stop = true;
            swapper.join();
            const nlink_t played_names = names_of(played_fd);
            const nlink_t other_names = names_of(other_fd);
            ::close(played_fd);
            ::close(other_fd);
            const QStringList left = held_in(at(QStringLiteral("show")));
            QVERIFY2(other_names == 1, tag + ": the other file was deleted");
            if (outcome == FileRemovalOutcome::Removed) {
                ++removed;
                QVERIFY2(played_names == 0, tag + ": reported removed, but the played file is still there");
                QVERIFY2(left.size() == 1 && left.first().endsWith(QLatin1String("=other")),
                         qPrintable(tag + ": " + left.join(QLatin1Char(' '))));
            } else {
                QVERIFY2(outcome == FileRemovalOutcome::Replaced, qPrintable(tag + ": " + error));
                QVERIFY2(played_names == 1, tag + ": reported replaced, but the played file is gone");
                QCOMPARE(listing(at(QStringLiteral("show"))), QStringList({"clip.mp4", "other.mp4"}));
            }
            QFile::remove(clip);
            QFile::remove(other);
        }
        qInfo("removed in %d of 300 rounds", removed);
        QVERIFY(removed > 0);
    }

    // What happens while the entry under the file's name stands aside to be
    // checked: another file swapped in there goes back under the name, or,
    // should a new file have taken the name meanwhile, stays where it went.
    // Nothing is replaced, and nothing but the played file ever goes; the
    // same on a file system that cannot rename without replacing.
    void entry_moved_aside_data()
    {
        QTest::addColumn<QString>("meanwhile");  // "", "swapped in", "name taken"
        QTest::addColumn<bool>("renames_may_replace");
        QTest::addColumn<FileRemovalOutcome>("expected");
        QTest::addColumn<QStringList>("left");   // names with what they hold; "*" for the private one
        for (const bool may_replace : {false, true}) {
            const QByteArray fs = may_replace ? ", renames may replace" : "";
            QTest::newRow("nothing" + fs) << QString() << may_replace << FileRemovalOutcome::Removed
                                          << QStringList{"other.mp4=other"};
            QTest::newRow("another file swapped in" + fs)
                << QStringLiteral("swapped in") << may_replace << FileRemovalOutcome::Replaced
                << QStringList{"clip.mp4=other", "other.mp4=played"};
            QTest::newRow("and the name taken again" + fs)
                << QStringLiteral("name taken") << may_replace << FileRemovalOutcome::KeptAside
                << QStringList{"*=other", "clip.mp4=new", "other.mp4=played"};
        }
    }
    void entry_moved_aside()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, renames_may_replace);
        QFETCH(FileRemovalOutcome, expected);
        QFETCH(QStringList, left);
        const QString clip = at(QStringLiteral("show/clip.mp4"));
        const QString other = at(QStringLiteral("show/other.mp4"));
        QVERIFY(make_file(clip, "played") && make_file(other, "other"));
        QFile held(clip);
        QVERIFY(held.open(QIODevice::ReadOnly));
        const FileIdentity played = file_identity(QStringLiteral("/proc/self/fd/%1").arg(held.handle()));
        QString aside;
        FileRemovalSeams seams;
        seams.renames_may_replace = renames_may_replace;
        seams.moved_aside = [&](const QString &path) {
            aside = path;
            if (meanwhile.isEmpty())
                return;
            QVERIFY(::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                                QFile::encodeName(other).constData(), RENAME_EXCHANGE) == 0);
            if (meanwhile == QLatin1String("name taken"))
                QVERIFY(make_file(clip, "new"));
        };
        QString error;
        const FileRemovalOutcome outcome =
            remove_file_in_folder(clip, folder_identity(at(QStringLiteral("show"))), played, &error, seams);
        QCOMPARE(outcome, expected);
        QVERIFY(!aside.isEmpty());
        QCOMPARE(QFileInfo(aside).path(), at(QStringLiteral("show")));
        QCOMPARE(error, expected == FileRemovalOutcome::KeptAside ? aside : QString());
        QStringList expected_left;
        for (const QString &entry : std::as_const(left))
            expected_left << (entry.startsWith(QLatin1Char('*')) ? QFileInfo(aside).fileName() + entry.mid(1) : entry);
        expected_left.sort();
        QCOMPARE(held_in(at(QStringLiteral("show"))), expected_left);
        QCOMPARE(names_of(held.handle()), nlink_t(expected == FileRemovalOutcome::Removed ? 0 : 1));
    }

    void claimed_right_before_the_removal_data()
    {
        QTest::addColumn<bool>("played");
        QTest::addColumn<bool>("granted");
        QTest::newRow("played file, claimed") << true << true;
        QTest::newRow("played file, given up on") << true << false;
        QTest::newRow("file by name, claimed") << false << true;
        QTest::newRow("file by name, given up on") << false << false;
    }
    // Whoever asked for the deletion may give up on it while its checks
    // wait on a share that stopped answering. The deletion claims itself
    // after every check, right before the call that takes the file from its
    // name (a move aside, or the unlink of a file known only by name):
    // nothing is asked of the share in between. A deletion given up on
    // changes nothing.
    void claimed_right_before_the_removal()
    {
        QFETCH(bool, played);
        QFETCH(bool, granted);
        lumora_test::StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        share.add_file(QStringLiteral("show/clip.mp4"), "played");
        const QString clip = share.file_path(QStringLiteral("show/clip.mp4"));
        const FolderIdentity offered = folder_identity(share.file_path(QStringLiteral("show")));
        const FileIdentity identity = played ? file_identity(clip) : FileIdentity();
        QVERIFY(offered.valid && identity.valid == played);
        int claims = 0;
        const auto claim = [&] {
            ++claims;
            share.mark(QStringLiteral("claimed"));
            return granted;
        };
        QString error;
        const FileRemovalOutcome outcome =
            remove_file_in_folder(clip, offered, identity, &error, FileRemovalSeams(), claim);
        QCOMPARE(outcome, granted ? FileRemovalOutcome::Removed : FileRemovalOutcome::Withdrawn);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(claims, 1);
        QCOMPARE(share.has(QStringLiteral("show/clip.mp4")), !granted);
        QStringList before, after;
        for (const lumora_test::ShareCall &call : share.calls_from(::gettid()))
            (call.step.isEmpty() ? before : after) << QString::fromUtf8(call.op + ' ' + call.path);
        QVERIFY2(!before.filter(QStringLiteral("/show")).isEmpty(), qPrintable(before.join(", ")));
        QVERIFY2(before.filter(QStringLiteral("rename")).isEmpty() && before.filter(QStringLiteral("unlink")).isEmpty(),
                 qPrintable(before.join(", ")));
        if (granted) {
            // Once claimed, the removing call comes first: before it, only
            // the lookups the kernel makes for that very call, of each name
            // it takes once; no check of the deletion's own.
            const QString removal =
                played ? QStringLiteral("rename /show/clip.mp4") : QStringLiteral("unlink /show/clip.mp4");
            const qsizetype at_removal = after.indexOf(removal);
            QVERIFY2(at_removal >= 0, qPrintable(after.join(", ")));
            QStringList own = after.mid(0, at_removal);
            QVERIFY2(own.filter(QRegularExpression(QStringLiteral("^lookup /show/[^/]+$"))) == own,
                     qPrintable(after.join(", ")));
            QVERIFY2(own.removeDuplicates() == 0, qPrintable(after.join(", ")));
        } else {
            QVERIFY2(after.isEmpty(), qPrintable(after.join(", ")));
        }
    }
#endif
};

LUMORA_TEST_GUILESS_MAIN(FileRemovalTest)
#include "tst_file_removal.moc"
