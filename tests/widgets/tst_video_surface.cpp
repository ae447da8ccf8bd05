// The video surface: frame cap, letterboxing, rounded clip, clear(), and real
// frames from a playing clip. The frame cap runs on a clock the test sets, so
// no case waits on real time.
#include "common/test_env.h"
#include "ui/widgets/frame_converter.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

#include <cmath>
#include <memory>
#include <cstring>

namespace {

// A surface whose "time since the last accepted frame" the test chooses.
class ClockedSurface : public VideoSurfaceWidget {
public:
    using VideoSurfaceWidget::VideoSurfaceWidget;
    qint64 elapsed_ms = 0;

protected:
    qint64 _frame_elapsed_ms() const override { return elapsed_ms; }
};

QVideoFrame frame_from_image(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);  // BGRA in memory
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    const int row = image.width() * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(row));
    frame.unmap();
    return frame;
}

QVideoFrame solid_frame(QColor color, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return frame_from_image(image);
}

// What the widget paints, over a magenta canvas so an unpainted pixel shows.
QImage rendered(QWidget &widget)
{
    QImage out(widget.size(), QImage::Format_ARGB32);
    out.fill(Qt::magenta);
    widget.render(&out);
    return out;
}

bool near(QColor a, QColor b, int tolerance = 12)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

QColor centre(QWidget &widget)
{
    return rendered(widget).pixelColor(widget.width() / 2, widget.height() / 2);
}

// A planar or semi-planar 4:2:0 frame from raw bytes as ffmpeg writes them
// (chroma planes of (w+1)/2 x (h+1)/2 samples).
QVideoFrame yuv_frame(const QByteArray &raw, QSize size, QVideoFrameFormat::PixelFormat format,
                      QVideoFrameFormat::ColorSpace space)
{
    QVideoFrameFormat f(size, format);
    f.setColorSpace(space);
    f.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(f);
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    const int w = size.width(), h = size.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
    const char *src = raw.constData();
    for (int y = 0; y < h; ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), src + y * w, size_t(w));
    src += qsizetype(w) * h;
    if (format == QVideoFrameFormat::Format_NV12) {
        for (int y = 0; y < ch; ++y)
            std::memcpy(frame.bits(1) + y * frame.bytesPerLine(1), src + y * cw * 2, size_t(cw * 2));
    } else {
        for (int plane = 1; plane <= 2; ++plane) {
            for (int y = 0; y < ch; ++y)
                std::memcpy(frame.bits(plane) + y * frame.bytesPerLine(plane), src + y * cw, size_t(cw));
            src += qsizetype(cw) * ch;
        }
    }
    frame.unmap();
    return frame;
}

// One picture of ffmpeg's colourful test source, as raw 4:2:0 bytes.
QByteArray test_picture(QSize size, const char *pix_fmt, bool through_yuv420p = false)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return QByteArray();
    QProcess p;
    p.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     // The source itself keeps to even sizes; the scaler makes the odd one.
                     QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=1"), QStringLiteral("-vf"),
                     QStringLiteral("scale=%1:%2%3").arg(size.width()).arg(size.height())
                         .arg(through_yuv420p ? QStringLiteral(",format=yuv420p") : QString()),
                     QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-pix_fmt"), QString::fromLatin1(pix_fmt),
                     QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// Mean difference per channel, in levels.
double mean_difference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col]))
                + std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

// A solid 4:2:0 frame of one video-range colour (the converter's path).
QVideoFrame solid_yuv_frame(QSize size, int y, int u, int v)
{
    const int cw = (size.width() + 1) / 2, ch = (size.height() + 1) / 2;
    QByteArray raw(qsizetype(size.width()) * size.height(), char(y));
    raw += QByteArray(qsizetype(cw) * ch, char(u));
    raw += QByteArray(qsizetype(cw) * ch, char(v));
    return yuv_frame(raw, size, QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::ColorSpace_BT601);
}

} // namespace

