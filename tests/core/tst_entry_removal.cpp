// Taking an entry from its name only while it is the entry judged: whatever
// is not taken away ends under its own name again (a file, a link, a folder,
// one that holds something), never hidden under the removal's private name,
// and on a file system that cannot rename without replacing as well.
#include "common/removal_fixture.h"
#include "common/test_env.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using lumora_test::listing;
using lumora_test::make_file;

#ifdef Q_OS_LINUX
Q_DECLARE_METATYPE(CheckedRemoval::Kind)
#endif

class EntryRemovalTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> scratch;

    QString at(const QString &name) const { return scratch->filePath(name); }

private slots:
    void init()
    {
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
    }
    void cleanup() { scratch.reset(); }

#ifdef Q_OS_LINUX
    // The entry "it" is to go as long as it is the one judged. It stays when
    // it was judged another (a name given to another entry since), or when
    // the file system refuses it (a folder with something in it, as on NFS a
    // folder holding a file still open elsewhere): back under "it" each time.
    // A file made at "it" while the entry stood aside keeps the name: the
    // entry then stays aside, and nothing is replaced.
    void what_stays_is_back_under_its_name_data()
    {
        QTest::addColumn<QString>("entry");      // file, link, empty folder, full folder
        QTest::addColumn<bool>("as_itself");     // judged as itself, or as another entry
        QTest::addColumn<bool>("name_taken");    // a file made at the name while it stood aside
        QTest::addColumn<CheckedRemoval::Kind>("kind");
        for (const bool may_replace : {false, true}) {
            const QByteArray fs = may_replace ? ", renames may replace" : "";
            for (const char *entry : {"file", "link", "empty folder", "full folder"}) {
                QTest::newRow(QByteArray(entry) + " judged another" + fs)
                    << QString::fromLatin1(entry) << false << false << CheckedRemoval::Other;
                QTest::newRow(QByteArray(entry) + " judged another, name taken" + fs)
                    << QString::fromLatin1(entry) << false << true << CheckedRemoval::KeptAside;
            }
            QTest::newRow("full folder, refused" + fs)
                << QStringLiteral("full folder") << true << false << CheckedRemoval::Failed;
            QTest::newRow("full folder, refused, name taken" + fs)
                << QStringLiteral("full folder") << true << true << CheckedRemoval::Failed;
        }
    }
    void what_stays_is_back_under_its_name()
    {
        QFETCH(QString, entry);
        QFETCH(bool, as_itself);
        QFETCH(bool, name_taken);
        QFETCH(CheckedRemoval::Kind, kind);
        const bool may_replace = QByteArray(QTest::currentDataTag()).endsWith("renames may replace");
        QVERIFY(make_file(at(QStringLiteral("target")), "target"));
        if (entry == QLatin1String("file"))
            QVERIFY(make_file(at(QStringLiteral("it")), "mine"));
        else if (entry == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("target"), at(QStringLiteral("it"))));
        else
            QVERIFY(QDir().mkdir(at(QStringLiteral("it"))));
        if (entry == QLatin1String("full folder"))
            QVERIFY(make_file(at(QStringLiteral("it/inside")), "inside"));
        const QStringList before = listing(scratch->path());
        const int dirfd = ::open(QFile::encodeName(scratch->path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(dirfd >= 0);
        struct stat st {};
        QCOMPARE(::fstatat(dirfd, "it", &st, AT_SYMLINK_NOFOLLOW), 0);
        JudgedEntry judged = judged_entry(st);
        if (!as_itself) {
            struct stat other {};
            QCOMPARE(::fstatat(dirfd, "target", &other, AT_SYMLINK_NOFOLLOW), 0);
            judged.inode = other.st_ino;
        }
        QByteArray seen_aside;
        entry_removal_seams().aside = [&](int, const char *, const char *aside) {
            seen_aside = aside;
            if (name_taken)
                QVERIFY(make_file(at(QStringLiteral("it")), "new"));
        };
        const CheckedRemoval removal = remove_if_same(dirfd, "it", judged, may_replace);
        entry_removal_seams().aside = nullptr;
        QVERIFY(!seen_aside.isEmpty());
        QCOMPARE(removal.kind, kind);
        if (kind == CheckedRemoval::Failed)
            QCOMPARE(removal.error, ENOTEMPTY);
        // Where the entry is now: under its name, or (the name taken) aside.
        const QByteArray where = name_taken ? seen_aside : QByteArray("it");
        QCOMPARE(removal.aside, name_taken ? seen_aside : QByteArray());
        struct stat now {};
        QCOMPARE(::fstatat(dirfd, where.constData(), &now, AT_SYMLINK_NOFOLLOW), 0);
        ::close(dirfd);
        QCOMPARE(judged_entry(now).inode, judged_entry(st).inode);
        QCOMPARE(judged_entry(now).type, judged_entry(st).type);
        if (!name_taken) {
            QCOMPARE(listing(scratch->path()), before);
            return;
        }
        QFile taken(at(QStringLiteral("it")));
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("new"));
        if (entry == QLatin1String("full folder"))
            QVERIFY(QFileInfo::exists(at(QString::fromLatin1(where) + QStringLiteral("/inside"))));
    }
#endif
};

LUMORA_TEST_GUILESS_MAIN(EntryRemovalTest)
#include "tst_entry_removal.moc"
