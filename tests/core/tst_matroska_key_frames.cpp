// The key frames of Matroska files without cues, found from their clusters:
// files built by hand for each way a file can hold them (clusters that start
// with a sound block or in the middle of a group of pictures, block groups,
// sizes not given, large files that are bisected), damage that must neither
// crash nor mislead the reader, and the test clips as ffmpeg writes them.
#include "common/made_matroska.h"
#include "common/test_env.h"
#include "core/matroska_key_frames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace made_matroska;

// What a look-up found: the key frame's time and its cluster's (ms).
struct Found {
    qint64 key_ms = -1;
    qint64 cluster_ms = -1;
    bool operator==(const Found &other) const { return key_ms == other.key_ms && cluster_ms == other.cluster_ms; }
};

char *toString(const Found &found)
{
    return qstrdup(qPrintable(found.key_ms < 0 ? QStringLiteral("none")
                                               : QStringLiteral("key frame at %1 ms in the cluster at %2 ms")
                                                     .arg(found.key_ms)
                                                     .arg(found.cluster_ms)));
}

const Found kNone;

} // namespace

Q_DECLARE_METATYPE(Found)

class MatroskaKeyFramesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    Found look_up(const QString &path, qint64 target_ms)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return kNone;
        MatroskaKeyFrames frames(fd);
        const std::optional<MatroskaKeyFrame> key = frames.key_frame_at_or_before(target_ms * 1000000);
        ::close(fd);
        if (!key)
            return kNone;
        return Found{key->time_ns / 1000000, key->cluster_time_ns / 1000000};
    }

    static void add_columns()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("target_ms");
        QTest::addColumn<Found>("found");
    }

    void check_made_file()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, target_ms);
        QFETCH(Found, found);
        const QString path = write(bytes);
        QVERIFY(!path.isEmpty());
        QCOMPARE(look_up(path, target_ms), found);
    }

    QString write(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("made.mkv"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Files built by hand, in each way a file holds its key frames; the
    // look-up is for the place `target_ms`.
    void made_files_data()
    {
        add_columns();
        const QByteArray head = segment_head();
        const QByteArray twelve = twelve_seconds();

        QTest::newRow("key frame in the cluster of the place") << file(head + twelve) << qint64(10600) << Found{10000, 10000};
        QTest::newRow("key frame clusters back") << file(head + twelve) << qint64(8700) << Found{5000, 5000};
        QTest::newRow("the place is the key frame") << file(head + twelve) << qint64(5000) << Found{5000, 5000};
        QTest::newRow("a key frame after the place is not taken") << file(head + twelve) << qint64(4999) << Found{0, 0};
        QTest::newRow("past the last cluster") << file(head + twelve) << qint64(60000) << Found{10000, 10000};
        QTest::newRow("before the first key frame")
            << file(head + cluster(0, simple(kSound, 0, true) + simple(kVideo, 500, true)) + seconds(1, 3, {})) << qint64(300)
            << kNone;
        QTest::newRow("a key frame in the middle of a cluster")
            << file(head + seconds(0, 3, {0}) + cluster(3000, simple(kVideo, 0, false) + simple(kVideo, 400, true) + simple(kVideo, 800, false))
                    + seconds(4, 6, {}))
            << qint64(5100) << Found{3400, 3000};
        QTest::newRow("sound key frames are not the picture's")
            << file(head + seconds(0, 4, {0}) + cluster(4000, simple(kSound, 0, true) + simple(kSound, 100, true)) + seconds(5, 7, {}))
            << qint64(6000) << Found{0, 0};
        QTest::newRow("block groups: none referenced is a key frame")
            << file(head + seconds(0, 2, {0}) + cluster(2000, group(kVideo, 0, false) + group(kVideo, 500, true)) + seconds(3, 5, {}))
            << qint64(4200) << Found{2000, 2000};
        QTest::newRow("block groups: a referencing one is not")
            << file(head + seconds(0, 2, {0}) + cluster(2000, group(kVideo, 0, true) + group(kVideo, 500, true)) + seconds(3, 5, {}))
            << qint64(4200) << Found{0, 0};
        QTest::newRow("clusters and segment of unknown size")
            << file(head + seconds(0, 12, {0, 5, 10}, false), false) << qint64(8700) << Found{5000, 5000};
        QTest::newRow("ticks of a microsecond")
            << file(info(1000) + tracks()
                    + cluster(0, simple(kVideo, 0, true)) + cluster(30000, simple(kVideo, 0, false)) + cluster(60000, simple(kVideo, 0, false)))
            << qint64(70) << Found{0, 0};
        QTest::newRow("padding and tags between clusters")
            << file(head + seconds(0, 2, {0}) + element(Void, QByteArray(300, 0)) + element(0x1254C367, QByteArray(200, 1))
                    + seconds(2, 4, {2}))
            << qint64(3500) << Found{2000, 2000};
    }
    void made_files() { check_made_file(); }

    // Files whose demuxer has an index, or that are no Matroska files with
    // a picture, are not looked into.
    void files_left_alone_data()
    {
        add_columns();
        const QByteArray head = segment_head();
        const QByteArray twelve = twelve_seconds();
        const QByteArray cues = element(Cues, QByteArray(20, 0));
        QTest::newRow("cues before the clusters") << file(head + cues + twelve) << qint64(8700) << kNone;
        const QByteArray seek_head = element(SeekHead, element(Seek, element(SeekId, id_bytes(Cues))
                                                                        + number(SeekPosition, quint64(head.size() + 100 + twelve.size()))));
        // The seek head and the padding after it take 100 bytes; the cues
        // follow the clusters.
        const QByteArray listed_body = seek_head + element(Void, QByteArray(100 - seek_head.size() - 9, 0)) + head + twelve + cues;
        QTest::newRow("cues listed after the clusters") << file(listed_body) << qint64(8700) << kNone;
        QTest::newRow("cues listed but cut off with the file")
            << file(seek_head + element(Void, QByteArray(100 - seek_head.size() - 9, 0)) + head + twelve) << qint64(8700)
            << Found{5000, 5000};
        QTest::newRow("no picture") << file(info() + element(Tracks, track(kSound, 2)) + twelve) << qint64(8700) << kNone;
        QTest::newRow("another document type") << QByteArray(element(Ebml, element(DocType, QByteArray("other"))) + element(Segment, head + twelve))
                                               << qint64(8700) << kNone;
        QTest::newRow("random bytes") << noise_bytes(1 << 16) << qint64(8700) << kNone;
        QTest::newRow("empty") << QByteArray() << qint64(8700) << kNone;
        QTest::newRow("header only") << file(head) << qint64(8700) << kNone;
    }
    void files_left_alone() { check_made_file(); }

    // Damage, and files cut off: what can still be read is read, and
    // nothing misleads the reader.
    void damaged_files_data()
    {
        add_columns();
        const QByteArray head = segment_head();
        const QByteArray twelve = twelve_seconds();
        const QByteArray whole = file(head + twelve);
        QTest::newRow("cut off in a block") << whole.left(whole.size() - 30) << qint64(11900) << Found{10000, 10000};
        QTest::newRow("cut off in the second cluster") << whole.left(header().size() + 12 + head.size() + 500) << qint64(11900)
                                                       << Found{0, 0};
        QByteArray garbled = whole;
        const int third = garbled.indexOf(id_bytes(Cluster), header().size() + 12 + head.size() + 3 * 100);
        for (int i = third; i < third + 120; ++i)
            garbled[i] = char(0xFF);  // the third cluster is lost: the next one is found past it
        QTest::newRow("a cluster garbled") << garbled << qint64(8700) << Found{5000, 5000};
        QByteArray oversized = whole;
        oversized.replace(third + 4, 8, size_bytes(qint64(1) << 50));
        QTest::newRow("a cluster longer than any file") << oversized << qint64(8700) << Found{5000, 5000};
        QByteArray lying_track = whole;
        lying_track.replace(lying_track.indexOf(simple(kVideo, 0, true)), 9, QByteArray(9, char(0x00)));
        QTest::newRow("a block's header zeroed") << lying_track << qint64(3000) << kNone;
    }
    void damaged_files() { check_made_file(); }

    // Files far larger than the clusters walked from a place are bisected:
    // a place anywhere in them finds its key frame, and one whose key frame
    // lies further back than the bound finds none.
    void large_files_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("key_every");
        QTest::addColumn<qint64>("target_ms");
        QTest::addColumn<Found>("found");
        QTest::newRow("near the start") << 300 << 10 << qint64(15300) << Found{10000, 10000};
        QTest::newRow("in the middle") << 300 << 10 << qint64(155300) << Found{150000, 150000};
        QTest::newRow("near the end") << 300 << 10 << qint64(298900) << Found{290000, 290000};
        QTest::newRow("key frames a minute apart") << 300 << 60 << qint64(239000) << Found{180000, 180000};
        QTest::newRow("a key frame further back than the bound") << 300 << 300 << qint64(250000) << kNone;
    }
    void large_files()
    {
        QFETCH(int, seconds);
        QFETCH(int, key_every);
        QFETCH(qint64, target_ms);
        QFETCH(Found, found);
        std::vector<int> keys;
        for (int second = 0; second < seconds; second += key_every)
            keys.push_back(second);
        // About 40 MB: four pictures of 32 KB a second.
        const QString path = write(file(info() + tracks() + ::seconds(0, seconds, keys, true, 32 * 1024)));
        QVERIFY(!path.isEmpty());
        QCOMPARE(look_up(path, target_ms), found);
    }

    // A file whose clusters cannot be found (preallocated and left empty
    // after its first seconds, or grown so since) is searched through the
    // whole bound once: a second look-up reads nothing, until the file has
    // changed. A look-up that spends its bound walking clusters (key frames
    // too far apart) is made anew each time: another place may find one.
    void searched_in_vain_once_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("preallocated");  // the size the file is given, sparse; 0 for none
        QTest::addColumn<qint64>("target_ms");
        QTest::addColumn<bool>("remembered");
        const QByteArray three = file(segment_head() + seconds(0, 3, {0}, false), false);
        QTest::newRow("preallocated and left empty") << three << (qint64(1) << 30) << qint64(60000) << true;
        QTest::newRow("preallocated, a place in its first seconds") << three << (qint64(1) << 30) << qint64(2500) << true;
        // 20000 small pictures a second, a key frame at the start only: a
        // place 100 s in lies further from it than a look-up walks.
        QByteArray dense = cluster(0, simple(kVideo, 0, true, 4));
        for (int second = 0; second < 110; ++second) {
            QByteArray blocks;
            for (int i = 0; i < 20000; ++i)
                blocks += simple(kVideo, i / 20, false, 4);
            dense += cluster(quint64(second) * 1000 + 1, blocks);
        }
        QTest::newRow("a key frame further back than a look-up walks")
            << file(segment_head() + dense) << qint64(0) << qint64(100000) << false;
    }
    void searched_in_vain_once()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, preallocated);
        QFETCH(qint64, target_ms);
        QFETCH(bool, remembered);
        const QString path = write(bytes);
        QVERIFY(!path.isEmpty());
        if (preallocated)
            QVERIFY(QFile::resize(path, preallocated));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        MatroskaKeyFrames frames(fd);
        const auto look_up_reads = [&] {
            const qint64 before = frames.bytes_read();
            const std::optional<MatroskaKeyFrame> key = frames.key_frame_at_or_before(target_ms * 1000000);
            return key ? qint64(-1) : frames.bytes_read() - before;
        };
        const qint64 first = look_up_reads();
        QVERIFY2(first > (remembered ? MatroskaKeyFrames::kMostBytesRead / 2 : 0), qPrintable(QString::number(first)));
        const qint64 again = look_up_reads();
        QCOMPARE(again, remembered ? 0 : first);
        // Written to since (a recording going on): searched anew.
        if (preallocated) {
            QFile grown(path);
            QVERIFY(grown.open(QIODevice::Append));
            QVERIFY(grown.write(QByteArray(16, char(0))) == 16);
            grown.close();
            const qint64 after = look_up_reads();
            QVERIFY2(after > MatroskaKeyFrames::kMostBytesRead / 2, qPrintable(QString::number(after)));
        }
        ::close(fd);
    }

    // A look-up that spent its bound searching in vain but found clusters
    // (a place near the end of a recording in a file preallocated far past
    // it) says nothing of other places: a place in the recording's start
    // still finds its key frame afterwards, and the late place is looked up
    // anew.
    void places_after_a_look_up_in_vain()
    {
        // 350 s of a recording (sizes not given; about 46 MB, a key frame
        // every 10 s) in a file of 512 MB: the bisection for its last
        // seconds searches the empty part in vain.
        std::vector<int> keys;
        for (int second = 0; second < 350; second += 10)
            keys.push_back(second);
        const QString path = write(file(segment_head() + ::seconds(0, 350, keys, false, 32 * 1024), false));
        QVERIFY(!path.isEmpty());
        QVERIFY(QFile::resize(path, qint64(512) << 20));
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        MatroskaKeyFrames frames(fd);
        QVERIFY(!frames.key_frame_at_or_before(qint64(345000) * 1000000));
        const qint64 late = frames.bytes_read();
        QVERIFY2(late > MatroskaKeyFrames::kMostBytesRead / 2, qPrintable(QString::number(late)));
        const std::optional<MatroskaKeyFrame> early = frames.key_frame_at_or_before(qint64(15300) * 1000000);
        const Found found_early = early ? Found{early->time_ns / 1000000, early->cluster_time_ns / 1000000} : kNone;
        QCOMPARE(found_early, (Found{10000, 10000}));
        const qint64 before = frames.bytes_read();
        QVERIFY(!frames.key_frame_at_or_before(qint64(345000) * 1000000));
        QVERIFY2(frames.bytes_read() - before > MatroskaKeyFrames::kMostBytesRead / 2,
                 qPrintable(QString::number(frames.bytes_read() - before)));
        ::close(fd);
    }

    // The test clips as ffmpeg writes them to a pipe: the key frame before a
    // place is found, at the times the files hold (H.264 pictures start
    // 23 ms in, VP8 ones 7 ms); a file with cues is not looked into.
    void written_clips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("target_ms");
        QTest::addColumn<Found>("found");
        QTest::newRow("matroska") << "no_cues.mkv" << qint64(13300) << Found{10023, 9984};
        QTest::newRow("matroska, first group") << "no_cues.mkv" << qint64(3300) << Found{23, 0};
        QTest::newRow("webm") << "no_cues.webm" << qint64(18400) << Found{10007, 9981};
        QTest::newRow("matroska with cues") << "with_cues.mkv" << qint64(13300) << kNone;
    }
    void written_clips()
    {
        QFETCH(QString, name);
        QFETCH(qint64, target_ms);
        QFETCH(Found, found);
        const QString path = QStringLiteral(LUMORA_TEST_MEDIA_DIR "/") + name;
        QVERIFY2(QFile::exists(path), "test clips missing: run through ctest");
        QCOMPARE(look_up(path, target_ms), found);
    }
};

LUMORA_TEST_GUILESS_MAIN(MatroskaKeyFramesTest)
#include "tst_matroska_key_frames.moc"