class VideoSurfaceTest : public QObject {
    Q_OBJECT
private slots:
    void black_without_image();
    void frame_from_image_is_shown();
    void frame_cap_data();
    void frame_cap();
    void no_cap_when_off();
    void clear_keeps_the_cap();
    void low_bandwidth_drops_radius_for_good();
    void letterbox_data();
    void letterbox();
    void rounded_corners_stay_black();
    void image_ratio_does_not_change_placement();
    void zero_sized_widget();
    void plays_a_real_clip();
    void frames_from_another_thread_are_coalesced();
    void renders_while_the_window_thread_is_busy();
    void converter_matches_to_image_data();
    void converter_matches_to_image();
    void converter_uses_the_frames_matrix_data();
    void converter_uses_the_frames_matrix();
    void converter_on_a_decoded_frame();
    void converted_letterbox_data();
    void converted_letterbox();
    void converted_corners_match_the_clip();
    void stays_opaque_under_a_style_sheet();
    void paused_frame_converted_again_on_resize();
    void unseen_window_converts_nothing_data();
    void unseen_window_converts_nothing();
};

void VideoSurfaceTest::black_without_image()
{
    VideoSurfaceWidget surface;
    surface.resize(160, 90);
    QVERIFY(surface.testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(surface.video_sink());
    QCOMPARE(surface.video_sink(), surface.video_sink());
    // The back end's requests are served off the window's thread.
    QVERIFY(surface.video_sink()->thread() != surface.thread());
    QVERIFY(surface.video_sink()->thread()->isRunning());

    const QImage empty = rendered(surface);
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            QCOMPARE(empty.pixelColor(x, y), QColor(Qt::black));

    surface.video_sink()->setVideoFrame(solid_frame(Qt::white));
    QVERIFY(near(centre(surface), Qt::white));
    surface.clear();
    QCOMPARE(rendered(surface), empty);
}

void VideoSurfaceTest::frame_from_image_is_shown()
{
    // Quadrants keep their place: the frame is neither mirrored nor swapped.
    QImage image(80, 60, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QPainter p(&image);
    p.fillRect(40, 0, 40, 30, Qt::green);
    p.fillRect(0, 30, 40, 30, Qt::blue);
    p.end();
    VideoSurfaceWidget surface(0);
    surface.resize(160, 120);
    surface.video_sink()->setVideoFrame(frame_from_image(image));
    const QImage out = rendered(surface);
    QVERIFY(near(out.pixelColor(40, 30), Qt::red));
    QVERIFY(near(out.pixelColor(120, 30), Qt::green));
    QVERIFY(near(out.pixelColor(40, 90), Qt::blue));

    // An invalid frame changes nothing.
    surface.video_sink()->setVideoFrame(QVideoFrame());
    QCOMPARE(rendered(surface), out);
}

void VideoSurfaceTest::frame_cap_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("24 fps, 40 ms") << 24 << 40 << false;
    QTest::newRow("24 fps, 41 ms") << 24 << 41 << true;
    QTest::newRow("1000 fps, 0 ms") << 1000 << 0 << false;
    QTest::newRow("1000 fps, 1 ms") << 1000 << 1 << true;
    QTest::newRow("2000 fps, 0 ms") << 2000 << 0 << false;
    QTest::newRow("2000 fps, 1 ms") << 2000 << 1 << true;
    QTest::newRow("0 fps, 999 ms") << 0 << 999 << false;
    QTest::newRow("0 fps, 1000 ms") << 0 << 1000 << true;
    QTest::newRow("-5 fps, 999 ms") << -5 << 999 << false;
    QTest::newRow("-5 fps, 1000 ms") << -5 << 1000 << true;
}

void VideoSurfaceTest::frame_cap()
{
    QFETCH(int, rate);
    QFETCH(int, elapsed);
    QFETCH(bool, accepted);
    ClockedSurface surface(20);
    surface.resize(64, 48);
    surface.set_low_bandwidth_mode(true, rate);
    QVideoSink *sink = surface.video_sink();

    // The first frame is always taken, even in low-bandwidth mode.
    surface.elapsed_ms = 0;
    sink->setVideoFrame(solid_frame(Qt::red));
    QVERIFY(near(centre(surface), Qt::red));

    surface.elapsed_ms = elapsed;
    sink->setVideoFrame(solid_frame(Qt::green));
    QVERIFY(near(centre(surface), accepted ? QColor(Qt::green) : QColor(Qt::red)));
    // A dropped frame is never shown later either.
    QVERIFY(near(centre(surface), accepted ? QColor(Qt::green) : QColor(Qt::red)));

    // The interval counts from the last accepted frame: when the second frame
    // was taken the clock restarted; when not, it runs on from the first.
    if (accepted) {
        surface.elapsed_ms = elapsed - 1;
        sink->setVideoFrame(solid_frame(Qt::blue));
        QVERIFY(near(centre(surface), Qt::green));
    }
}

void VideoSurfaceTest::no_cap_when_off()
{
    ClockedSurface surface(20);
    surface.resize(64, 48);
    surface.set_low_bandwidth_mode(true, 24);
    surface.set_low_bandwidth_mode(false);
    surface.elapsed_ms = 0;
    for (QColor c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
        surface.video_sink()->setVideoFrame(solid_frame(c));
        QVERIFY(near(centre(surface), c));
    }
}

void VideoSurfaceTest::clear_keeps_the_cap()
{
    ClockedSurface surface(0);
    surface.resize(64, 48);
    surface.set_low_bandwidth_mode(true, 24);
    surface.video_sink()->setVideoFrame(solid_frame(Qt::red));
    surface.clear();
    QCOMPARE(centre(surface), QColor(Qt::black));
    surface.elapsed_ms = 30;
    surface.video_sink()->setVideoFrame(solid_frame(Qt::green));
    QCOMPARE(centre(surface), QColor(Qt::black));
    surface.elapsed_ms = 41;
    surface.video_sink()->setVideoFrame(solid_frame(Qt::green));
    QVERIFY(near(centre(surface), Qt::green));
}

void VideoSurfaceTest::low_bandwidth_drops_radius_for_good()
{
    VideoSurfaceWidget surface(20);
    surface.resize(100, 100);
    surface.video_sink()->setVideoFrame(solid_frame(Qt::white, QSize(100, 100)));
    QCOMPARE(rendered(surface).pixelColor(0, 0), QColor(Qt::black));
    surface.set_low_bandwidth_mode(true);
    QVERIFY(near(rendered(surface).pixelColor(0, 0), Qt::white));
    surface.set_low_bandwidth_mode(false);
    QVERIFY(near(rendered(surface).pixelColor(0, 0), Qt::white));
}

void VideoSurfaceTest::letterbox_data()
{
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRectF>("drawn");
    // 16:9 in 4:3: full width, centred vertically (y = 37.5).
    QTest::newRow("16:9 in 4:3") << QSize(400, 300) << QSize(160, 90) << QRectF(0, 37.5, 400, 225);
    // 4:3 in 16:9: full height, centred horizontally.
    QTest::newRow("4:3 in 16:9") << QSize(480, 270) << QSize(320, 240) << QRectF(60, 0, 360, 270);
    // Scaled down as well as up.
    QTest::newRow("larger image") << QSize(200, 200) << QSize(800, 400) << QRectF(0, 50, 200, 100);
}

void VideoSurfaceTest::letterbox()
{
    QFETCH(QSize, widget);
    QFETCH(QSize, image);
    QFETCH(QRectF, drawn);
    VideoSurfaceWidget surface(0);
    surface.resize(widget);
    surface.video_sink()->setVideoFrame(solid_frame(Qt::white, image));
    const QImage out = rendered(surface);
    // Sample 2 pixels inside and outside each edge of the drawn rectangle.
    const int cx = int(drawn.center().x()), cy = int(drawn.center().y());
    QVERIFY(near(out.pixelColor(cx, cy), Qt::white));
    QVERIFY(near(out.pixelColor(cx, int(drawn.top()) + 2), Qt::white));
    QVERIFY(near(out.pixelColor(cx, int(drawn.bottom()) - 3), Qt::white));
    QVERIFY(near(out.pixelColor(int(drawn.left()) + 2, cy), Qt::white));
    QVERIFY(near(out.pixelColor(int(drawn.right()) - 3, cy), Qt::white));
    if (drawn.top() >= 3) {
        QCOMPARE(out.pixelColor(cx, int(drawn.top()) - 2), QColor(Qt::black));
        QCOMPARE(out.pixelColor(cx, int(drawn.bottom()) + 2), QColor(Qt::black));
    }
    if (drawn.left() >= 3) {
        QCOMPARE(out.pixelColor(int(drawn.left()) - 2, cy), QColor(Qt::black));
        QCOMPARE(out.pixelColor(int(drawn.right()) + 2, cy), QColor(Qt::black));
    }
}

void VideoSurfaceTest::rounded_corners_stay_black()
{
    VideoSurfaceWidget rounded(20);
    VideoSurfaceWidget square(0);
    for (VideoSurfaceWidget *s : {&rounded, &square}) {
        s->resize(200, 200);
        s->video_sink()->setVideoFrame(solid_frame(Qt::white, QSize(100, 100)));
    }
    const QImage r = rendered(rounded), q = rendered(square);
    for (QPoint corner : {QPoint(0, 0), QPoint(2, 2), QPoint(199, 0), QPoint(0, 199), QPoint(197, 197)}) {
        QCOMPARE(r.pixelColor(corner), QColor(Qt::black));
        QVERIFY(near(q.pixelColor(corner), Qt::white));
    }
    // Inside the rounding and along the straight edges the image reaches the border.
    for (QPoint inside : {QPoint(100, 0), QPoint(0, 100), QPoint(10, 10), QPoint(189, 189)})
        QVERIFY(near(r.pixelColor(inside), Qt::white));
}

void VideoSurfaceTest::image_ratio_does_not_change_placement()
{
    // Same picture, reported at ratio 1 and 2: painted the same. A frame's
    // image always comes at ratio 1, so the ratio is set on a copy through a
    // surface subclass that paints a chosen image.
    struct Surface : VideoSurfaceWidget {
        using VideoSurfaceWidget::VideoSurfaceWidget;
        void set_image_ratio(qreal r) { _image.setDevicePixelRatio(r); update(); }
    };
    QImage source(160, 90, QImage::Format_ARGB32);
    source.fill(Qt::white);
    Surface a(0), b(0);
    for (Surface *s : {&a, &b}) {
        s->resize(300, 300);
        s->video_sink()->setVideoFrame(frame_from_image(source));
    }
    const QImage at_one = rendered(a);
    b.set_image_ratio(2.0);
    QCOMPARE(rendered(b), at_one);
    b.set_image_ratio(0.0);
    QCOMPARE(rendered(b), at_one);
}

void VideoSurfaceTest::zero_sized_widget()
{
    VideoSurfaceWidget surface(20);
    surface.resize(0, 100);
    surface.video_sink()->setVideoFrame(solid_frame(Qt::white));
    QImage out(1, 100, QImage::Format_ARGB32);
    out.fill(Qt::magenta);
    surface.render(&out);  // paints nothing, fails nothing
    QCOMPARE(out.pixelColor(0, 50), QColor(Qt::magenta));
}

void VideoSurfaceTest::plays_a_real_clip()
{
    const QString clip = QDir(lumora_test::media_dir()).filePath(QStringLiteral("clip_a.mp4"));
    if (!QFile::exists(clip))
        QSKIP("test clips missing: run through ctest");

    VideoSurfaceWidget surface(20);
    surface.resize(320, 240);
    surface.show();
    QMediaPlayer player;
    QAudioOutput audio;
    audio.setMuted(true);
    player.setAudioOutput(&audio);
    player.setVideoOutput(surface.video_sink());
    QSignalSpy frames(surface.video_sink(), &QVideoSink::videoFrameChanged);
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();

    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 10, 30000);
    // The test picture is colourful: count pixels that are not black.
    const auto lit = [&] {
        const QImage out = rendered(surface);
        int n = 0;
        for (int y = 0; y < out.height(); y += 4)
            for (int x = 0; x < out.width(); x += 4)
                n += out.pixelColor(x, y) != QColor(Qt::black);
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lit() > 2000, 10000);  // of 4800 samples
    player.stop();
    surface.clear();
    QCOMPARE(lit(), 0);
}

