// Work on a share reached through a link (`~/Videos -> the share`) takes the
// share's places, not those of the file system the link lives on: with the
// share's lookups or opens held, as many looks and opens through the link as
// the share has places for leave a local file's look and open answering at
// once, and more through the link wait for the share's turn.
#include "common/hung_share.h"
#include "common/test_env.h"

#include "core/mount_table.h"
#include "core/path_worker.h"
#include "ui/player/media_opener.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using lumora_test::StallingShare;

namespace {

// A share held by work that took the wrong places answers nothing until it
// is let go: a bound that catches that hang, not a speed. A busy machine
// delays a local look or open by seconds (making a whole window took up to
// 6 s on a two-core machine under a load of 64 to 92): the bound lies
// several times past that, and the guard a minute past the bound.
constexpr int kAnswerMs = 30000;
constexpr int kWait = 30000;

const QByteArray kBytes(4096, 'x');

} // namespace

class ShareLinksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<OpenedMediaFile>(); }
    void init()
    {
        _share = std::make_unique<StallingShare>();
        if (!_share->mounted())
            QSKIP("no FUSE share can be mounted here");
        for (int i = 0; i < 8; ++i)
            _share->add_file(QStringLiteral("s%1.mp4").arg(i), kBytes);
        _home = std::make_unique<QTemporaryDir>(QDir::home().filePath(QStringLiteral("links-XXXXXX")));
        QVERIFY(_home->isValid());
        // A local folder that leads onto the share, and a local file beside it.
        QVERIFY(QFile::link(_share->path(), _home->filePath(QStringLiteral("Videos"))));
        QDir(_home->path()).mkpath(QStringLiteral("chain"));
        QVERIFY(QFile::link(QStringLiteral("../Videos"), _home->filePath(QStringLiteral("chain/again"))));
        QFile local(_home->filePath(QStringLiteral("local.mp4")));
        QVERIFY(local.open(QIODevice::WriteOnly) && local.write(kBytes) == kBytes.size());
        QVERIFY(mount_table::mount_point_of(_home->path()) != _share->path());
        _guard = std::make_unique<lumora_test::UnmountGuard>(*_share, 90000);
    }
    void cleanup()
    {
        if (_share)
            _share->unmount();  // what still waits on it fails now
        _guard.reset();
        _share.reset();
        _home.reset();
        QTRY_COMPARE_WITH_TIMEOUT(PathWorker::threads_under_way(), 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(MediaOpener::opens_under_way(), 0, kWait);
    }

    void where_a_path_leads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("leads");  // on the share ("" its own folder), or "-": not off the home's
        QTest::newRow("through a link") << "Videos/s0.mp4"
                                        << "s0.mp4";
        QTest::newRow("the link itself") << "Videos"
                                         << "";
        QTest::newRow("a link to the link") << "chain/again/s1.mp4"
                                            << "s1.mp4";
        QTest::newRow("a local file") << "local.mp4"
                                      << "-";
        QTest::newRow("missing on the way") << "none/Videos/s0.mp4"
                                            << "-";
    }
    // Where the links of a path lead, followed on the file system its text
    // names: onto the share, or not off it ("-").
    void where_a_path_leads()
    {
        QFETCH(QString, path);
        QFETCH(QString, leads);
        const QString home_fs = mount_table::mount_point_of(_home->path());
        const QString found = mount_table::path_leads_to(_home->filePath(path), home_fs);
        if (leads == QLatin1String("-")) {
            QCOMPARE(found, QString());
            return;
        }
        QCOMPARE(mount_table::mount_point_of(found), _share->path());
        QCOMPARE(QDir::cleanPath(found), QDir::cleanPath(QDir(_share->path()).filePath(leads)));
    }

    // Looks through the link wait on the share's places: a local look answers.
    void looks_through_a_link_leave_local_looks_answering()
    {
        _share->stall(lumora_test::kLookup);
        PathWorker worker;
        int answered = 0;
        const auto look = [&](const QString &path) {
            return worker.run<PathLook>(
                path, [path] { return look_at_path(path); }, [&answered](quint64, PathLook) { ++answered; });
        };
        const int through_link = PathWorker::kThreadsPerFileSystem + 1;
        for (int i = 0; i < through_link; ++i)
            look(_home->filePath(QStringLiteral("Videos/s%1.mp4").arg(i)));
        // The share answers one lookup of a folder at a time: the others wait
        // in the kernel behind it.
        QTRY_VERIFY_WITH_TIMEOUT(_share->waiting(lumora_test::kLookup) >= 1
                                     && PathWorker::threads_under_way() == PathWorker::kThreadsPerFileSystem,
                                 kWait);

        const quint64 local = worker.run<PathLook>(
            _home->filePath(QStringLiteral("local.mp4")),
            [path = _home->filePath(QStringLiteral("local.mp4"))] { return look_at_path(path); },
            [&answered](quint64, PathLook) { ++answered; });
        QTRY_VERIFY_WITH_TIMEOUT(!worker.awaits(local), kAnswerMs);
        QCOMPARE(answered, 1);
        // The share still holds no more than its own places.
        QCOMPARE(PathWorker::threads_under_way(_share->path()), PathWorker::kThreadsPerFileSystem);
        // The local look's thread gives its place back just after its
        // answer was sent, which may reach this thread first.
        QTRY_COMPARE_WITH_TIMEOUT(PathWorker::threads_under_way(), PathWorker::kThreadsPerFileSystem, kWait);

        _share->answer(lumora_test::kLookup);
        QTRY_COMPARE_WITH_TIMEOUT(answered, through_link + 1, kWait);
        QVERIFY(worker.idle());
    }

    // Opens through the link wait on the share's places: a local open
    // answers, and one more through the link waits for the share's turn.
    void opens_through_a_link_leave_local_opens_answering()
    {
        _share->stall(lumora_test::kOpen);
        std::vector<std::unique_ptr<MediaOpener>> openers;
        std::vector<std::unique_ptr<QSignalSpy>> opened;
        const auto open = [&](const QString &path) {
            openers.push_back(std::make_unique<MediaOpener>());
            opened.push_back(std::make_unique<QSignalSpy>(openers.back().get(), &MediaOpener::opened));
            openers.back()->open(path, openers.size());
        };
        for (int i = 0; i < MediaOpener::kMaxOpensPerShare; ++i)
            open(_home->filePath(QStringLiteral("Videos/s%1.mp4").arg(i)));
        QTRY_COMPARE_WITH_TIMEOUT(_share->waiting(lumora_test::kOpen), MediaOpener::kMaxOpensPerShare, kWait);

        MediaOpener local_opener;
        QSignalSpy local_waits(&local_opener, &MediaOpener::waiting);
        QSignalSpy local_opened(&local_opener, &MediaOpener::opened);
        local_opener.open(_home->filePath(QStringLiteral("local.mp4")), 100);
        QVERIFY(local_opened.wait(kAnswerMs));
        QCOMPARE(local_waits.count(), 0);
        OpenedMediaFile file = local_opened.at(0).at(2).value<OpenedMediaFile>();
        QVERIFY(file.opened());
        close_media_file(file);

        MediaOpener more;
        QSignalSpy more_waits(&more, &MediaOpener::waiting);
        QSignalSpy more_opened(&more, &MediaOpener::opened);
        more.open(_home->filePath(QStringLiteral("chain/again/s7.mp4")), 200);
        QVERIFY(more_waits.wait(kWait));
        QCOMPARE(more_opened.count(), 0);
        QCOMPARE(_share->waiting(lumora_test::kOpen), MediaOpener::kMaxOpensPerShare);

        _share->answer(lumora_test::kOpen);
        QVERIFY(more_opened.count() == 1 || more_opened.wait(kWait));
        file = more_opened.at(0).at(2).value<OpenedMediaFile>();
        QVERIFY(file.opened());
        close_media_file(file);
        for (auto &spy : opened) {
            QVERIFY(spy->count() == 1 || spy->wait(kWait));
            OpenedMediaFile each = spy->at(0).at(2).value<OpenedMediaFile>();
            close_media_file(each);
        }
    }

private:
    std::unique_ptr<StallingShare> _share;
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<lumora_test::UnmountGuard> _guard;
};

LUMORA_TEST_MAIN(ShareLinksTest)
#include "tst_share_links.moc"
