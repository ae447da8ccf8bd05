// Closes handed to the closer never wait on the caller's thread, and closes
// held by shares that stopped answering take only those shares' places,
// however many shares there are: a close elsewhere still happens at once,
// and once the shares answer every close is made.
#include "common/hung_share.h"
#include "common/test_env.h"

#include "core/file_closer.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A close that took longer than this on the caller's thread waited on the
// share, which answers only once the guard unmounts it: a bound that catches
// that hang, not a speed. The files are opened through the share's own
// threads in the same span, which a busy machine delays by seconds (making a
// whole window took up to 6 s on a two-core machine under a load of 64 to
// 92): the bound lies several times past that.
constexpr qint64 kHeldMs = 30000;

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
    void dead_shares_past_the_bound_in_all_hold_no_local_close();
};

void FileCloserTest::share_that_holds_closes_holds_only_its_places()
{
    lumora_test::StallingShare share(lumora_test::kClose);
    if (!share.mounted())
        QSKIP("no FUSE share can be mounted here");
    const lumora_test::UnmountGuard guard(share, 120000);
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

// Shares enough to take every place the bound in all gives, and one more,
// each holding more closes than it has places: the close of a file
// elsewhere still happens at once, and the bound in all still keeps the
// last share to its first place.
void FileCloserTest::dead_shares_past_the_bound_in_all_hold_no_local_close()
{
    using lumora_test::StallingShare;
    const int filling = (file_closer::kThreadsInAll + file_closer::kThreadsPerDevice - 1)
                        / file_closer::kThreadsPerDevice;
    // Enough that every place of a share is asked for, however soon its
    // threads take their closes from its queue.
    const int held_each = 2 * file_closer::kThreadsPerDevice;
    std::vector<std::unique_ptr<StallingShare>> shares;
    // Destroyed before the shares; each share, as it goes, fails what it
    // holds, so no close stays held after the test.
    std::vector<std::unique_ptr<lumora_test::UnmountGuard>> guards;
    for (int i = 0; i <= filling; ++i) {
        shares.push_back(std::make_unique<StallingShare>(lumora_test::kClose));
        if (!shares.back()->mounted())
            QSKIP("no FUSE share can be mounted here");
        guards.push_back(std::make_unique<lumora_test::UnmountGuard>(*shares.back(), 90000));
        for (int f = 0; f < held_each; ++f)
            shares.back()->add_file(QStringLiteral("f%1").arg(f), QByteArrayLiteral("bytes"));
    }
    const auto hold_closes = [&](StallingShare &share) {
        for (int f = 0; f < held_each; ++f) {
            const int fd = ::open(QFile::encodeName(share.file_path(QStringLiteral("f%1").arg(f))).constData(),
                                  O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            file_closer::close_later(fd, device_of(fd));
        }
        return true;
    };
    // The shares that fill the bound in all hold every place it gives.
    int places_left = file_closer::kThreadsInAll;
    for (int i = 0; i < filling; ++i) {
        QVERIFY(hold_closes(*shares[size_t(i)]));
        const int places = std::min(file_closer::kThreadsPerDevice, places_left);
        places_left -= places;
        QTRY_COMPARE_WITH_TIMEOUT(shares[size_t(i)]->waiting(lumora_test::kClose), places, 20000);
    }
    // One share more, then a close on another file system.
    QVERIFY(hold_closes(*shares.back()));
    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0);
    QElapsedTimer timer;
    timer.start();
    file_closer::close_later(ends[1], device_of(ends[1]));
    QTRY_VERIFY_WITH_TIMEOUT(far_end_closed(ends[0]), 20000);
    ::close(ends[0]);
    qInfo("the local close was made %lld ms after it was handed over, with %d shares holding %d closes",
          timer.elapsed(), filling + 1, (filling + 1) * held_each);
    // The last share holds its first place only; the others hold theirs.
    QTRY_COMPARE_WITH_TIMEOUT(shares.back()->waiting(lumora_test::kClose), 1, 20000);
    places_left = file_closer::kThreadsInAll;
    for (int i = 0; i < filling; ++i) {
        const int places = std::min(file_closer::kThreadsPerDevice, places_left);
        places_left -= places;
        QCOMPARE(shares[size_t(i)]->waiting(lumora_test::kClose), places);
    }
    QCOMPARE(file_closer::closes_under_way(), (filling + 1) * held_each);

    // The shares answer: every close they held, and each queued, is made.
    for (const auto &share : shares)
        share->answer(lumora_test::kClose);
    QTRY_COMPARE_WITH_TIMEOUT(file_closer::closes_under_way(), 0, 20000);
    for (const auto &share : shares)
        QVERIFY(share->mounted());
}

LUMORA_TEST_GUILESS_MAIN(FileCloserTest)
#include "tst_file_closer.moc"