void VideoSurfaceTest::frames_from_another_thread_are_coalesced()
{
    // A burst of frames the window's thread has no time for: only the latest
    // is converted, once.
    VideoSurfaceWidget surface(0);
    surface.resize(160, 90);
    QVideoSink *sink = surface.video_sink();
    const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::white};
    std::unique_ptr<QThread> feeder(QThread::create([&] {
        for (int round = 0; round < 10; ++round)
            for (const QColor &c : colours)
                sink->setVideoFrame(solid_frame(c));
        sink->setVideoFrame(solid_frame(Qt::magenta));
    }));
    feeder->start();
    QVERIFY(feeder->wait(30000));
    QCOMPARE(surface.converted_frames(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(surface.converted_frames(), qint64(1), 10000);
    QVERIFY(near(centre(surface), Qt::magenta));
    QCoreApplication::processEvents();
    QCOMPARE(surface.converted_frames(), qint64(1));
}

void VideoSurfaceTest::renders_while_the_window_thread_is_busy()
{
    // The back end's renderer asks the sink's thread to start and to take
    // each frame. Served there, playback starts and frames keep coming while
    // the window's thread is busy; were the sink on the window's thread, the
    // start would time out and no frame would come until it is free.
    const QString clip = QDir(lumora_test::media_dir()).filePath(QStringLiteral("clip_a.mp4"));
    if (!QFile::exists(clip))
        QSKIP("test clips missing: run through ctest");

    VideoSurfaceWidget surface(0);
    surface.resize(320, 240);
    surface.show();
    QMediaPlayer player;
    QAudioOutput audio;
    audio.setMuted(true);
    player.setAudioOutput(&audio);
    player.setVideoOutput(surface.video_sink());
    QAtomicInt frames;
    connect(
        surface.video_sink(), &QVideoSink::videoFrameChanged, surface.video_sink(),
        [&frames](const QVideoFrame &) { frames.fetchAndAddRelaxed(1); }, Qt::DirectConnection);
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();
    // The window's thread is held here without handling any event.
    QElapsedTimer busy;
    busy.start();
    while (frames.loadRelaxed() < 5 && busy.elapsed() < 30000)
        QThread::msleep(20);
    QVERIFY2(frames.loadRelaxed() >= 5, qPrintable(QStringLiteral("%1 frames").arg(frames.loadRelaxed())));
    QTRY_VERIFY_WITH_TIMEOUT(surface.converted_frames() > 0, 10000);
    QCOMPARE(player.error(), QMediaPlayer::NoError);
    player.stop();
    player.setVideoOutput(static_cast<QObject *>(nullptr));
}

void VideoSurfaceTest::converter_matches_to_image_data()
{
    QTest::addColumn<QString>("pix_fmt");
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("size");
    // toImage() here shears frames of odd width (it takes the luma width for
    // the chroma stride), so odd sizes are checked against ffmpeg's own
    // BT.601 conversion of the same picture instead.
    QTest::addColumn<bool>("against_to_image");
    QTest::newRow("yuv420p, odd size") << QStringLiteral("yuv420p") << int(QVideoFrameFormat::Format_YUV420P) << QSize(1279, 719) << false;
    QTest::newRow("nv12, odd size") << QStringLiteral("nv12") << int(QVideoFrameFormat::Format_NV12) << QSize(1279, 719) << false;
    QTest::newRow("yuv420p") << QStringLiteral("yuv420p") << int(QVideoFrameFormat::Format_YUV420P) << QSize(1280, 720) << true;
    QTest::newRow("nv12") << QStringLiteral("nv12") << int(QVideoFrameFormat::Format_NV12) << QSize(640, 360) << true;
    // Larger than HD: converted in slices on several threads.
    QTest::newRow("yuv420p, larger than HD") << QStringLiteral("yuv420p") << int(QVideoFrameFormat::Format_YUV420P) << QSize(2560, 1440) << true;
    QTest::newRow("nv12, larger than HD, odd") << QStringLiteral("nv12") << int(QVideoFrameFormat::Format_NV12) << QSize(2561, 1441) << false;
}

void VideoSurfaceTest::converter_matches_to_image()
{
    QFETCH(QString, pix_fmt);
    QFETCH(int, format);
    QFETCH(QSize, size);
    QFETCH(bool, against_to_image);
    const QByteArray raw = test_picture(size, qPrintable(pix_fmt));
    if (raw.isEmpty())
        QSKIP("ffmpeg is needed to make the test picture");
    QCOMPARE(raw.size(), qsizetype(size.width()) * size.height() + 2 * qsizetype((size.width() + 1) / 2) * ((size.height() + 1) / 2));
    // toImage() here reads every frame as BT.601, so the frame says so too.
    const QVideoFrame frame = yuv_frame(raw, size, QVideoFrameFormat::PixelFormat(format), QVideoFrameFormat::ColorSpace_BT601);
    QImage reference;
    if (against_to_image) {
        reference = frame.toImage();
    } else {
        const QByteArray rgb = test_picture(size, "rgb24", true);
        QCOMPARE(rgb.size(), qsizetype(size.width()) * size.height() * 3);
        reference = QImage(reinterpret_cast<const uchar *>(rgb.constData()), size.width(), size.height(),
                           size.width() * 3, QImage::Format_RGB888).copy();
    }
    QCOMPARE(reference.size(), size);

    FrameConverter converter;
    QImage converted;
    QVERIFY(converter.convert(frame, size, true, converted));
    QCOMPARE(converted.size(), size);
    const double difference = mean_difference(converted, reference);
    QVERIFY2(difference < 2.5, qPrintable(QString::number(difference)));

    // Converted straight to a smaller size, it is the reference scaled down.
    const QSize shown(size.width() / 2, size.height() / 2);
    QVERIFY(converter.convert(frame, shown, true, converted));
    QCOMPARE(converted.size(), shown);
    const double scaled = mean_difference(converted, reference.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QVERIFY2(scaled < 6.0, qPrintable(QString::number(scaled)));
}

void VideoSurfaceTest::converter_uses_the_frames_matrix_data()
{
    QTest::addColumn<int>("space");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("matrix");
    QTest::newRow("BT.601") << int(QVideoFrameFormat::ColorSpace_BT601) << QSize(1280, 720) << int(FrameConverter::Matrix::Bt601);
    QTest::newRow("BT.709") << int(QVideoFrameFormat::ColorSpace_BT709) << QSize(640, 360) << int(FrameConverter::Matrix::Bt709);
    QTest::newRow("untagged HD") << int(QVideoFrameFormat::ColorSpace_Undefined) << QSize(1280, 720) << int(FrameConverter::Matrix::Bt709);
    QTest::newRow("untagged SD") << int(QVideoFrameFormat::ColorSpace_Undefined) << QSize(720, 576) << int(FrameConverter::Matrix::Bt601);
}

void VideoSurfaceTest::converter_uses_the_frames_matrix()
{
    QFETCH(int, space);
    QFETCH(QSize, size);
    QFETCH(int, matrix);
    // A saturated video-range colour: Y 81, Cb 90, Cr 240 is pure red in
    // BT.601 and a clearly different red in BT.709.
    const int Y = 81, Cb = 90, Cr = 240;
    QVideoFrame frame = solid_yuv_frame(size, Y, Cb, Cr);
    QVideoFrameFormat f = frame.surfaceFormat();
    QCOMPARE(int(FrameConverter::matrix_for([&] {
                 QVideoFrameFormat g(size, QVideoFrameFormat::Format_YUV420P);
                 g.setColorSpace(QVideoFrameFormat::ColorSpace(space));
                 return g;
             }())),
             matrix);
    Q_UNUSED(f);
    // The same frame, tagged as the row says.
    const int cw = (size.width() + 1) / 2, ch = (size.height() + 1) / 2;
    QByteArray raw(qsizetype(size.width()) * size.height(), char(Y));
    raw += QByteArray(qsizetype(cw) * ch, char(Cb));
    raw += QByteArray(qsizetype(cw) * ch, char(Cr));
    frame = yuv_frame(raw, size, QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::ColorSpace(space));

    FrameConverter converter;
    QImage out;
    QVERIFY(converter.convert(frame, QSize(64, 36), true, out));
    const QColor got = out.pixelColor(32, 18);
    // The textbook equations, video range.
    const double kr = matrix == int(FrameConverter::Matrix::Bt709) ? 0.2126 : 0.299;
    const double kb = matrix == int(FrameConverter::Matrix::Bt709) ? 0.0722 : 0.114;
    const double y = (Y - 16) / 219.0, pb = (Cb - 128) / 224.0, pr = (Cr - 128) / 224.0;
    const double r = y + 2 * (1 - kr) * pr;
    const double b = y + 2 * (1 - kb) * pb;
    const double g = (y - kr * r - kb * b) / (1 - kr - kb);
    const auto level = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    const QColor expected(level(r), level(g), level(b));
    // Within a few levels; the other matrix is off by 20 or more in green.
    QVERIFY2(near(got, expected, 6), qPrintable(QStringLiteral("got %1, expected %2").arg(got.name(), expected.name())));
}

void VideoSurfaceTest::converter_on_a_decoded_frame()
{
    const QString clip = QDir(lumora_test::media_dir()).filePath(QStringLiteral("clip_a.mp4"));
    if (!QFile::exists(clip))
        QSKIP("test clips missing: run through ctest");
    QVideoSink sink;
    QMediaPlayer player;
    player.setVideoOutput(&sink);
    QVideoFrame frame;
    connect(&sink, &QVideoSink::videoFrameChanged, this, [&frame](const QVideoFrame &f) {
        if (f.isValid() && !frame.isValid())
            frame = f;
    });
    player.setSource(QUrl::fromLocalFile(clip));
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(frame.isValid(), 30000);
    player.stop();
    if (!FrameConverter::supports(frame.pixelFormat()))
        QSKIP("the back end delivers a format the converter leaves to toImage()");
    const QImage reference = frame.toImage();
    FrameConverter converter;
    converter.force_matrix(FrameConverter::Matrix::Bt601);  // what toImage() uses here
    QImage converted;
    QVERIFY(converter.convert(frame, reference.size(), true, converted));
    const double difference = mean_difference(converted, reference);
    QVERIFY2(difference < 2.5, qPrintable(QString::number(difference)));
}

void VideoSurfaceTest::converted_letterbox_data()
{
    letterbox_data();
    QTest::newRow("odd sizes") << QSize(333, 211) << QSize(1279, 719) << QRectF(0, (211 - 333 * 719.0 / 1279) / 2, 333, 333 * 719.0 / 1279);
}

void VideoSurfaceTest::converted_letterbox()
{
    // The same places as the drawn-image path, for frames the converter
    // takes: full width or height, centred, black bars.
    QFETCH(QSize, widget);
    QFETCH(QSize, image);
    QFETCH(QRectF, drawn);
    VideoSurfaceWidget surface(0);
    surface.resize(widget);
    surface.video_sink()->setVideoFrame(solid_yuv_frame(image, 235, 128, 128));  // video-range white
    const QImage out = rendered(surface);
    const int cx = int(drawn.center().x()), cy = int(drawn.center().y());
    QVERIFY(near(out.pixelColor(cx, cy), Qt::white));
    QVERIFY(near(out.pixelColor(cx, int(drawn.top()) + 2), Qt::white));
    QVERIFY(near(out.pixelColor(cx, int(drawn.bottom()) - 3), Qt::white));
    QVERIFY(near(out.pixelColor(int(drawn.left()) + 2, cy), Qt::white));
    QVERIFY(near(out.pixelColor(int(drawn.right()) - 3, cy), Qt::white));
    if (drawn.top() >= 3) {
        QCOMPARE(out.pixelColor(cx, int(drawn.top()) - 2), QColor(Qt::black));
        QCOMPARE(out.pixelColor(cx, int(drawn.bottom()) + 2), QColor(Qt::black));
        QCOMPARE(out.pixelColor(cx, 0), QColor(Qt::black));
        QCOMPARE(out.pixelColor(cx, widget.height() - 1), QColor(Qt::black));
    }
    if (drawn.left() >= 3) {
        QCOMPARE(out.pixelColor(int(drawn.left()) - 2, cy), QColor(Qt::black));
        QCOMPARE(out.pixelColor(int(drawn.right()) + 2, cy), QColor(Qt::black));
    }
    // Each edge lies within half a pixel of the exact one.
    int top = 0;
    while (top < out.height() && out.pixelColor(cx, top) == QColor(Qt::black))
        ++top;
    int left = 0;
    while (left < out.width() && out.pixelColor(left, cy) == QColor(Qt::black))
        ++left;
    QVERIFY2(std::abs(top - drawn.top()) <= 0.5 && std::abs(left - drawn.left()) <= 0.5,
             qPrintable(QStringLiteral("top %1 left %2").arg(top).arg(left)));
}

void VideoSurfaceTest::converted_corners_match_the_clip()
{
    // Rounded corners over a converted frame: the same black corners as the
    // clipped paint of a drawn image.
    VideoSurfaceWidget converted(20), drawn(20);
    for (VideoSurfaceWidget *s : {&converted, &drawn})
        s->resize(200, 112);
    converted.video_sink()->setVideoFrame(solid_yuv_frame(QSize(320, 180), 235, 128, 128));
    drawn.video_sink()->setVideoFrame(solid_frame(Qt::white, QSize(320, 180)));
    const QImage a = rendered(converted), b = rendered(drawn);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            QVERIFY2(near(a.pixelColor(x, y), b.pixelColor(x, y), 6), qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
    QCOMPARE(a.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(a.pixelColor(199, 111), QColor(Qt::black));
}

void VideoSurfaceTest::stays_opaque_under_a_style_sheet()
{
    // The theme sets a style sheet on the surface; it must not make Qt
    // repaint everything beneath the video at every frame.
    QWidget host;
    auto *surface = new VideoSurfaceWidget(20, &host);
    surface->setStyleSheet(QStringLiteral("border-radius: 0px;"));
    host.show();
    surface->ensurePolished();
    QVERIFY(surface->testAttribute(Qt::WA_OpaquePaintEvent));
    surface->setStyleSheet(QStringLiteral("border-radius: 4px;"));
    QVERIFY(surface->testAttribute(Qt::WA_OpaquePaintEvent));
}

void VideoSurfaceTest::paused_frame_converted_again_on_resize()
{
    // A paused frame is not merely stretched when the window grows: it is
    // converted again for the new size, so its detail stays.
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (int x = 0; x < 320; x += 2)
        for (int y = 0; y < 180; ++y)
            picture.setPixelColor(x, y, Qt::white);  // one-pixel stripes
    // As 4:2:0 video-range luma only (grey), the converter's path.
    QByteArray raw(320 * 180, char(16));
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; x += 2)
            raw[y * 320 + x] = char(235);
    raw += QByteArray(160 * 90 * 2, char(128));
    const QVideoFrame frame = yuv_frame(raw, QSize(320, 180), QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::ColorSpace_BT601);
    VideoSurfaceWidget surface(0);
    surface.resize(160, 90);
    surface.video_sink()->setVideoFrame(frame);
    surface.resize(320, 180);
    const QImage out = rendered(surface);
    // At full size the stripes are back: neighbours differ strongly.
    int sharp = 0;
    for (int x = 100; x < 140; ++x)
        sharp += std::abs(out.pixelColor(x, 90).lightness() - out.pixelColor(x + 1, 90).lightness()) > 150;
    QVERIFY2(sharp > 30, qPrintable(QString::number(sharp)));
}

void VideoSurfaceTest::unseen_window_converts_nothing_data()
{
    QTest::addColumn<QString>("unseen");
    QTest::addColumn<bool>("resized");  // the window's size changed meanwhile
    QTest::newRow("minimised") << QStringLiteral("minimised") << false;
    QTest::newRow("hidden") << QStringLiteral("hidden") << false;
    QTest::newRow("minimised, resized") << QStringLiteral("minimised") << true;
}

void VideoSurfaceTest::unseen_window_converts_nothing()
{
    // A window nobody sees converts none of the frames that arrive; shown
    // again, it shows the latest of them at once, converted once, for the
    // size it has then.
    QFETCH(QString, unseen);
    QFETCH(bool, resized);
    QWidget window;
    window.resize(320, 180);
    auto *surface = new VideoSurfaceWidget(0, &window);
    surface->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVideoSink *sink = surface->video_sink();
    sink->setVideoFrame(solid_yuv_frame(QSize(320, 180), 81, 90, 240));  // video-range red
    QCOMPARE(surface->converted_frames(), qint64(1));

    if (unseen == QLatin1String("minimised"))
        window.showMinimized();
    else
        window.hide();
    for (int i = 0; i < 5; ++i)
        sink->setVideoFrame(solid_yuv_frame(QSize(320, 180), 145, 54, 34));  // green
    sink->setVideoFrame(solid_yuv_frame(QSize(320, 180), 41, 240, 110));   // blue, the latest
    if (resized) {
        window.resize(480, 270);
        surface->setGeometry(window.rect());
    }
    QCOMPARE(surface->converted_frames(), qint64(1));
    const qint64 painted = surface->painted_frames();

    window.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(surface->converted_frames(), qint64(2));
    // The window paints it by itself, without being asked to render.
    QTRY_VERIFY(surface->painted_frames() > painted);
    const QImage out = rendered(*surface);
    QVERIFY2(near(out.pixelColor(out.width() / 2, out.height() / 2), Qt::blue, 16),
             qPrintable(out.pixelColor(out.width() / 2, out.height() / 2).name()));
    QCOMPARE(surface->converted_frames(), qint64(2));
    // Converted for the size it is shown at: the picture fills the surface.
    QVERIFY(near(out.pixelColor(2, out.height() / 2), Qt::blue, 16));
    QVERIFY(near(out.pixelColor(out.width() - 3, out.height() / 2), Qt::blue, 16));

    // Shown, frames are converted as they come again.
    sink->setVideoFrame(solid_yuv_frame(QSize(320, 180), 81, 90, 240));
    QCOMPARE(surface->converted_frames(), qint64(3));
}

LUMORA_TEST_MAIN(VideoSurfaceTest)
#include "tst_video_surface.moc"
