// Fragmented MP4 files read from their fragments' own tables: the key frame
// a seek has to start from where the fragment of its place begins in the
// middle of a group of pictures, and where the data of a file cut off
// ends. Files built by hand for each way a file holds its samples (sample
// flags given per sample, or for the first sample with defaults for the
// rest, decode times given or counted, composition offsets, data offsets
// from the fragment or from the file), files left alone, damage that must
// neither crash nor mislead the reader, and the test clips as ffmpeg
// writes them.
#include "common/test_env.h"
#include "core/mp4_fragments.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint32 kVideo = 1;
constexpr quint32 kSound = 2;
constexpr quint32 kVideoScale = 1000;  // ticks of a millisecond
constexpr quint32 kSoundScale = 48000;

// Sample flags: a sample that depends on others and is no sync sample, and
// a sync sample.
constexpr quint32 kDelta = 0x01010000;
constexpr quint32 kSync = 0x02000000;

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}
QByteArray be64(quint64 value) { return be32(quint32(value >> 32)) + be32(quint32(value)); }

QByteArray box(const char *type, const QByteArray &body) { return be32(quint32(8 + body.size())) + QByteArray(type, 4) + body; }
QByteArray full(const char *type, int version, quint32 flags, const QByteArray &body)
{
    return box(type, be32(quint32(version) << 24 | flags) + body);
}

QByteArray track(quint32 id, const char *handler, quint32 timescale)
{
    const QByteArray tkhd = full("tkhd", 0, 3, be32(0) + be32(0) + be32(id) + QByteArray(68, 0));
    const QByteArray mdhd = full("mdhd", 0, 0, be32(0) + be32(0) + be32(timescale) + be32(0) + be32(0));
    const QByteArray hdlr = full("hdlr", 0, 0, be32(0) + QByteArray(handler, 4) + QByteArray(12, 0) + QByteArray(1, 0));
    return box("trak", tkhd + box("mdia", mdhd + hdlr));
}

QByteArray trex(quint32 id, quint32 duration, quint32 size, quint32 flags)
{
    return full("trex", 0, 0, be32(id) + be32(1) + be32(duration) + be32(size) + be32(flags));
}

// The header of a file whose samples lie in fragments: a picture track of
// ms ticks and a sound track, with defaults for their fragments (given
// before the tracks, where `defaults_first` says).
QByteArray movie(bool fragmented = true, bool picture = true, bool defaults_first = false)
{
    QByteArray tracks = (picture ? track(kVideo, "vide", kVideoScale) : QByteArray()) + track(kSound, "soun", kSoundScale);
    const QByteArray mvex = fragmented ? box("mvex", trex(kVideo, 250, 100, kDelta) + trex(kSound, 1000, 10, 0)) : QByteArray();
    return box("ftyp", QByteArray("isom") + be32(512) + QByteArray("isomiso6"))
           + box("moov", defaults_first ? mvex + tracks : tracks + mvex);
}

struct Sample {
    quint32 duration = 250;
    quint32 size = 100;
    bool sync = false;
    qint32 offset = 0;  // composition offset
};

// How a fragment writes its tables.
struct Style {
    bool per_sample_flags = true;  // else: first sample's flags, defaults for the rest
    bool decode_time = true;       // tfdt
    bool offsets = false;          // composition offsets
    bool file_offsets = false;     // data offsets from the file's start (tfhd base data offset)
    bool sound_first = false;      // each fragment's sound before its pictures
    bool movie_defaults = false;   // fragments give no defaults: the movie's (trex, before its tracks) hold
};

struct Run {
    quint32 track;
    quint64 dts;
    std::vector<Sample> samples;
};

