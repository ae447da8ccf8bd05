// A file's own time line: how the back end's positions and length map to
// the file's places, the first reading of a transport stream's clock as
// its packets carry it (damage and hostile data neither crash the reading
// nor mislead it), the place a seek at the end shows, and the time lines
// read from the kinds of file whose time or length the back end gets wrong
// by itself, within their bounds where a file says what it does not hold.
#include "common/test_env.h"
#include "core/media_container.h"
#include "core/media_time_line.h"
#include "core/transport_stream_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A clock reading of 0.7 s and a little, in 27 MHz steps.
constexpr qint64 kBase = 63000;
constexpr qint64 kExtension = 123;
constexpr qint64 kReading = kBase * 300 + kExtension;

// A 188-byte packet of `pid`; with `clock`, its adaptation field carries
// that reading. `adaptation_length` overrides the field's stated length.
QByteArray packet(int pid, std::optional<qint64> clock = std::nullopt, int adaptation_length = -1, bool error = false)
{
    QByteArray p(188, char(0xff));
    p[0] = char(0x47);
    p[1] = char((error ? 0x80 : 0) | ((pid >> 8) & 0x1f));
    p[2] = char(pid & 0xff);
    if (!clock) {
        p[3] = char(0x10);  // payload only
        return p;
    }
    p[3] = char(0x30);  // adaptation field and payload
    p[4] = char(adaptation_length >= 0 ? adaptation_length : 7);
    p[5] = char(0x10);  // it carries a clock reference
    const qint64 base = *clock / 300;
    const qint64 extension = *clock % 300;
    p[6] = char(base >> 25);
    p[7] = char(base >> 17);
    p[8] = char(base >> 9);
    p[9] = char(base >> 1);
    p[10] = char(((base & 1) << 7) | 0x7e | (extension >> 8));
    p[11] = char(extension);
    return p;
}

// The packets with `lead` bytes before each and `trail` after.
QByteArray framed(const QList<QByteArray> &packets, int lead, int trail)
{
    QByteArray out;
    for (const QByteArray &p : packets)
        out += QByteArray(lead, char(0x11)) + p + QByteArray(trail, char(0x22));
    return out;
}

QList<QByteArray> filler(int pid, int count)
{
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i)
        out << packet(pid);
    return out;
}

