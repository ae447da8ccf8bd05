// What a media file's container holds, read directly from the file: every
// kind of damage is refused and every kind of file the player opens is not,
// whatever the media back end later reports; and how its pictures are to be
// taken (the frame offset an edit list or a late start gives, the shape of
// its pixels).
#include "common/hung_share.h"
#include "common/test_env.h"
#include "core/media_container.h"
#include "core/mp4_edit_list.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The threads of this process now.
int threads_now() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// A descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(const QString &path, int flags = O_RDONLY)
        : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC))
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

QByteArray be64(quint64 value) { return be32(quint32(value >> 32)) + be32(quint32(value)); }

QByteArray box(const char *type, const QByteArray &body) { return be32(quint32(8 + body.size())) + QByteArray(type, 4) + body; }

QByteArray full_box(const char *type, int version, const QByteArray &body)
{
    return box(type, QByteArray(1, char(version)) + QByteArray(3, 0) + body);
}

// An edit list: each edit's length (in the movie's timescale) and where it
// starts in the track (-1: an empty edit).
QByteArray elst(int version, const std::vector<std::pair<quint64, qint64>> &edits)
{
    QByteArray body = be32(quint32(edits.size()));
    for (const auto &[length, start] : edits) {
        body += version == 1 ? be64(length) + be64(quint64(start)) : be32(quint32(length)) + be32(quint32(start));
        body += be32(0x00010000);  // rate 1.0
    }
    return full_box("elst", version, body);
}

// A video track timed in 1/12800 s, with the edit list given (none if empty).
QByteArray video(const QByteArray &edits)
{
    return box("trak", box("mdia", full_box("mdhd", 0, QByteArray(8, 0) + be32(12800) + be32(0))
                                       + full_box("hdlr", 0, be32(0) + QByteArray("vide") + QByteArray(12, 0)))
                           + (edits.isEmpty() ? QByteArray() : box("edts", edits)));
}

// A file of these tracks, timed in ms, its index first.
QByteArray movie(const QByteArray &tracks)
{
    return box("ftyp", QByteArray("isom") + be32(0)) + box("moov", full_box("mvhd", 0, QByteArray(8, 0) + be32(1000) + be32(0)) + tracks);
}

// The reads this thread has made so far, -1 if the system does not tell.
qint64 reads_by_this_thread()
{
    const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    const char *count = std::strstr(text, "syscr:");
    return count ? std::strtoll(count + 6, nullptr, 10) : -1;
}

QByteArray noise_bytes(int size)
{
    QByteArray noise(size, Qt::Uninitialized);
    QRandomGenerator random(23);
    for (char &c : noise)
        c = char(random.bounded(256));
    return noise;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<qint64>)

class MediaContainerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // A one-second clip made by ffmpeg from its test sources.
    bool make(const QString &name, const QStringList &codecs, bool with_video = true)
    {
        QStringList args{"-v", "error", "-y"};
        if (with_video)
            args << QStringList{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1"};
        args << QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"} << codecs << path(name);
        return run_ffmpeg(name, args);
    }

    bool run_ffmpeg(const QString &name, const QStringList &args)
    {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", args);
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            qWarning("ffmpeg made no %s: %s", qPrintable(name), ffmpeg.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    bool write(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QByteArray read(const QString &name)
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static ContainerVerdict verdict_of(const QString &file)
    {
        const Descriptor d(file);
        if (d.fd < 0)
            return ContainerVerdict::Unknown;
        return read_media_container(d.fd).verdict;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        // Every type the player offers to open, with codecs ffmpeg writes for it.
        QVERIFY(make("good.mp4", h264 + QStringList{"-c:a", "aac", "-f", "mp4"}));
        QVERIFY(make("good.m4v", h264 + QStringList{"-c:a", "aac", "-f", "mp4"}));
        QVERIFY(make("good.mov", h264 + QStringList{"-c:a", "aac", "-f", "mov"}));
        QVERIFY(make("good.mkv", h264 + QStringList{"-c:a", "aac", "-f", "matroska"}));
        QVERIFY(make("good.webm", {"-c:v", "libvpx", "-c:a", "libvorbis", "-f", "webm"}));
        QVERIFY(make("good.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "avi"}));
        QVERIFY(make("good.flv", {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100", "-f", "flv"}));
        QVERIFY(make("good.wmv", {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}));
        QVERIFY(make("sound.m4a", {"-c:a", "aac", "-f", "mp4"}, false));
        // Its index first (faststart), cut in the middle: it plays up to the cut.
        QVERIFY(make("faststart.mp4", h264 + QStringList{"-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"}));
        const QByteArray faststart = read("faststart.mp4");
        QVERIFY(write("faststart_cut.mp4", faststart.left(faststart.size() / 2)));

        // The damage.
        const QByteArray mp4 = read("good.mp4");  // its index (moov) is at the end
        QVERIFY(write("cut_index.mp4", mp4.left(mp4.size() * 2 / 3)));
        QVERIFY(write("cut_header.mp4", faststart.left(200)));
        QVERIFY(write("zero.mp4", QByteArray()));
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        QRandomGenerator random(17);
        for (char &c : noise)
            c = char(random.bounded(256));
        QVERIFY(write("random.mp4", noise));
        QVERIFY(write("text.mkv", QByteArray("just some text, no video at all\n").repeated(40)));
        // A container that holds nothing to play: subtitles only.
        QVERIFY(write("words.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n"));
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-i", path("words.srt"), "-f", "matroska", path("subtitles.mkv")});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);

        // Pictures whose times or pixels are not the plain kind.
        QVERIFY(make("late.mkv", h264 + QStringList{"-c:a", "aac", "-output_ts_offset", "10", "-f", "matroska"}));
        QVERIFY(make("late.ts", h264 + QStringList{"-c:a", "aac", "-output_ts_offset", "600", "-f", "mpegts"}));
        QVERIFY(make("wide_pixels.ts", h264 + QStringList{"-vf", "setsar=64/45", "-c:a", "aac", "-f", "mpegts"}));
        QVERIFY(make("tall_pixels.mkv", h264 + QStringList{"-vf", "setsar=1/2", "-c:a", "aac", "-f", "matroska"}));
        QVERIFY(make("absurd_pixels.mp4", h264 + QStringList{"-vf", "setsar=1/100", "-c:a", "aac", "-f", "mp4"}));
        // MPEG-2 says only the picture's shape (16:9 for 64x48 pixels).
        QVERIFY(make("aspect.ts", {"-c:v", "mpeg2video", "-aspect", "16:9", "-c:a", "mp2", "-f", "mpegts"}));
    }

    void verdict_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ContainerVerdict>("expected");
        for (const char *good : {"good.mp4", "good.m4v", "good.mov", "good.mkv", "good.webm", "good.avi", "good.flv",
                                 "good.wmv", "sound.m4a", "faststart_cut.mp4"})
            QTest::newRow(good) << QString::fromLatin1(good) << ContainerVerdict::Streams;
        for (const char *bad : {"cut_index.mp4", "cut_header.mp4", "zero.mp4", "random.mp4", "text.mkv", "subtitles.mkv"})
            QTest::newRow(bad) << QString::fromLatin1(bad) << ContainerVerdict::Damaged;
    }
    // Read many times over: a verdict that came by chance would show.
    void verdict()
    {
        QFETCH(QString, name);
        QFETCH(ContainerVerdict, expected);
        for (int round = 0; round < 20; ++round) {
            const Descriptor d(path(name));
            QVERIFY(d.fd >= 0);
            const ContainerReading reading = read_media_container(d.fd);
            QCOMPARE(reading.verdict, expected);
            QCOMPARE(reading.detail.isEmpty(), expected == ContainerVerdict::Streams);
            // The descriptor is read in place: its offset is where it was.
            QCOMPARE(::lseek(d.fd, 0, SEEK_CUR), off_t(0));
        }
    }

    // No clip the tests play is called damaged.
    void test_media_is_never_damaged()
    {
        const QFileInfoList clips = QDir(lumora_test::media_dir()).entryInfoList(QDir::Files);
        QVERIFY2(!clips.isEmpty(), "test clips missing: run through ctest");
        for (const QFileInfo &clip : clips) {
            if (clip.suffix() == QLatin1String("part"))
                continue;
            QVERIFY2(verdict_of(clip.filePath()) == ContainerVerdict::Streams, qPrintable(clip.fileName()));
        }
    }

    // A descriptor that reads nothing but errors (a folder's) is unreadable,
    // not damaged.
    void unreadable_descriptor()
    {
        const Descriptor d(dir.path(), O_RDONLY | O_DIRECTORY);
        QVERIFY(d.fd >= 0);
        QCOMPARE(read_media_container(d.fd).verdict, ContainerVerdict::Unreadable);
    }

    // What the back end's frame times are ahead of the positions, and how
    // wide the pixels are, for each kind of file. The offsets are those the
    // back end's demuxers give: an MP4's edit list, Matroska's first
    // timestamp; a transport stream's time counts from its first picture,
    // the back end's from its clock, which ffmpeg sets 0.7 s before the
    // first frame is decoded (0.8 s before the first MPEG-2 picture shown).
    void picture_facts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("offset_ms");
        QTest::addColumn<qint64>("within_ms");
        QTest::addColumn<double>("aspect");
        const auto clip = [](const char *name) { return QDir(lumora_test::media_dir()).filePath(QLatin1String(name)); };
        QTest::newRow("mp4 from 0") << path("good.mp4") << qint64(0) << qint64(0) << 1.0;
        QTest::newRow("mp4 starting late (empty edit)") << clip("late_start.mp4") << qint64(-10000) << qint64(1) << 1.0;
        QTest::newRow("mp4 cut without re-encoding") << clip("cut_edit.mp4") << qint64(4000) << qint64(1) << 1.0;
        QTest::newRow("transport stream starting late") << clip("late_start.ts") << qint64(700) << qint64(1) << 1.0;
        QTest::newRow("transport stream at 600 s") << path("late.ts") << qint64(700) << qint64(1) << 1.0;
        QTest::newRow("matroska starting late") << path("late.mkv") << qint64(10000) << qint64(50) << 1.0;
        QTest::newRow("webm") << path("good.webm") << qint64(0) << qint64(10) << 1.0;
        QTest::newRow("anamorphic mp4") << clip("wide_pixels.mp4") << qint64(0) << qint64(0) << 64.0 / 45.0;
        QTest::newRow("anamorphic transport stream") << path("wide_pixels.ts") << qint64(700) << qint64(1) << 64.0 / 45.0;
        QTest::newRow("tall pixels") << path("tall_pixels.mkv") << qint64(0) << qint64(10) << 0.5;
        QTest::newRow("mpeg-2 shape") << path("aspect.ts") << qint64(800) << qint64(1) << 4.0 / 3.0;
        QTest::newRow("pixels no picture has") << path("absurd_pixels.mp4") << qint64(0) << qint64(0) << 1.0;
        QTest::newRow("sound only") << path("sound.m4a") << qint64(0) << qint64(0) << 1.0;
    }
    void picture_facts()
    {
        QFETCH(QString, file);
        QFETCH(qint64, offset_ms);
        QFETCH(qint64, within_ms);
        QFETCH(double, aspect);
        const Descriptor d(file);
        QVERIFY2(d.fd >= 0, qPrintable(file));
        const ContainerReading reading = read_media_container(d.fd);
        QCOMPARE(reading.verdict, ContainerVerdict::Streams);
        QVERIFY(reading.picture.frame_offset_us);
        QVERIFY2(std::llabs(*reading.picture.frame_offset_us - offset_ms * 1000) <= within_ms * 1000,
                 qPrintable(QString::number(*reading.picture.frame_offset_us)));
        QVERIFY2(std::abs(reading.picture.pixel_aspect - aspect) < 1e-6, qPrintable(QString::number(reading.picture.pixel_aspect)));
        QCOMPARE(::lseek(d.fd, 0, SEEK_CUR), off_t(0));
    }

    // The boxes of an MP4 as the edit list's reader finds them, built by
    // hand: each way an edit list can say where the pictures start, and
    // damage that must neither crash nor mislead it.
    void edit_list_boxes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<qint64>>("offset_us");
        const auto sound = [](const QByteArray &edits) {
            return box("trak", box("edts", edits) + box("mdia", full_box("mdhd", 0, QByteArray(8, 0) + be32(44100) + be32(0))
                                                               + full_box("hdlr", 0, be32(0) + QByteArray("soun") + QByteArray(12, 0))));
        };
        const QByteArray late = elst(0, {{10000, -1}, {30000, 0}});
        QTest::newRow("no edit list") << movie(video({})) << std::optional<qint64>(0);
        QTest::newRow("media from the start") << movie(video(elst(0, {{30000, 0}}))) << std::optional<qint64>(0);
        QTest::newRow("streams starting late") << movie(video(late)) << std::optional<qint64>(-10000000);
        QTest::newRow("cut at 4.08 s") << movie(video(elst(0, {{26000, 52224}}))) << std::optional<qint64>(4080000);
        QTest::newRow("wide entries") << movie(video(elst(1, {{10000, -1}, {30000, 52224}}))) << std::optional<qint64>(-5920000);
        QTest::newRow("empty edits whose sum wraps")
            << movie(video(elst(1, {{quint64(1) << 63, -1}, {quint64(1) << 63, -1}, {30000, 0}}))) << std::optional<qint64>();
        QTest::newRow("two empty edits") << movie(video(elst(0, {{1000, -1}, {2000, -1}, {5000, 12800}}))) << std::optional<qint64>(-2000000);
        QTest::newRow("the sound's edits are not the picture's") << movie(sound(late) + video({})) << std::optional<qint64>(0);
        QTest::newRow("only empty edits") << movie(video(elst(0, {{1000, -1}}))) << std::optional<qint64>(0);
        QTest::newRow("media after the index") << box("ftyp", QByteArray("isom") + be32(0)) + box("mdat", QByteArray(5000, 'x'))
                                                       + movie(video(late)).mid(16)
                                               << std::optional<qint64>(-10000000);
        QTest::newRow("no picture") << movie(sound(late)) << std::optional<qint64>();
        QTest::newRow("no index") << box("ftyp", QByteArray("isom") + be32(0)) + box("mdat", QByteArray(100, 'x'))
                                  << std::optional<qint64>();
        QByteArray past_the_end = movie(video(late));
        past_the_end.chop(30);  // the last box says it is longer than the file
        QTest::newRow("cut off") << past_the_end << std::optional<qint64>();
        QByteArray counted_too_many = movie(video(elst(0, {{10000, -1}})));
        counted_too_many[counted_too_many.size() - 13] = char(0x7f);  // the entry count's top byte
        QTest::newRow("more entries counted than held") << counted_too_many << std::optional<qint64>(0);
        QTest::newRow("a time past any file's") << movie(video(elst(1, {{1, qint64(0x7fffffffffffffff)}})))
                                                << std::optional<qint64>(qint64(1000000000) * 1000000);
        QTest::newRow("random bytes") << noise_bytes(4096) << std::optional<qint64>();
    }
    void edit_list_boxes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<qint64>, offset_us);
        QVERIFY(write("boxes.mp4", bytes));
        const Descriptor d(path("boxes.mp4"));
        QVERIFY(d.fd >= 0);
        QCOMPARE(mp4_video_edit_offset_us(d.fd), offset_us);
    }

    // A file made of empty boxes, tracks of 4000 each before a picture
    // starting late: the reader reads them a page at a time, not a header
    // a read, and one with millions of them is given up after as few reads
    // rather than walked to its end.
    void many_boxes_data()
    {
        QTest::addColumn<int>("tracks");
        QTest::addColumn<std::optional<qint64>>("offset_us");
        QTest::newRow("40 000 empty boxes") << 10 << std::optional<qint64>(-10000000);
        QTest::newRow("nearly four million empty boxes") << 990 << std::optional<qint64>();
    }
    void many_boxes()
    {
        QFETCH(int, tracks);
        QFETCH(std::optional<qint64>, offset_us);
        const QByteArray empty_boxes = box("trak", box("free", {}).repeated(4000));
        QVERIFY(write("many_boxes.mp4", movie(empty_boxes.repeated(tracks) + video(elst(0, {{10000, -1}, {30000, 0}})))));
        const Descriptor d(path("many_boxes.mp4"));
        QVERIFY(d.fd >= 0);
        const qint64 reads_before = reads_by_this_thread();
        QCOMPARE(mp4_video_edit_offset_us(d.fd), offset_us);
        const qint64 reads = reads_by_this_thread() - reads_before;
        if (reads_before < 0)
            QSKIP("the system does not count a thread's reads");
        QVERIFY2(reads <= 1000, qPrintable(QString::number(reads)));
    }

    // The check reports on the asking thread, under the number it gave; the
    // caller's own descriptor may be closed at once; a check given up by a
    // newer one reports nothing.
    void check_reports_the_latest()
    {
        ContainerCheck check;
        QSignalSpy finished(&check, &ContainerCheck::finished);
        quint64 first = 0;
        {
            const Descriptor d(path("good.mp4"));
            first = check.start(d.fd, 7);
        }
        quint64 second = 0;
        {
            const Descriptor d(path("cut_index.mp4"));
            second = check.start(d.fd, 8);
        }
        QVERIFY(first != 0 && second != 0 && first != second);
        const auto reported = [&](quint64 number) {
            for (const auto &report : finished)
                if (report.at(0).value<quint64>() == number)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reported(second), 10000);
        // The first check may have reported before it was given up, never after.
        QCOMPARE(finished.last().at(0).value<quint64>(), second);
        QCOMPARE(finished.last().at(1).value<ContainerReading>().verdict, ContainerVerdict::Damaged);

        // Gone before its check ends: nothing is reported, nothing breaks.
        auto *short_lived = new ContainerCheck;
        const Descriptor d(path("good.mkv"));
        QVERIFY(short_lived->start(d.fd, 9) != 0);
        delete short_lived;
    }

    // Checks of files on a share whose reads never answer hold that share's
    // few places only, given up or not: a check of a local file answers
    // meanwhile, and once the share answers every thread of theirs ends.
    void checks_on_a_share_that_never_reads()
    {
        lumora_test::StallingShare share(lumora_test::kRead);
        if (!share.mounted())
            QSKIP("no FUSE share can be mounted here");
        QVERIFY(share.add_copy_of(path("good.mp4"), QStringLiteral("asleep.mp4")));
        const lumora_test::UnmountGuard guard(share, 90000);
        const int threads_before = threads_now();

        // Opened before any check reads: an open of a file whose read waits
        // waits with it.
        constexpr int kChecks = 30;
        std::vector<std::unique_ptr<Descriptor>> opened;
        for (int i = 0; i < kChecks; ++i) {
            opened.push_back(std::make_unique<Descriptor>(share.file_path(QStringLiteral("asleep.mp4"))));
            QVERIFY(opened.back()->fd >= 0);
        }
        ContainerCheck asleep;
        QSignalSpy asleep_finished(&asleep, &ContainerCheck::finished);
        for (int i = 1; i <= kChecks; ++i)
            QCOMPARE(asleep.start(opened.at(i - 1)->fd, quint64(i)), quint64(i));  // gives up the one before
        QTRY_VERIFY_WITH_TIMEOUT(share.waiting(lumora_test::kRead) >= 1, 10000);

        // A share held by checks that took every thread could not be left
        // before the guard unmounts it: a bound that catches that, not a
        // speed. A busy machine delays a local check by seconds (making a
        // whole window took up to 6 s on a two-core machine under a load of
        // 64 to 92): the bound lies several times past that, and the guard
        // far past the bound.
        ContainerCheck local;
        QSignalSpy local_finished(&local, &ContainerCheck::finished);
        {
            const Descriptor d(path("good.mp4"));
            QCOMPARE(local.start(d.fd, 100), quint64(100));
        }
        QTRY_COMPARE_WITH_TIMEOUT(local_finished.count(), 1, 30000);
        QCOMPARE(local_finished.at(0).at(1).value<ContainerReading>().verdict, ContainerVerdict::Streams);
        QVERIFY2(share.waiting(lumora_test::kRead) <= ContainerCheck::kChecksPerFileSystem,
                 qPrintable(QString::number(share.waiting(lumora_test::kRead))));
        // The local check's thread has reported, but may still be on its
        // way out: only the share's own threads stay.
        QTRY_VERIFY2_WITH_TIMEOUT(threads_now() - threads_before <= ContainerCheck::kChecksPerFileSystem,
                                  qPrintable(QString::number(threads_now() - threads_before)), 5000);
        QCOMPARE(asleep_finished.count(), 0);

        // The share answers again: what waited for a place runs and ends,
        // and only the latest check reports. (Answered rather than unmounted:
        // a share let go while files of it are open may never end its loop.)
        share.answer(lumora_test::kRead);
        QTRY_COMPARE_WITH_TIMEOUT(asleep_finished.count(), 1, 30000);
        QCOMPARE(asleep_finished.at(0).at(0).value<quint64>(), quint64(kChecks));
        QCOMPARE(asleep_finished.at(0).at(1).value<ContainerReading>().verdict, ContainerVerdict::Streams);
        QTRY_COMPARE_WITH_TIMEOUT(ContainerCheck::checks_under_way(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(threads_now() <= threads_before, 30000);
        opened.clear();
        QCOMPARE(asleep_finished.count(), 1);
    }
};

LUMORA_TEST_GUILESS_MAIN(MediaContainerTest)
#include "tst_media_container.moc"
