// The tests' share itself: letting it go never waits on what the program
// under test still holds of it.
#include "common/hung_share.h"
#include "common/test_env.h"

#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

class StallingShareTest : public QObject {
    Q_OBJECT

private slots:
    // A file of the share stays open and nothing asks the share anything
    // more (a clip played to its end): the share is let go at once.
    void unmount_with_a_file_still_open()
    {
        lumora_test::StallingShare share;
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        share.add_file(QStringLiteral("a.bin"), QByteArray(4096, 'a'));
        const int fd = ::open(QFile::encodeName(share.file_path(QStringLiteral("a.bin"))).constData(),
                              O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        char byte = 0;
        QCOMPARE(::read(fd, &byte, 1), ssize_t(1));
        std::atomic<bool> done{false};
        std::thread letting_go([&] {
            share.unmount();
            done = true;
        });
        // A hang bound: the close below is what would end a wait for a
        // request, so it comes only after the check.
        const bool gone = QTest::qWaitFor([&] { return done.load(); }, 10000);
        ::close(fd);
        letting_go.join();
        QVERIFY2(gone, "the share waited for a request that never came");
    }
};

LUMORA_TEST_GUILESS_MAIN(StallingShareTest)
#include "tst_stalling_share.moc"
