// Files whose container is whole but whose data are not: the back end finds
// their streams, then fails on their data. They are called damaged, at their
// first failure (no second start keeps the window empty); a file whose codec
// the back end lacks is said to be in a format that is not supported.
//
// A codec is made missing by ranking its decoders out of the back end's
// choice before the back end starts (GStreamer reads the ranks once, from
// the environment ctest gives this test).
#include "common/media_source.h"
#include "common/window_fixture.h"

#include "core/translations.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QRandomGenerator>
#include <QStackedLayout>
#include <QtTest>

#include <cstring>

namespace {

constexpr int kWait = lumora_test::kLoadWait;

// The payload of every top-level `mdat` box of an MP4, zeroed: its index and
// header stay whole.
QByteArray zero_mdat(QByteArray bytes)
{
    qint64 at = 0;
    while (at + 8 <= bytes.size()) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        qint64 size = (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
        if (size == 0)
            size = bytes.size() - at;
        if (size < 8 || at + size > bytes.size())
            break;
        if (std::memcmp(p + 4, "mdat", 4) == 0)
            std::memset(bytes.data() + at + 8, 0, size_t(size - 8));
        at += size;
    }
    return bytes;
}

// Everything after byte `keep` replaced by random bytes (the same every run).
QByteArray noise_after(QByteArray bytes, int keep)
{
    QRandomGenerator noise(6000);
    for (qint64 i = keep; i < bytes.size(); ++i)
        bytes[i] = char(noise.bounded(256));
    return bytes;
}

QByteArray clip_bytes(const QString &name)
{
    QFile file(lumora_test::clip(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class MediaDamagedTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(lumora_test::clip("tagged.mkv")), "test clips missing: run through ctest");
        // No decoder for MPEG-4 part 2 pictures: tests/CMakeLists.txt ranks
        // them out for this test, as the back end reads the ranks as it starts.
        QVERIFY2(qgetenv("GST_PLUGIN_FEATURE_RANK").contains("avdec_mpeg4:NONE"), "run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        QVERIFY(open_window(QSize(900, 600)));
    }

    void cleanup() { close_all(); }

    void cause_named_truly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("mp4, its media data zeroed")
            << "zeroed.mp4" << zero_mdat(clip_bytes("clip_a.mp4")) << "unplayable_damaged";
        QTest::newRow("mkv, random after its header")
            << "noisy.mkv" << noise_after(clip_bytes("tagged.mkv"), 6000) << "unplayable_damaged";
        QTest::newRow("mkv whose picture has no decoder")
            << "mpeg4.mkv" << clip_bytes("mpeg4_only.mkv") << "unplayable_format";
    }
    // The notice says why as the back end told it; the file is handed to the
    // back end once, not started a second time.
    void cause_named_truly()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QVERIFY(!bytes.isEmpty());
        const QString path = write_file(name, bytes);
        const lumora_test::SourceLog sources(w->player);
        w->load_media(path, true);
        QTRY_VERIFY_WITH_TIMEOUT(w->load_unplayable(), kWait);
        const QString said = format_text(w->t("unplayable_file"), {{"name", name}}) + QStringLiteral("\n") + w->t(reason);
        QCOMPARE(w->placeholder_label->text(), said);
        QCOMPARE(w->video_stack->currentWidget(), static_cast<QWidget *>(w->placeholder_label));
        QVERIFY(!w->_load->first_start_retried());
        QCOMPARE(sources.count_of(path), 1);
    }
};

LUMORA_TEST_MAIN(MediaDamagedTest)

#include "tst_media_damaged.moc"
