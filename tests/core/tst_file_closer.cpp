// Closes handed to the closer never wait on the caller's thread, and closes
// held by a share that stopped answering take only that share's places: a
// close elsewhere still happens at once, and once the share answers every
// close is made.
#include "common/hung_share.h"
#include "common/test_env.h"

#include "core/file_closer.h"

#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A close that took longer than this on the caller's thread waited on the
// share: a busy machine never takes seconds to queue one.
constexpr qint64 kHeldMs = 5000;

quint64 device_of(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? quint64(st.st_dev) : 0;
}

// The pipe's far end was closed: its reader sees the end.
bool far_end_closed(int reader)
{
    pollfd p {reader, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1)
        return false;
    char byte;
    return ::read(reader, &byte, 1) == 0;
}

} // namespace

class FileCloserTest : public QObject {
    Q_OBJECT

private slots:
    void share_that_holds_closes_holds_only_its_places();
};

void FileCloserTest::share_that_holds_closes_holds_only_its_places()
{
    lumora_test::StallingShare share(lumora_test::kClose);
    if (!share.mounted())
        QSKIP("no FUSE share can be mounted here");
    const lumora_test::UnmountGuard guard(share, 60000);
    const int held = file_closer::kThreadsPerDevice + 3;
    for (int i = 0; i < held; ++i)
        share.add_file(QStringLiteral("f%1").arg(i), QByteArrayLiteral("bytes"));

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < held; ++i) {
        const int fd = ::open(QFile::encodeName(share.file_path(QStringLiteral("f%1").arg(i))).constData(),
                              O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        file_closer::close_later(fd, device_of(fd));
    }
    QVERIFY2(timer.elapsed() < kHeldMs, qPrintable(QString::number(timer.elapsed())));
    // Only the share's places reach it; the other closes queue, threadless.
    QTRY_COMPARE_WITH_TIMEOUT(share.waiting(lumora_test::kClose), file_closer::kThreadsPerDevice, 20000);
    QCOMPARE(file_closer::closes_under_way(), held);

    // A close on another file system happens at once.
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0);
    timer.restart();
    file_closer::close_later(ends[1], device_of(ends[1]));
    QVERIFY2(timer.elapsed() < kHeldMs, qPrintable(QString::number(timer.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(far_end_closed(ends[0]), 20000);
    ::close(ends[0]);
    QCOMPARE(share.waiting(lumora_test::kClose), file_closer::kThreadsPerDevice);

    // The share answers: every close it held, and each queued, is made.
    share.answer(lumora_test::kClose);
    QTRY_COMPARE_WITH_TIMEOUT(file_closer::closes_under_way(), 0, 20000);
    QVERIFY(share.mounted());
}

LUMORA_TEST_GUILESS_MAIN(FileCloserTest)
#include "tst_file_closer.moc"