// A number the kernel keeps in a /proc file, after `key`; -1 when not found.
qint64 proc_number(const char *path, const QByteArray &key)
{
    QFile file{QString::fromLatin1(path)};
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Bytes the calling thread has read from files.
qint64 bytes_read_here() { return proc_number("/proc/thread-self/io", "rchar:"); }

// The process's peak memory (KB), and its reset to what is used now.
qint64 peak_memory_kb() { return proc_number("/proc/self/status", "VmHWM:"); }
bool reset_peak_memory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Windows Media files made from the clip grey_seconds.wmv (its header and
// data objects, then its simple index) by changing what they say.
struct MadeAsf {
    QByteArray head;   // the header and data objects, packets included
    QByteArray index;  // the simple index object
    int data_at = 0;
    int properties_at = 0;  // the file properties object
    quint32 packet_size = 0;

    static quint64 number(const QByteArray &bytes, int at, int size)
    {
        quint64 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | quint8(bytes[at + i]);
        return value;
    }
    static void set(QByteArray &bytes, int at, int size, quint64 value)
    {
        for (int i = 0; i < size; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    }

    bool read(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        static const char properties_id[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
        properties_at = bytes.indexOf(QByteArray(properties_id, 16));
        data_at = int(number(bytes, 16, 8));
        if (properties_at < 0 || data_at <= 0 || data_at + 50 > bytes.size())
            return false;
        const int index_at = data_at + int(number(bytes, data_at + 16, 8));
        packet_size = quint32(number(bytes, properties_at + 92, 4));
        head = bytes.left(index_at);
        index = bytes.mid(index_at);
        return packet_size > 0 && index.size() > 56;
    }

    quint64 packets() const { return quint64(head.size() - data_at - 50) / packet_size; }

    // The header's words for the data object's size and packets, and the
    // file's size.
    QByteArray saying(quint64 packets, quint64 file_size) const
    {
        QByteArray out = head;
        set(out, data_at + 16, 8, 50 + packets * packet_size);
        set(out, data_at + 40, 8, packets);
        set(out, properties_at + 40, 8, file_size);
        set(out, properties_at + 56, 8, packets);
        return out;
    }
};

struct Descriptor {
    int fd = -1;
    explicit Descriptor(const QString &path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

Q_DECLARE_METATYPE(std::optional<qint64>)

class MediaTimeLineTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

private slots:
    // The back end's counts on the file's own time line: a transport
    // stream's run its shift ahead, a length the container tells wins over
    // a shorter first guess, a Matroska file's length loses its first
    // timestamp's time and is where its data ends when its header gives
    // none, and nothing is a length before the back end knows one (the
    // window waits for that to start the file); a file cut off is as long
    // as its data.
    void counts_data()
    {
        QTest::addColumn<qint64>("shift_us");
        QTest::addColumn<qint64>("length_us");
        QTest::addColumn<qint64>("back_end_position");
        QTest::addColumn<qint64>("place");
        QTest::addColumn<qint64>("back_end_length");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("length_excess_us");
        QTest::addColumn<qint64>("data_end_us");
        QTest::newRow("agreeing") << qint64(0) << qint64(0) << qint64(5000) << qint64(5000) << qint64(80080) << qint64(80080) << qint64(0) << qint64(0);
        QTest::newRow("fragmented: the container's length")
            << qint64(0) << qint64(90080000) << qint64(85000) << qint64(85000) << qint64(80080) << qint64(90080) << qint64(0) << qint64(0);
        QTest::newRow("the back end learnt a longer one")
            << qint64(0) << qint64(90080000) << qint64(0) << qint64(0) << qint64(95000) << qint64(95000) << qint64(0) << qint64(0);
        QTest::newRow("not loaded yet") << qint64(0) << qint64(90080000) << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("transport stream") << qint64(780000) << qint64(60000000) << qint64(60780) << qint64(60000)
                                          << qint64(60026) << qint64(60000) << qint64(0) << qint64(0);
        QTest::newRow("transport stream at its first picture")
            << qint64(780000) << qint64(60000000) << qint64(780) << qint64(0) << qint64(60026) << qint64(60000) << qint64(0) << qint64(0);
        QTest::newRow("transport stream before its first picture")
            << qint64(780000) << qint64(0) << qint64(300) << qint64(0) << qint64(60026) << qint64(59246) << qint64(0) << qint64(0);
        QTest::newRow("a shift of a fraction of a millisecond")
            << qint64(700499) << qint64(0) << qint64(10700) << qint64(10000) << qint64(12000) << qint64(11300) << qint64(0) << qint64(0);
        QTest::newRow("matroska from 9.977 s")
            << qint64(0) << qint64(0) << qint64(6000) << qint64(6000) << qint64(22000) << qint64(12023) << qint64(9977000) << qint64(0);
        QTest::newRow("matroska from 9.977 s, its length not reaching its first timestamp")
            << qint64(0) << qint64(0) << qint64(6000) << qint64(6000) << qint64(8000) << qint64(8000) << qint64(9977000) << qint64(0);
        // A fragmented file cut off: its data's end, whether the back end
        // has counted its cut fragment's table yet or not.
        QTest::newRow("cut off")
            << qint64(0) << qint64(15023000) << qint64(5000) << qint64(5000) << qint64(15024) << qint64(12023) << qint64(0) << qint64(12023000);
        QTest::newRow("cut off, the back end's first guess")
            << qint64(0) << qint64(15023000) << qint64(5000) << qint64(5000) << qint64(8023) << qint64(12023) << qint64(0) << qint64(12023000);
        QTest::newRow("cut off, not loaded yet")
            << qint64(0) << qint64(15023000) << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(0) << qint64(12023000);
        // Where its header gives no length, the back end counts to where
        // its last cluster starts; cut short, it keeps its header's.
        QTest::newRow("matroska without a length: its data's over its last cluster's start")
            << qint64(0) << qint64(12007500) << qint64(6000) << qint64(6000) << qint64(11000) << qint64(12008) << qint64(0) << qint64(0);
        QTest::newRow("matroska cut short: its data's under its header's")
            << qint64(0) << qint64(12023000) << qint64(6000) << qint64(6000) << qint64(20023) << qint64(12023) << qint64(0)
            << qint64(12023000);
        QTest::newRow("matroska from 9.977 s, cut short")
            << qint64(0) << qint64(12023000) << qint64(6000) << qint64(6000) << qint64(30000) << qint64(12023) << qint64(9977000)
            << qint64(12023000);
    }
    void counts()
    {
        QFETCH(qint64, shift_us);
        QFETCH(qint64, length_us);
        QFETCH(qint64, back_end_position);
        QFETCH(qint64, place);
        QFETCH(qint64, back_end_length);
        QFETCH(qint64, length);
        QFETCH(qint64, length_excess_us);
        QFETCH(qint64, data_end_us);
        const MediaTimeLine line{shift_us, length_us, length_excess_us, data_end_us};
        QCOMPARE(line.place_ms(back_end_position), place);
        if (place > 0)
            QCOMPARE(line.back_end_ms(place), back_end_position);
        QCOMPARE(line.length_ms(back_end_length), length);
    }

    // A seek at or past the end goes to the last picture: a millisecond
    // before the end, or before where the pictures end when the sound runs
    // on past them, and no later than where the last picture starts where
    // that is told (Windows Media).
    void last_picture_data()
    {
        QTest::addColumn<qint64>("picture_end_us");
        QTest::addColumn<std::optional<qint64>>("last_picture_us");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("place");
        const std::optional<qint64> none;
        QTest::newRow("pictures to the end") << qint64(0) << none << qint64(20000) << qint64(19999);
        QTest::newRow("sound half a millisecond longer") << qint64(12007000) << none << qint64(12008) << qint64(12006);
        QTest::newRow("sound 11 ms longer") << qint64(98023000) << none << qint64(98034) << qint64(98022);
        QTest::newRow("pictures within the last millisecond") << qint64(12007900) << none << qint64(12008) << qint64(12006);
        QTest::newRow("pictures told past the length") << qint64(30000000) << none << qint64(20000) << qint64(19999);
        QTest::newRow("no length") << qint64(0) << none << qint64(0) << qint64(0);
        QTest::newRow("last picture starts 40 ms before the end")
            << qint64(0) << std::optional<qint64>(20006400) << qint64(20046) << qint64(20006);
        QTest::newRow("last picture's start told past the end")
            << qint64(0) << std::optional<qint64>(25000000) << qint64(20046) << qint64(20045);
    }
    void last_picture()
    {
        QFETCH(qint64, picture_end_us);
        QFETCH(std::optional<qint64>, last_picture_us);
        QFETCH(qint64, length);
        QFETCH(qint64, place);
        MediaTimeLine line;
        line.picture_end_us = picture_end_us;
        line.last_picture_us = last_picture_us;
        QCOMPARE(line.last_picture_ms(length), place);
    }

    // The first clock reading on the stream asked for, in every packet
    // size met, found past damage; what is not a reading is never taken
    // for one, and nothing is read beyond the data.
    void first_clock_reading_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("pid");
        QTest::addColumn<std::optional<qint64>>("reading");
        const std::optional<qint64> none;
        const std::optional<qint64> it = kReading;
        const QList<QByteArray> plain = filler(0x100, 3) + QList<QByteArray>{packet(0x100, kReading)} + filler(0x100, 6);
        QTest::newRow("188-byte packets") << framed(plain, 0, 0) << 0x100 << it;
        QTest::newRow("192-byte packets (time codes first)") << framed(plain, 4, 0) << 0x100 << it;
        QTest::newRow("204-byte packets (error correction after)") << framed(plain, 0, 16) << 0x100 << it;
        QTest::newRow("another stream's reading first")
            << framed(filler(0x100, 3) + QList<QByteArray>{packet(0x101, kReading + 9000), packet(0x100, kReading)} + filler(0x100, 6), 0, 0)
            << 0x100 << it;
        QTest::newRow("only the first reading counts")
            << framed(filler(0x100, 5) + QList<QByteArray>{packet(0x100, kReading), packet(0x100, kReading + 2700)} + filler(0x100, 5), 0, 0)
            << 0x100 << it;
        QTest::newRow("the clock's largest reading")
            << framed(filler(0x100, 5) + QList<QByteArray>{packet(0x100, (kClockBaseCycle - 1) * 300 + 299)} + filler(0x100, 5), 0, 0)
            << 0x100 << std::optional<qint64>((kClockBaseCycle - 1) * 300 + 299);
        QTest::newRow("after bytes that are not packets") << QByteArray(1000, char(0x47)).append(framed(plain, 0, 0)).prepend("xyz")
                                                          << 0x100 << it;
        QByteArray damaged = framed(filler(0x100, 6), 0, 0);
        damaged[188 * 2] = char(0x00);  // a packet lost its sync byte
        damaged.insert(188 * 4, QByteArray(57, char(0x33)));  // a stretch of bytes that are not packets
        QTest::newRow("past damage") << damaged + framed(filler(0x100, 2) + QList<QByteArray>{packet(0x100, kReading)} + filler(0x100, 6), 0, 0)
                                     << 0x100 << it;
        QTest::newRow("a packet marked in error")
            << framed(filler(0x100, 5) + QList<QByteArray>{packet(0x100, kReading + 2700, -1, true), packet(0x100, kReading)} + filler(0x100, 5), 0, 0)
            << 0x100 << it;
        QTest::newRow("an adaptation field too short for a reading")
            << framed(filler(0x100, 5) + QList<QByteArray>{packet(0x100, kReading, 1)} + filler(0x100, 5), 0, 0) << 0x100 << none;
        QTest::newRow("an adaptation field longer than its packet")
            << framed(filler(0x100, 5) + QList<QByteArray>{packet(0x100, kReading, 250)} + filler(0x100, 5), 0, 0) << 0x100 << none;
        QByteArray cut = framed(filler(0x100, 6) + QList<QByteArray>{packet(0x100, kReading)}, 0, 0);
        cut.chop(188 - 8);  // the reading's packet cut off in its reading
        QTest::newRow("cut off in the reading's packet") << cut << 0x100 << none;
        QTest::newRow("no reading") << framed(filler(0x100, 10), 0, 0) << 0x100 << none;
        QTest::newRow("no reading on that stream") << framed(plain, 0, 0) << 0x101 << none;
        QTest::newRow("not a transport stream") << QByteArray(20000, char(0x55)) << 0x100 << none;
        QTest::newRow("too few packets to tell") << framed(QList<QByteArray>{packet(0x100, kReading)}, 0, 0) << 0x100 << none;
        QTest::newRow("nothing") << QByteArray() << 0x100 << none;
        QTest::newRow("no such stream") << framed(plain, 0, 0) << 0x2000 << none;
    }
    void first_clock_reading()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, pid);
        QFETCH(std::optional<qint64>, reading);
        // A copy of exactly that size: a read past it is seen by the tools
        // that watch memory.
        const std::unique_ptr<unsigned char[]> exact(new unsigned char[size_t(std::max(1, int(data.size())))]);
        std::memcpy(exact.get(), data.constData(), size_t(data.size()));
        QCOMPARE(transport_stream_clock::first_reading_in(exact.get(), data.size(), pid), reading);
        // And from a file, as the container's check reads it.
        const QString path = dir.filePath(QStringLiteral("packets.ts"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        file.close();
        const Descriptor d(path);
        QCOMPARE(::first_clock_reading(d.fd, pid), reading);
        QCOMPARE(::lseek(d.fd, 0, SEEK_CUR), off_t(0));
    }

    // The time lines of the files the back end gets wrong by itself, as
    // their containers tell them: a fragmented MP4's whole length, and where
    // the data of one cut off ends; a transport stream's time from its first
    // picture, which the back end's clock runs ahead of, and its length from
    // there. A clock that claims
    // to run further ahead than a muxer keeps it leaves the back end's count.
    // A Matroska file's first timestamp, which the back end's length counts
    // from 0 to; where its data ends, for one whose header gives no length
    // or that is cut short, and not for a whole one. Where a Windows Media file's last picture
    // starts, past which the back end's seeks find none.
    void read_from_files_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("shift_ms");
        QTest::addColumn<qint64>("length_ms");
        QTest::addColumn<qint64>("length_excess_ms");
        QTest::addColumn<qint64>("data_end_ms");
        QTest::addColumn<std::optional<qint64>>("last_picture_ms");
        const std::optional<qint64> none;
        const auto clip = [](const char *name) { return QDir(lumora_test::media_dir()).filePath(QLatin1String(name)); };
        QTest::newRow("fragmented mp4") << clip("fragmented.mp4") << qint64(0) << qint64(12000) << qint64(0) << qint64(0) << none;
        // Its data ends in the middle of a fragment whose table runs to 15 s.
        QTest::newRow("fragmented mp4 cut off") << clip("fragmented_cut.mp4") << qint64(0) << qint64(15000) << qint64(0)
                                                << qint64(12000) << none;
        QTest::newRow("plain mp4") << clip("grey_seconds.mp4") << qint64(0) << qint64(20000) << qint64(0) << qint64(0) << none;
        QTest::newRow("transport stream from 1.4 s") << clip("grey_seconds.ts") << qint64(700) << qint64(12000) << qint64(0) << qint64(0) << none;
        QTest::newRow("transport stream from 11.4 s") << clip("late_start.ts") << qint64(700) << qint64(20000) << qint64(0) << qint64(0) << none;
        QTest::newRow("mpeg-2 with reordered frames from 601.4 s")
            << clip("late_mpeg2.ts") << qint64(740) << qint64(12000) << qint64(0) << qint64(0) << none;
        QTest::newRow("transport stream whose clock runs 2 s ahead") << dir.filePath(QStringLiteral("far_clock.ts"))
                                                                       << qint64(0) << qint64(0) << qint64(0) << qint64(0) << none;
        QTest::newRow("matroska") << clip("clip_c.mkv") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << none;
        QTest::newRow("matroska from 9.977 s") << clip("late_start.mkv") << qint64(0) << qint64(0) << qint64(9977) << qint64(0) << none;
        QTest::newRow("matroska with cues") << clip("with_cues.mkv") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << none;
        QTest::newRow("webm from a browser's recorder") << clip("live.webm") << qint64(0) << qint64(12008) << qint64(0) << qint64(0) << none;
        QTest::newRow("matroska cut short") << clip("cut_short.mkv") << qint64(0) << qint64(12023) << qint64(0) << qint64(12023) << none;
        // Its pictures start 46 ms in, 40 ms apart.
        QTest::newRow("windows media") << clip("grey_seconds.wmv") << qint64(0) << qint64(0) << qint64(0) << qint64(0)
                                       << std::optional<qint64>(20006);
    }
    void read_from_files()
    {
        QFETCH(QString, file);
        QFETCH(qint64, shift_ms);
        QFETCH(qint64, length_ms);
        QFETCH(qint64, length_excess_ms);
        QFETCH(qint64, data_end_ms);
        QFETCH(std::optional<qint64>, last_picture_ms);
        if (file.endsWith(QLatin1String("far_clock.ts")) && !QFileInfo::exists(file)) {
            QProcess ffmpeg;
            ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v",
                                    "libx264", "-muxdelay", "2", "-f", "mpegts", file});
            QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        }
        const Descriptor d(file);
        QVERIFY2(d.fd >= 0, qPrintable(file));
        const ContainerReading reading = read_media_container(d.fd);
        QCOMPARE(reading.verdict, ContainerVerdict::Streams);
        const MediaTimeLine &line = reading.picture.time_line;
        QVERIFY2(std::llabs(line.shift_us - shift_ms * 1000) <= 1000, qPrintable(QString::number(line.shift_us)));
        // Within the sound's last frame of the picture's end.
        QVERIFY2(std::llabs(line.length_us - length_ms * 1000) <= 30000, qPrintable(QString::number(line.length_us)));
        QVERIFY2(std::llabs(line.length_excess_us - length_excess_ms * 1000) <= 1000,
                 qPrintable(QString::number(line.length_excess_us)));
        QVERIFY2(std::llabs(line.data_end_us - data_end_ms * 1000) <= 30000, qPrintable(QString::number(line.data_end_us)));
        QCOMPARE(line.last_picture_us.has_value(), last_picture_ms.has_value());
        if (last_picture_ms)
            QVERIFY2(std::llabs(*line.last_picture_us - *last_picture_ms * 1000) <= 1000,
                     qPrintable(QString::number(*line.last_picture_us)));
    }

    // A Windows Media file without its index whose data was lost in the
    // middle (a download that stopped and was filled in with zeros): the
    // look-up of its last picture reads within its bound, not the file
    // over several times, and tells none.
    void damaged_windows_media_is_read_within_bounds()
    {
        const QString path = dir.filePath(QStringLiteral("damaged.wmv"));
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=12", "-c:v",
                                "wmv2", "-q:v", "1", "-f", "asf", path});
        QVERIFY(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 size = file.size();
            QVERIFY2(size > 16 * 1024 * 1024, qPrintable(QString::number(size)));
            QVERIFY(file.seek(3 * 1024 * 1024));
            const QByteArray zeros(1024 * 1024, '\0');
            for (qint64 at = 3 * 1024 * 1024; at < size - 150 * 1024; at += zeros.size())
                QVERIFY(file.write(zeros.constData(), std::min<qint64>(zeros.size(), size - 150 * 1024 - at)) > 0);
            QVERIFY(file.resize(size - 4096));  // the index cut off
        }
        const auto bytes_read = [] {
            QFile io(QStringLiteral("/proc/self/io"));
            if (!io.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : io.readAll().split('\n'))
                if (line.startsWith("rchar:"))
                    return line.mid(6).trimmed().toLongLong();
            return qint64(-1);
        };
        const Descriptor d(path);
        QVERIFY(d.fd >= 0);
        const qint64 before = bytes_read();
        QVERIFY(before >= 0);
        const ContainerReading reading = read_media_container(d.fd);
        const qint64 read = bytes_read() - before;
        QCOMPARE(reading.verdict, ContainerVerdict::Streams);
        QVERIFY(!reading.picture.time_line.last_picture_us);
        // The look-up's bound, and the header and streams read before it.
        QVERIFY2(read <= 40 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes read").arg(read)));
    }

    // Windows Media files whose header or index tells what their data does
    // not hold (downloads and recordings left with holes, damage, hostile
    // files): libavformat searches such a file's holes for packets, and
    // keeps every entry its index lists, but reading the time line reads
    // and keeps no more than its bounds, and tells no last picture it did
    // not read.
    void hostile_windows_media_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");  // the file's, sparse past what is written; 0 for what is
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("index_at");  // where `tail` is written
        QTest::addColumn<QByteArray>("tail");
        MadeAsf made;
        QVERIFY(made.read(QDir(lumora_test::media_dir()).filePath(QStringLiteral("grey_seconds.wmv"))));
        const qint64 four_gb = qint64(4) << 30;
        const quint64 packets = quint64(four_gb - made.head.size() - made.index.size()) / made.packet_size;
        const QByteArray to_four_gb = made.saying(packets, quint64(four_gb));
        QTest::newRow("its data said to run to 4 GB, holes past its packets")
            << "holes.wmv" << four_gb << to_four_gb << qint64(0) << QByteArray();
        QTest::newRow("its index after 4 GB of data, holes before it")
            << "index_after_holes.wmv" << four_gb << to_four_gb
            << qint64(made.data_at + 50 + packets * made.packet_size) << made.index;
        // Eight million places, every one another packet than the one before.
        const int listed = 8 << 20;
        QByteArray index = made.index.left(56);
        MadeAsf::set(index, 16, 8, 56 + quint64(listed) * 6);
        MadeAsf::set(index, 52, 4, quint64(listed));
        QByteArray entries(listed * 6, '\0');
        for (int i = 0; i < listed; ++i)
            entries[i * 6] = char(i & 1);
        index += entries;
        QTest::newRow("an index of eight million places")
            << "long_index.wmv" << qint64(0) << made.saying(made.packets(), quint64(made.head.size() + index.size())) + index
            << qint64(0) << QByteArray();
    }
    void hostile_windows_media()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, index_at);
        QFETCH(QByteArray, tail);
        const QString path = dir.filePath(name);
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(out.write(bytes), qint64(bytes.size()));
            if (!tail.isEmpty()) {
                QVERIFY(out.seek(index_at));
                QCOMPARE(out.write(tail), qint64(tail.size()));
            }
            if (size)
                QVERIFY(out.resize(size));
        }
        const Descriptor d(path);
        QVERIFY(d.fd >= 0);
        QVERIFY(reset_peak_memory());
        const qint64 memory_before = peak_memory_kb();
        const qint64 read_before = bytes_read_here();
        QVERIFY(memory_before > 0 && read_before >= 0);
        const ContainerReading reading = read_media_container(d.fd);
        const qint64 read = bytes_read_here() - read_before;
        const qint64 memory_mb = (peak_memory_kb() - memory_before) / 1024;
        QFile::remove(path);
        // The streams looked into before, and the time line's bound.
        QVERIFY2(read <= media_time_line::kMostReadBytes + (16 << 20), qPrintable(QString::number(read)));
        // An index of a million places, and libavformat's own buffers.
        QVERIFY2(memory_mb <= 64, qPrintable(QString::number(memory_mb)));
        QCOMPARE(reading.verdict, ContainerVerdict::Streams);
        QVERIFY(!reading.picture.time_line.last_picture_us);
    }
};

LUMORA_TEST_GUILESS_MAIN(MediaTimeLineTest)
#include "tst_media_time_line.moc"
