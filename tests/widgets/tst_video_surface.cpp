// The video surface: frame cap, letterboxing, rounded clip, clear(), and real
// frames from a playing clip. The frame cap runs on a clock the test sets, so
// no case waits on real time.
#include "common/test_env.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QMediaPlayer>
#include <QPainter>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtTest>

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
};

void VideoSurfaceTest::black_without_image()
{
    VideoSurfaceWidget surface;
    surface.resize(160, 90);
    QVERIFY(surface.testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(surface.video_sink());
    QCOMPARE(surface.video_sink(), surface.video_sink());
    QCOMPARE(surface.video_sink()->parent(), &surface);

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

LUMORA_TEST_MAIN(VideoSurfaceTest)
#include "tst_video_surface.moc"
