// The seek preview on a screen scaled by 2: its picture is made for the
// screen's device pixels, not stretched from its logical size.
#include "common/test_env.h"

#include "core/paths.h"
#include "ui/player/window.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// Read when the application starts, so set before main runs.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

} // namespace

class SeekPreviewScaledTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(kScaled);
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    }
    void init() { QFile::remove(settings_path()); }
    void cleanup() { QFile::remove(settings_path()); }

    // The picture keeps its logical size in the popup (at most 180x102, its
    // shape kept) and holds twice as many pixels each way.
    void preview_picture_has_device_pixels_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("shown");  // logical
        QTest::newRow("wide") << QSize(1920, 1080) << QSize(180, 102);
        QTest::newRow("4:3") << QSize(640, 480) << QSize(136, 102);
    }
    void preview_picture_has_device_pixels()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, shown);
        VideoPlayer w;
        QImage image(frame, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        w.preview_image = image;
        w.show_seek_preview_popup(QPoint(300, 300));
        QVERIFY(QTest::qWaitForWindowExposed(w.seek_preview_label));
        const QPixmap pixmap = w.seek_preview_label->pixmap();
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        QVERIFY2(std::abs(pixmap.deviceIndependentSize().width() - shown.width()) <= 1
                     && std::abs(pixmap.deviceIndependentSize().height() - shown.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(pixmap.deviceIndependentSize().width())
                                .arg(pixmap.deviceIndependentSize().height())));
        QCOMPARE(pixmap.size(), (pixmap.deviceIndependentSize() * 2).toSize());
        // The popup is as large as before: the picture and its frame.
        QVERIFY(w.seek_preview_label->width() < shown.width() + 30);
    }
};

LUMORA_TEST_MAIN(SeekPreviewScaledTest)
#include "tst_seek_preview_scaled.moc"
