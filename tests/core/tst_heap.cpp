// Freed frames go back to the system when asked: after blocks of a video
// frame's size were allocated and freed, on the main thread or another, the
// resident size falls back, also when smaller blocks still in use lie between
// them (as they do in a player's heap, where the C library would keep them).
#include "common/test_env.h"

#include "core/heap.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The resident size in KiB, from /proc (-1 where there is none).
qint64 resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

constexpr int kFrames = 24;
constexpr size_t kFrameBytes = 3 * 1024 * 1024;  // a 1080p frame in 4:2:0
constexpr size_t kSmallBytes = 32 * 1024;        // what stays in use beside them

struct Sizes {
    qint64 held = 0;   // with the frames in use
    qint64 freed = 0;  // after they were freed
};

// One decoder's life: a first, larger picture allocated and freed (the C
// library then raises its bar for mapping blocks on their own to that size),
// then many frames in use at once with smaller blocks allocated between them
// that stay, then the frames freed.
Sizes frames_allocated_and_freed(std::vector<void *> &kept)
{
    std::free(std::memset(std::malloc(2 * kFrameBytes), 1, 2 * kFrameBytes));
    std::vector<void *> frames;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(std::memset(std::malloc(kFrameBytes), 1, kFrameBytes));
        kept.push_back(std::memset(std::malloc(kSmallBytes), 1, kSmallBytes));
    }
    Sizes sizes;
    sizes.held = resident_kib();
    for (void *frame : frames)
        std::free(frame);
    // As the window does once a file's pipeline is down.
    return_freed_memory();
    sizes.freed = resident_kib();
    return sizes;
}

} // namespace

class HeapTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
#if !defined(__GLIBC__)
        QSKIP("only the GNU C library keeps freed memory this way");
#endif
        if (resident_kib() < 0)
            QSKIP("no /proc/self/status here");
        // As main() does, before this test starts any thread.
        limit_heap_arenas();
    }

    void freed_frames_leave_the_resident_size_data()
    {
        QTest::addColumn<bool>("on_a_thread");
        QTest::newRow("main thread") << false;
        QTest::newRow("another thread") << true;
    }
    void freed_frames_leave_the_resident_size()
    {
        QFETCH(bool, on_a_thread);
        std::vector<void *> kept;
        Sizes sizes;
        if (on_a_thread) {
            std::thread decoder([&] { sizes = frames_allocated_and_freed(kept); });
            decoder.join();
        } else {
            sizes = frames_allocated_and_freed(kept);
        }
        for (void *block : kept)
            std::free(block);
        const qint64 frames_kib = qint64(kFrames) * qint64(kFrameBytes) / 1024;
        QVERIFY2(sizes.held - sizes.freed > frames_kib * 3 / 4,
                 qPrintable(QStringLiteral("%1 KiB in use with the frames, %2 KiB after they were freed (frames: %3 KiB)")
                                .arg(sizes.held).arg(sizes.freed).arg(frames_kib)));
    }
};

LUMORA_TEST_GUILESS_MAIN(HeapTest)
#include "tst_heap.moc"
