// Where a Matroska file's data ends, read from its tail: files built by
// hand for each way a file holds its last frames (sizes not given, a file
// cut short, the sound or the picture ending last, block durations, sound
// left out at the end, laced and reordered frames), files left alone,
// damage that must neither crash nor mislead the reader, and the test clips
// as ffmpeg writes them.
#include "common/made_matroska.h"
#include "common/test_env.h"
#include "core/matroska_length.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace made_matroska;

// What the reader tells, in µs (-1 for none).
struct Told {
    qint64 header_us = -1;
    bool whole = false;
    qint64 data_end_us = -1;
    qint64 picture_end_us = -1;
    bool operator==(const Told &other) const
    {
        return header_us == other.header_us && whole == other.whole && data_end_us == other.data_end_us
               && picture_end_us == other.picture_end_us;
    }
};

char *toString(const Told &told)
{
    return qstrdup(qPrintable(QStringLiteral("header %1 µs, %2, data to %3 µs, pictures to %4 µs")
                                  .arg(told.header_us)
                                  .arg(told.whole ? QStringLiteral("whole") : QStringLiteral("not whole"))
                                  .arg(told.data_end_us)
                                  .arg(told.picture_end_us)));
}

qint64 us(qint64 ns) { return ns < 0 ? -1 : ns / 1000; }

constexpr qint64 kMs = 1000;

// A block group of `duration` ticks whose last `discard_ns` of sound is
// left out.
QByteArray timed_group(int track_number, int relative, qint64 duration, qint64 discard_ns = 0)
{
    return element(BlockGroup, element(Block, block_body(track_number, relative, false, 40)) + number(BlockDuration, quint64(duration))
                                   + (discard_ns ? number(DiscardPadding, quint64(discard_ns)) : QByteArray()));
}

// A second as recorders write one: sound every half second, pictures
// every quarter (key frames at whole seconds); the pictures in the order
// `order` gives (reordered, as pictures predicted from later ones are).
QByteArray second_of(int second, bool sized = true, const std::vector<int> &order = {0, 1, 2, 3})
{
    QByteArray blocks = simple(kSound, 0, true);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == 2)
            blocks += simple(kSound, 500, true);
        blocks += simple(kVideo, 250 * order[i], order[i] == 0);
    }
    return cluster(quint64(second) * 1000, blocks, sized);
}

QByteArray seconds_of(int from, int to, bool sized = true)
{
    QByteArray clusters;
    for (int second = from; second < to; ++second)
        clusters += second_of(second, sized);
    return clusters;
}

// Tracks whose frames last `video_ns` and `sound_ns` (0: not given).
QByteArray timed_tracks(quint64 video_ns, quint64 sound_ns)
{
    return element(Tracks, track(kVideo, 1, video_ns) + track(kSound, 2, sound_ns));
}

// A recording written to a pipe: no length, sizes not given, pictures of
// 40 ms, then `last` (more clusters).
QByteArray recording(int seconds, const QByteArray &last = QByteArray())
{
    return file(info() + timed_tracks(40000000, 0) + seconds_of(0, seconds, false) + last, false);
}

// Twenty seconds whose header says so, cut `into` bytes after where the
// cluster of the 12th second starts.
QByteArray cut_short(int into)
{
    const QByteArray head = info_with_length(20000) + timed_tracks(40000000, 0);
    const QByteArray whole = file(head + seconds_of(0, 20));
    const int twelfth = header().size() + 12 + head.size() + seconds_of(0, 12).size();
    return whole.left(twelfth + into);
}

} // namespace

Q_DECLARE_METATYPE(Told)

class MatroskaLengthTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    static Told read(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Told{-2};
        const MatroskaLength read = read_matroska_length(fd);
        const bool offset_kept = ::lseek(fd, 0, SEEK_CUR) == 0;
        ::close(fd);
        if (!offset_kept)
            return Told{-3};
        return Told{us(read.header_ns), read.whole, us(read.data_end_ns), us(read.picture_end_ns)};
    }

    QString write(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("made.mkv"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    void check_made_file()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Told, told);
        const QString path = write(bytes);
        QVERIFY(!path.isEmpty());
        QCOMPARE(read(path), told);
    }

    static void add_columns()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Told>("told");
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // How files hold their last frames. The pictures of a recording last
    // 40 ms (its track says), its sound half a second (the step between
    // its blocks).
    void made_files_data()
    {
        add_columns();
        QTest::newRow("a recording: the sound ends last") << recording(12) << Told{-1, false, 12000 * kMs, 11790 * kMs};
        QTest::newRow("a recording whose last cluster holds only sound")
            << recording(12, cluster(12000, simple(kSound, 0, true) + simple(kSound, 500, true), false))
            << Told{-1, false, 13000 * kMs, 11790 * kMs};
        QTest::newRow("the pictures end last")
            << recording(12, cluster(12000, simple(kSound, 0, true) + simple(kVideo, 0, true) + simple(kVideo, 250, false)
                                                 + simple(kVideo, 500, false) + simple(kVideo, 750, false), false))
            << Told{-1, false, 12790 * kMs, 12790 * kMs};
        QTest::newRow("sizes given, no length")
            << file(info() + timed_tracks(40000000, 0) + seconds_of(0, 12)) << Told{-1, true, 12000 * kMs, 11790 * kMs};
        QTest::newRow("frames of no given length: the step between them")
            << file(info() + tracks() + seconds_of(0, 12), false) << Told{-1, false, 12000 * kMs, 12000 * kMs};
        QTest::newRow("pictures reordered")
            << recording(11, second_of(11, false, {0, 3, 1, 2})) << Told{-1, false, 12000 * kMs, 11790 * kMs};
        QTest::newRow("block groups give their durations")
            << recording(12, cluster(12000, timed_group(kVideo, 0, 100) + timed_group(kSound, 0, 300), false))
            << Told{-1, false, 12300 * kMs, 12100 * kMs};
        QTest::newRow("sound at the end left out")
            << recording(12, cluster(12000, simple(kSound, 0, true) + simple(kVideo, 0, true)
                                                 + element(BlockGroup, element(Block, block_body(kSound, 500, false, 40))
                                                                           + number(DiscardPadding, 380000000)), false))
            << Told{-1, false, 12620 * kMs, 12040 * kMs};
        // Four frames of 125 ms in each block, two in the last.
        QByteArray laced;
        for (int second = 0; second < 12; ++second)
            laced += cluster(quint64(second) * 1000,
                             element(SimpleBlock, block_body(kSound, 0, true, 40, 3))
                                 + element(SimpleBlock, block_body(kSound, 500, true, 40, second == 11 ? 1 : 3)));
        QTest::newRow("laced sound") << file(info() + timed_tracks(0, 0) + laced) << Told{-1, true, 11750 * kMs, -1};
        QTest::newRow("ticks of a microsecond")
            << file(info(1000) + timed_tracks(40000000, 0)
                    + cluster(0, simple(kVideo, 0, true) + simple(kSound, 0, true)) + cluster(30000, simple(kSound, 0, true) + simple(kVideo, 20, false)), false)
            << Told{-1, false, 70020, 70020};
        QTest::newRow("padding and tags after the last cluster")
            << file(info() + timed_tracks(40000000, 0) + seconds_of(0, 12) + element(Void, QByteArray(300, 0))
                    + element(Tags, QByteArray(200, 1)))
            << Told{-1, true, 12000 * kMs, 11790 * kMs};
    }
    void made_files() { check_made_file(); }

    // Files cut short: their data ends with the last whole block, whatever
    // their headers say.
    void cut_files_data()
    {
        add_columns();
        const Told at_twelve{20000 * kMs, false, 12000 * kMs, 11790 * kMs};
        QTest::newRow("between clusters") << cut_short(0) << at_twelve;
        QTest::newRow("in a cluster's header") << cut_short(3) << at_twelve;
        // The cluster of the 12th second: its time, then blocks of 53
        // bytes, the sound's and the picture's, from its 29th byte on.
        QTest::newRow("in its first block") << cut_short(40) << at_twelve;
        QTest::newRow("in a block") << cut_short(150) << Told{20000 * kMs, false, 12500 * kMs, 12040 * kMs};
        QTest::newRow("after a whole block") << cut_short(241) << Told{20000 * kMs, false, 13000 * kMs, 12290 * kMs};
    }
    void cut_files() { check_made_file(); }

    // A whole file whose header gives its length is not read; what is no
    // Matroska file, or holds no cluster, tells nothing.
    void files_left_alone_data()
    {
        add_columns();
        const QByteArray head = info_with_length(12000) + tracks();
        QTest::newRow("whole, its length given") << file(head + seconds_of(0, 12)) << Told{12000 * kMs, true, -1, -1};
        QTest::newRow("another document type")
            << QByteArray(element(Ebml, element(DocType, QByteArray("other"))) + element(Segment, head + seconds_of(0, 12))) << Told{};
        QTest::newRow("random bytes") << noise_bytes(1 << 16) << Told{};
        QTest::newRow("empty") << QByteArray() << Told{};
        QTest::newRow("header only") << file(info() + tracks(), false) << Told{};
        QTest::newRow("no tracks") << file(info() + seconds_of(0, 12), false) << Told{};
    }
    void files_left_alone() { check_made_file(); }

    // Damage: what can be read is read, nothing misleads the reader, and
    // nothing is read beyond the tail.
    void damaged_files_data()
    {
        add_columns();
        const QByteArray head = info() + timed_tracks(40000000, 0);
        const int past_the_tail = int(matroska_length::kMostTailBytes) + (1 << 20);
        QTest::newRow("noise after the clusters, longer than the tail read")
            << file(head + seconds_of(0, 12, false) + noise_bytes(past_the_tail), false) << Told{};
        QTest::newRow("the last cluster starts further back than the tail read")
            << file(head + seconds_of(0, 11, false) + cluster(11000, simple(kVideo, 0, true, past_the_tail), false), false)
            << Told{};
        QTest::newRow("noise after the clusters, within the tail read")
            << file(head + seconds_of(0, 12, false) + noise_bytes(1 << 20), false) << Told{-1, false, 12000 * kMs, 11790 * kMs};
        QByteArray overlong = file(head + seconds_of(0, 12));
        const int last = overlong.lastIndexOf(id_bytes(Cluster));
        const int before = overlong.lastIndexOf(id_bytes(Cluster), last - 1);
        overlong.replace(before + 4, 8, size_bytes(1000000));
        QTest::newRow("a cluster's size running into the next") << overlong << Told{-1, true, 12000 * kMs, 11790 * kMs};
        // The last cluster's time: after its header, the time's ID and size.
        QByteArray far = file(head + seconds_of(0, 12));
        far.replace(far.lastIndexOf(id_bytes(Cluster)) + 12 + 9, 8, QByteArray(8, char(0x7F)));
        QTest::newRow("a cluster's time past any file's") << far << Told{-1, true, 11000 * kMs, 10790 * kMs};
        QTest::newRow("blocks before the time 0")
            << file(head + cluster(0, simple(kVideo, -500, true) + simple(kSound, -300, true)), false) << Told{-1, false, 40 * kMs, 40 * kMs};
        QTest::newRow("frames a minute and a half long")
            << file(info() + timed_tracks(90000000000, 0) + seconds_of(0, 12), false) << Told{-1, false, 12000 * kMs, 12000 * kMs};
        QTest::newRow("a block's duration past any file's")
            << recording(12, cluster(12000, timed_group(kSound, 0, qint64(1) << 60) + simple(kSound, 400, true), false))
            << Told{-1, false, 12800 * kMs, 11790 * kMs};
        QTest::newRow("ticks past a count of nanoseconds")
            << file(info(1000000000) + timed_tracks(0, 0) + cluster(quint64(1) << 50, simple(kVideo, 0, true)), false)
            << Told{-1, false, std::numeric_limits<qint64>::max() / 1000, std::numeric_limits<qint64>::max() / 1000};
    }
    void damaged_files() { check_made_file(); }

    // The test clips (scripts/make-test-media.sh): twelve grey seconds in a
    // browser recorder's WebM (pictures from 7 ms, sound to half a
    // millisecond past them) and in a Matroska file cut short (the sound
    // from 0, pictures from 23 ms); beside them files left alone.
    void written_clips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Told>("told");
        QTest::newRow("recorder's webm") << "live.webm" << Told{-1, false, 12007500, 12007000};
        QTest::newRow("matroska cut short") << "cut_short.mkv" << Told{20023000, false, 12023000, 12023000};
        QTest::newRow("matroska with cues") << "with_cues.mkv" << Told{24023000, true, -1, -1};
        QTest::newRow("matroska written whole") << "late_start.mkv" << Told{22000000, true, -1, -1};
    }
    void written_clips()
    {
        QFETCH(QString, name);
        QFETCH(Told, told);
        const QString path = QStringLiteral(LUMORA_TEST_MEDIA_DIR "/") + name;
        QVERIFY2(QFile::exists(path), "test clips missing: run through ctest");
        QCOMPARE(read(path), told);
    }
};

LUMORA_TEST_GUILESS_MAIN(MatroskaLengthTest)
#include "tst_matroska_length.moc"