// One fragment: its moof, listing the runs in order, and its mdat, whose
// data follows in the same order. `moof_at` is where it starts in the file.
QByteArray fragment(const std::vector<Run> &runs, const Style &style, qint64 moof_at)
{
    // The moof's size does not depend on the data offsets: build it twice.
    QByteArray moof;
    for (int pass = 0; pass < 2; ++pass) {
        qint64 data_at = moof_at + moof.size() + 8;
        QByteArray trafs;
        for (const Run &run : runs) {
            const bool video = run.track == kVideo;
            quint32 tfhd_flags = style.movie_defaults ? 0 : 0x000008 | 0x000010 | 0x000020;
            QByteArray tfhd_body = be32(run.track);
            if (style.file_offsets) {
                tfhd_flags |= 0x000001;
                tfhd_body += be64(quint64(data_at));
            } else {
                tfhd_flags |= 0x020000;  // offsets from the moof
            }
            if (!style.movie_defaults)
                tfhd_body += be32(video ? 250 : 1000) + be32(video ? 100 : 10) + be32(video ? kDelta : 0);
            QByteArray traf = full("tfhd", 0, tfhd_flags, tfhd_body);
            if (style.decode_time)
                traf += full("tfdt", 1, 0, be64(run.dts));
            const bool first_flags = !style.per_sample_flags && video;
            quint32 trun_flags = 0x000001 | 0x000100 | 0x000200;
            if (first_flags)
                trun_flags |= 0x000004;
            else if (video)
                trun_flags |= 0x000400;
            if (style.offsets && video)
                trun_flags |= 0x000800;
            const qint64 offset = style.file_offsets ? 0 : data_at - moof_at;
            QByteArray trun = be32(quint32(run.samples.size())) + be32(quint32(offset));
            if (first_flags)
                trun += be32(!run.samples.empty() && run.samples.front().sync ? kSync : kDelta);
            for (const Sample &sample : run.samples) {
                trun += be32(sample.duration) + be32(sample.size);
                if (trun_flags & 0x000400)
                    trun += be32(sample.sync ? kSync : kDelta);
                if (trun_flags & 0x000800)
                    trun += be32(quint32(sample.offset));
                data_at += sample.size;
            }
            traf += full("trun", 1, trun_flags, trun);
            trafs += box("traf", traf);
        }
        moof = box("moof", full("mfhd", 0, 0, be32(1)) + trafs);
    }
    QByteArray data;
    for (const Run &run : runs)
        for (const Sample &sample : run.samples)
            data += QByteArray(int(sample.size), char(0x5A));
    return moof + box("mdat", data);
}

// Fragments of a second from `from` s to `to` s: four pictures of 250 ms
// (key frames at the ms in `keys`) and a second of sound after them (or
// before, as `style` says), in 48 samples of 10 bytes.
QByteArray seconds(qint64 at, int from, int to, const std::vector<qint64> &keys, const Style &style = Style())
{
    QByteArray fragments;
    for (int second = from; second < to; ++second) {
        Run pictures{kVideo, quint64(second) * 1000, {}};
        for (int quarter = 0; quarter < 4; ++quarter) {
            Sample sample;
            sample.sync = std::find(keys.begin(), keys.end(), qint64(second) * 1000 + 250 * quarter) != keys.end();
            pictures.samples.push_back(sample);
        }
        Run sound{kSound, quint64(second) * kSoundScale, std::vector<Sample>(48, Sample{1000, 10, true, 0})};
        fragments += fragment(style.sound_first ? std::vector<Run>{sound, pictures} : std::vector<Run>{pictures, sound}, style,
                              at + fragments.size());
    }
    return fragments;
}

// A file of fragments of a second from 0 to `to` s.
QByteArray file(int to, const std::vector<qint64> &keys, const Style &style = Style())
{
    const QByteArray head = movie(true, true, style.movie_defaults);
    return head + seconds(head.size(), 0, to, keys, style);
}

QByteArray twelve_seconds(const Style &style = Style()) { return file(12, {0, 5000, 10000}, style); }

QByteArray noise_bytes(int size)
{
    QByteArray noise(size, Qt::Uninitialized);
    QRandomGenerator random(31);
    for (char &c : noise)
        c = char(random.bounded(256));
    return noise;
}

// Where the `n`th moof (from 0) starts.
qsizetype moof_at(const QByteArray &bytes, int n)
{
    qsizetype at = -1;
    for (int i = 0; i <= n; ++i)
        at = bytes.indexOf("moof", at + 1);
    return at - 4;
}

constexpr qint64 kNone = -1;

int open_file(const QString &path) { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); }

} // namespace

