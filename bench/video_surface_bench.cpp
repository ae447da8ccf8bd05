// Measures the video surface's per-frame path while a real clip plays:
// frames delivered by the media player, frames the surface accepted, and the
// median cost of accepting a frame (_on_frame_changed) and of painting.
//
// Usage: bench_video_surface CLIP [low-bandwidth]   (see run-video-surface.sh)
// The player renders into a probe sink; each of its frames is handed to the
// surface's slot directly, so the slot's own cost can be timed.
#include "ui/widgets/frame_converter.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Lets the bench see two things from outside the surface: whether its image was replaced, and how
// long each paint took.
class BenchSurface : public VideoSurfaceWidget {
public:
    using VideoSurfaceWidget::VideoSurfaceWidget;
    // Qt changes an image's cache key when its contents change, so comparing keys around a call
    // shows whether the frame was taken.
    qint64 image_key() const { return _image.cacheKey(); }
    std::vector<qint64> paint_ns;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QElapsedTimer t;
        t.start();
        VideoSurfaceWidget::paintEvent(event);
        paint_ns.push_back(t.nsecsElapsed());
    }
};

// Takes a copy because sorting reorders it. With an even count the upper middle value is used: 1,
// 2, 3 and 4 ms give 3 ms. An empty list, such as no dropped frames, gives 0 instead of reading
// past the end.
double median_ms(std::vector<qint64> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks the platform plugin as it is constructed. A value
    // already set is kept, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication has already removed the Qt options it knows from argv, so the clip is the first
    // argument left.
    if (argc < 2 || !QFileInfo::exists(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: %s CLIP [low-bandwidth]\n", argv[0]);
        return 2;
    }
    const bool low_bandwidth = argc > 2 && QByteArray(argv[2]) == "low-bandwidth";

    BenchSurface surface(20);
    surface.resize(1280, 720);
    surface.set_low_bandwidth_mode(low_bandwidth);
    surface.show();

    QVideoSink probe;
    QMediaPlayer player;
    QAudioOutput audio;
    audio.setMuted(true);
    player.setAudioOutput(&audio);
    player.setVideoOutput(&probe);

    int delivered = 0, accepted = 0;
    std::vector<qint64> all_ns, accepted_ns, dropped_ns;
    QString format;
    // With the surface as context the handler runs in the surface's thread, even if the sink emits
    // from another, so the counters and lists need no lock.
    QObject::connect(&probe, &QVideoSink::videoFrameChanged, &surface, [&](const QVideoFrame &frame) {
        if (!frame.isValid())
            return;
        ++delivered;
        // Done for the first valid frame only, as format is filled from then on. It runs before
        // the timer starts, so the slow toImage() and pixel comparison stay out of the slot's
        // figures.
        if (format.isEmpty()) {
            const QVideoFrameFormat f = frame.surfaceFormat();
            const QImage full = frame.toImage();
            format = QStringLiteral("%1x%2 %3 (%4), colour space %5, range %6, rotation %7%8, toImage %9x%10, %11")
                         .arg(frame.width())
                         .arg(frame.height())
                         .arg(QVideoFrameFormat::pixelFormatToString(frame.pixelFormat()))
                         .arg(frame.handleType() == QVideoFrame::NoHandle ? "memory" : "texture")
                         .arg(int(f.colorSpace()))
                         .arg(int(f.colorRange()))
                         .arg(int(frame.rotationAngle()))
                         .arg(frame.mirrored() ? " mirrored" : "")
                         .arg(full.width())
                         .arg(full.height())
                         .arg(FrameConverter::supports(frame.pixelFormat()) ? "converter" : "toImage fallback");
            // How far the converter is from toImage() at full size, read with
            // the BT.601 matrix toImage() uses, in mean levels per channel.
            FrameConverter converter;
            converter.force_matrix(FrameConverter::Matrix::Bt601);
            QImage converted;
            // Converting at full.size() lets the loops below index both images with the same x and
            // y. If either conversion fails, the format line simply lacks the comparison.
            if (!full.isNull() && converter.convert(frame, full.size(), true, converted)) {
                // RGB32 gives four bytes a pixel, which reading the scan lines as QRgb depends on.
                const QImage a = full.convertToFormat(QImage::Format_RGB32);
                double sum = 0;
                for (int y = 0; y < a.height(); ++y) {
                    const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
                    const QRgb *pb = reinterpret_cast<const QRgb *>(converted.constScanLine(y));
                    for (int x = 0; x < a.width(); ++x)
                        sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x]))
                            + std::abs(qBlue(pa[x]) - qBlue(pb[x]));
                }
                // Three channels per pixel: differences adding up to 12 over a 2x1 image give 12 /
                // 6 = 2.00 levels.
                format += QStringLiteral(", converter vs toImage %1 levels").arg(sum / (3.0 * a.width() * a.height()), 0, 'f', 2);
            }
        }
        // Read right before the slot and outside the timed span; a key taken earlier could blame
        // this frame for another change.
        const qint64 before = surface.image_key();
        QElapsedTimer t;
        t.start();
        surface._on_frame_changed(frame);
        const qint64 ns = t.nsecsElapsed();
        all_ns.push_back(ns);
        // Each valid frame lands in exactly one of the two lists, so accepted plus dropped equals
        // delivered.
        if (surface.image_key() != before) {
            ++accepted;
            accepted_ns.push_back(ns);
        } else {
            dropped_ns.push_back(ns);
        }
    });

    QElapsedTimer wall;
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &app, [&](QMediaPlayer::MediaStatus status) {
        // Media that cannot be played never reaches its end, so the invalid status has to stop the
        // loop as well.
        if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
            app.quit();
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &app, [&](QMediaPlayer::Error, const QString &text) {
        std::fprintf(stderr, "player error: %s\n", qPrintable(text));
        app.quit();
    });
    // A clip longer than two minutes is cut off here too, and the figures then cover only what was
    // played.
    QTimer::singleShot(120000, &app, &QApplication::quit);  // a stuck pipeline ends the run

    player.setSource(QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()));
    // Started before play(), so the wall time also holds the wait for the first frame and the
    // one-off comparison.
    wall.start();
    player.play();
    app.exec();

    std::printf("mode:                      %s\n", low_bandwidth ? "low-bandwidth (24 fps cap)" : "normal");
    std::printf("frames:                    %s\n", qPrintable(format));
    std::printf("playback wall time:        %.1f s\n", wall.elapsed() / 1000.0);
    std::printf("frames delivered:          %d\n", delivered);
    std::printf("frames accepted:           %d\n", accepted);
    // The first median mixes both kinds: with 40 accepted frames and 60 cheaper drops, the middle
    // one is a drop, so the split figures are needed to see the cost of accepting.
    std::printf("median _on_frame_changed:  %.3f ms (accepted %.3f ms, dropped %.4f ms)\n", median_ms(all_ns),
                median_ms(accepted_ns), median_ms(dropped_ns));
    // The number of paints need not match the accepted frames, as Qt merges pending updates and
    // also paints when a window is first shown.
    std::printf("median paintEvent:         %.3f ms over %zu paints\n", median_ms(surface.paint_ns),
                surface.paint_ns.size());
    return 0;
}