class Mp4FragmentsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;

    // The key frame found for the place `target_ms` (ms), or kNone.
    static qint64 look_up(const QString &path, qint64 target_ms)
    {
        const int fd = open_file(path);
        if (fd < 0)
            return kNone - 1;
        Mp4Fragments fragments(fd);
        const std::optional<qint64> key = fragments.key_frame_at_or_before(target_ms * 1000000);
        ::close(fd);
        return key ? *key / 1000000 : kNone;
    }

    static qint64 data_end(const QString &path)
    {
        const int fd = open_file(path);
        if (fd < 0)
            return kNone - 1;
        const std::optional<qint64> end = mp4_cut_data_end_us(fd);
        ::close(fd);
        return end ? *end / 1000 : kNone;
    }

    QString write(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("made.mp4"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    static void add_columns()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("target_ms");
        QTest::addColumn<qint64>("key_ms");
    }

    void check_key_frame()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, target_ms);
        QFETCH(qint64, key_ms);
        const QString path = write(bytes);
        QVERIFY(!path.isEmpty());
        QCOMPARE(look_up(path, target_ms), key_ms);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Files built by hand, in each way a file holds its key frames; the
    // look-up is for the place `target_ms`. A key frame in the fragment of
    // the place is the demuxer's own start: none is told.
    void key_frames_data()
    {
        add_columns();
        const QByteArray twelve = twelve_seconds();
        Style first_flags;
        first_flags.per_sample_flags = false;
        Style counted;
        counted.decode_time = false;
        Style from_file;
        from_file.file_offsets = true;

        QTest::newRow("key frame fragments back") << twelve << qint64(8700) << qint64(5000);
        QTest::newRow("key frame in the fragment of the place") << twelve << qint64(10600) << kNone;
        QTest::newRow("the place is the key frame") << twelve << qint64(5000) << kNone;
        QTest::newRow("a key frame after the place is not taken") << twelve << qint64(4999) << qint64(0);
        QTest::newRow("past the last fragment") << twelve << qint64(60000) << qint64(10000);
        QTest::newRow("before the first key frame") << file(4, {1250}) << qint64(1100) << kNone;
        QTest::newRow("a key frame in the middle of a fragment") << file(8, {0, 3500}) << qint64(6100) << qint64(3500);
        QTest::newRow("the last of two key frames in a fragment") << file(8, {0, 3000, 3750}) << qint64(6100) << qint64(3750);
        QTest::newRow("first sample flags and defaults") << twelve_seconds(first_flags) << qint64(8700) << qint64(5000);
        Style movie_defaults = first_flags;
        movie_defaults.movie_defaults = true;
        QTest::newRow("first sample flags and the movie's defaults")
            << twelve_seconds(movie_defaults) << qint64(8700) << qint64(5000);
        QTest::newRow("decode times counted from the fragments before") << twelve_seconds(counted) << qint64(8700) << qint64(5000);
        QTest::newRow("data offsets from the file") << twelve_seconds(from_file) << qint64(8700) << qint64(5000);

        // Pictures shown in another order than decoded: the key frame that
        // is decoded before the place but shown after it is not taken.
        Style offsets;
        offsets.offsets = true;
        const QByteArray head = movie();
        QByteArray reordered = head + seconds(head.size(), 0, 2, {0}, offsets);
        // Decoded at 2.25 s, shown at 2.75 s.
        const Run late{kVideo, 2000, {Sample{250, 100, false, 0}, Sample{250, 100, true, 500}, Sample{250, 100, false, -250},
                                      Sample{250, 100, false, 0}}};
        reordered += fragment({late}, offsets, reordered.size());
        reordered += seconds(reordered.size(), 3, 5, {}, offsets);
        QTest::newRow("composition offsets: shown after the place") << reordered << qint64(2600) << qint64(0);
        QTest::newRow("composition offsets: shown before the place") << reordered << qint64(3100) << qint64(2750);

        // Sound samples are all sync samples: never the picture's key frames.
        QTest::newRow("sound is not the picture") << file(6, {0}) << qint64(5500) << qint64(0);
        // Tracks in another order: the picture's are read wherever they lie.
        QByteArray swapped = head;
        for (int second = 0; second < 4; ++second) {
            Run sound{kSound, quint64(second) * kSoundScale, std::vector<Sample>(48, Sample{1000, 10, true, 0})};
            Run pictures{kVideo, quint64(second) * 1000, std::vector<Sample>(4)};
            pictures.samples[0].sync = second == 1;
            swapped += fragment({sound, pictures}, Style(), swapped.size());
        }
        QTest::newRow("sound before the pictures") << swapped << qint64(3600) << qint64(1000);
    }
    void key_frames() { check_key_frame(); }

    // Files whose demuxer needs no help, or that are no fragmented MP4 files
    // with a picture, are left alone.
    void files_left_alone_data()
    {
        add_columns();
        const QByteArray fragments = seconds(movie().size(), 0, 12, {0, 5000, 10000});
        QTest::newRow("not fragmented") << QByteArray(movie(false) + fragments) << qint64(8700) << kNone;
        QTest::newRow("no picture") << QByteArray(movie(true, false) + fragments) << qint64(8700) << kNone;
        QTest::newRow("fragments at key frames") << file(12, {0, 4000, 8000}) << qint64(8700) << kNone;
        QTest::newRow("every picture a key frame") << file(6, {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500,
                                                                2750, 3000, 3250, 3500, 3750, 4000, 4250, 4500, 4750})
                                                   << qint64(4600) << kNone;
        QTest::newRow("random bytes") << noise_bytes(1 << 16) << qint64(8700) << kNone;
        QTest::newRow("empty") << QByteArray() << qint64(8700) << kNone;
        QTest::newRow("header only") << movie() << qint64(8700) << kNone;
    }
    void files_left_alone() { check_key_frame(); }

    // Damage, and files cut off: what can still be read is read, and
    // nothing misleads the reader.
    void damaged_files_data()
    {
        add_columns();
        const QByteArray twelve = twelve_seconds();
        QTest::newRow("cut off in the last fragment's data") << twelve.left(twelve.size() - 30) << qint64(11900) << qint64(10000);
        QTest::newRow("cut off in a moof") << twelve.left(moof_at(twelve, 9) + 40) << qint64(9500) << qint64(5000);
        QByteArray garbled = twelve;
        const qsizetype seventh = moof_at(garbled, 7);
        for (qsizetype i = seventh; i < seventh + 16; ++i)
            garbled[i] = char(0xFF);  // a box no file holds: nothing after it is read
        QTest::newRow("a fragment garbled") << garbled << qint64(6500) << qint64(5000);
        // Decoding from a key frame before the place is right, whatever
        // lies between.
        QTest::newRow("a fragment garbled, the place after it") << garbled << qint64(8500) << qint64(5000);
        QByteArray endless = twelve;
        const qsizetype third = moof_at(endless, 3);
        endless.replace(third, 4, be32(1));
        endless.insert(third + 8, be64(quint64(1) << 63));
        QTest::newRow("a box longer than any file") << endless << qint64(2500) << qint64(0);
        // A run that says it holds more samples than its box: its fragment
        // is not read.
        QByteArray overcounted = twelve;
        const qsizetype run = overcounted.indexOf("trun", moof_at(overcounted, 8));
        overcounted.replace(run + 8, 4, be32(0xFFFFFFFF));
        QTest::newRow("a run longer than its box") << overcounted << qint64(9500) << qint64(5000);
        QByteArray unsynced = twelve;
        const qsizetype sixth = moof_at(unsynced, 6);
        unsynced.replace(unsynced.indexOf("tfdt", sixth) + 8, 8, be64(quint64(1) << 63));
        QTest::newRow("a decode time past any time") << unsynced << qint64(7500) << qint64(5000);
    }
    void damaged_files() { check_key_frame(); }

    // A file far longer than the place's fragment and the ones before it:
    // a place anywhere finds its key frame, one whose key frame lies further
    // back than the bound finds none, and a second look-up in the same file
    // reads on from what the first read.
    void long_files_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("key_every");
        QTest::addColumn<QList<qint64>>("targets_ms");
        QTest::addColumn<QList<qint64>>("keys_ms");
        QTest::newRow("an hour, in order") << 3600 << 10 << QList<qint64>{15300, 1805300, 3598900}
                                           << QList<qint64>{10000, 1800000, 3590000};
        QTest::newRow("an hour, back") << 3600 << 10 << QList<qint64>{3598900, 15300} << QList<qint64>{3590000, 10000};
        QTest::newRow("key frames a minute apart") << 600 << 60 << QList<qint64>{239000} << QList<qint64>{180000};
        QTest::newRow("a key frame further back than the bound") << 600 << 300 << QList<qint64>{250000} << QList<qint64>{kNone};
    }
    void long_files()
    {
        QFETCH(int, seconds);
        QFETCH(int, key_every);
        QFETCH(QList<qint64>, targets_ms);
        QFETCH(QList<qint64>, keys_ms);
        std::vector<qint64> keys;
        for (int second = 0; second < seconds; second += key_every)
            keys.push_back(qint64(second) * 1000);
        const QString path = write(file(seconds, keys));
        QVERIFY(!path.isEmpty());
        const int fd = open_file(path);
        QVERIFY(fd >= 0);
        Mp4Fragments fragments(fd);
        for (int i = 0; i < targets_ms.size(); ++i) {
            const std::optional<qint64> key = fragments.key_frame_at_or_before(targets_ms[i] * 1000000);
            QCOMPARE(key ? *key / 1000000 : kNone, keys_ms[i]);
        }
        ::close(fd);
    }

    // A file still being written: a place past what the first look-up
    // found is found once the file has grown.
    void growing_file()
    {
        const QByteArray whole = twelve_seconds();
        const QString path = write(whole.left(moof_at(whole, 7)));
        QVERIFY(!path.isEmpty());
        const int fd = open_file(path);
        QVERIFY(fd >= 0);
        Mp4Fragments fragments(fd);
        QCOMPARE(fragments.key_frame_at_or_before(qint64(11900) * 1000000), std::optional<qint64>(qint64(5000) * 1000000));
        QFile grown(path);
        QVERIFY(grown.open(QIODevice::Append));
        QVERIFY(grown.write(whole.mid(moof_at(whole, 7))) > 0);
        grown.close();
        QCOMPARE(fragments.key_frame_at_or_before(qint64(11900) * 1000000), std::optional<qint64>(qint64(10000) * 1000000));
        ::close(fd);
    }

    // Where the data of a file cut off ends: at the first sample of picture
    // or sound its data lacks, where the back end stops. A whole file, or
    // one cut between fragments, says nothing: its tables are its data.
    void data_end_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("end_ms");
        const QByteArray twelve = twelve_seconds();
        Style sound_first;
        sound_first.sound_first = true;
        const QByteArray sound_first_twelve = twelve_seconds(sound_first);
        Style from_file;
        from_file.file_offsets = true;
        from_file.sound_first = true;
        const QByteArray from_file_twelve = twelve_seconds(from_file);
        // The last fragment's data: four pictures of 100 bytes, then 48
        // sound samples of 10 bytes (or the other way round).
        const auto last_data = [](const QByteArray &bytes) { return bytes.indexOf("mdat", moof_at(bytes, 11)) + 4; };
        QTest::newRow("whole") << twelve << kNone;
        QTest::newRow("cut in a picture: its sound, after them, is missing")
            << twelve.left(last_data(twelve) + 150) << qint64(11000);
        QTest::newRow("cut in its sound") << twelve.left(last_data(twelve) + 400 + 105) << qint64(11208);
        QTest::newRow("sound first, cut in the second picture")
            << sound_first_twelve.left(last_data(sound_first_twelve) + 480 + 150) << qint64(11250);
        QTest::newRow("sound first, cut at the end of the third picture")
            << sound_first_twelve.left(last_data(sound_first_twelve) + 480 + 300) << qint64(11750);
        QTest::newRow("sound first, cut in its sound")
            << sound_first_twelve.left(last_data(sound_first_twelve) + 105) << qint64(11000);
        QTest::newRow("cut after its moof") << twelve.left(last_data(twelve) - 8) << qint64(11000);
        QTest::newRow("cut in a moof") << twelve.left(moof_at(twelve, 11) + 40) << kNone;
        QTest::newRow("cut between fragments") << twelve.left(moof_at(twelve, 11)) << kNone;
        QTest::newRow("data offsets from the file")
            << from_file_twelve.left(last_data(from_file_twelve) + 480 + 150) << qint64(11250);
        const QByteArray fragments = seconds(movie().size(), 0, 12, {0, 5000, 10000});
        QTest::newRow("not fragmented") << QByteArray(movie(false) + fragments).left(last_data(twelve) + 150) << kNone;
        QTest::newRow("random bytes") << noise_bytes(1 << 16) << kNone;
        QTest::newRow("empty") << QByteArray() << kNone;
    }
    void data_end()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, end_ms);
        const QString path = write(bytes);
        QVERIFY(!path.isEmpty());
        QCOMPARE(data_end(path), end_ms);
    }

    // The test clips as ffmpeg writes them: fragments of a second with key
    // frames 10 s apart find the key frame before a place (the pictures'
    // times run 23 ms late after the first); fragments that start at key
    // frames need nothing.
    void written_clips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("target_ms");
        QTest::addColumn<qint64>("key_ms");
        QTest::newRow("fragments of a second") << "fragments_mid_gop.mp4" << qint64(13300) << qint64(10023);
        QTest::newRow("fragments of a second, first group") << "fragments_mid_gop.mp4" << qint64(8400) << qint64(0);
        QTest::newRow("fragments of a second, a key frame's own") << "fragments_mid_gop.mp4" << qint64(10500) << kNone;
        QTest::newRow("fragments at key frames") << "fragmented.mp4" << qint64(8700) << kNone;
        QTest::newRow("not fragmented") << "grey_seconds.mp4" << qint64(13300) << kNone;
    }
    void written_clips()
    {
        QFETCH(QString, name);
        QFETCH(qint64, target_ms);
        QFETCH(qint64, key_ms);
        const QString path = QStringLiteral(LUMORA_TEST_MEDIA_DIR "/") + name;
        QVERIFY2(QFile::exists(path), "test clips missing: run through ctest");
        QCOMPARE(look_up(path, target_ms), key_ms);
    }
};

LUMORA_TEST_GUILESS_MAIN(Mp4FragmentsTest)
#include "tst_mp4_fragments.moc"
