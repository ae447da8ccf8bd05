// The translucent bar over the video drawn from one cached picture while
// frames arrive: the window looks the same as when the bar paints itself,
// changes in the bar reach the screen, the bar still takes clicks, and once
// frames stop the bar paints itself again.
#include "common/test_env.h"
#include "ui/widgets/drop_shadow.h"
#include "ui/widgets/overlay_picture.h"
#include "ui/widgets/video_surface.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace {

// A 4:2:0 frame with a gradient in every plane, so the video under the bar
// differs from pixel to pixel (the converter's path).
QVideoFrame gradient_frame(QSize size, int shift)
{
    QVideoFrameFormat format(size, QVideoFrameFormat::Format_YUV420P);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (size.width() + 1) / 2 : size.width(), h = plane ? (size.height() + 1) / 2 : size.height();
        for (int y = 0; y < h; ++y) {
            uchar *row = frame.bits(plane) + y * frame.bytesPerLine(plane);
            for (int x = 0; x < w; ++x)
                row[x] = uchar(16 + (x * 3 + y * (plane + 1) + shift * 7) % 220);
        }
    }
    frame.unmap();
    return frame;
}

// The player's layout in small: the surface fills the window, the bar floats
// near its bottom edge with a shadow, a translucent glass over the video.
struct Fixture {
    QWidget window;
    VideoSurfaceWidget *surface = nullptr;
    QFrame *bar = nullptr;
    DropShadowWidget *shadow = nullptr;
    QLabel *label = nullptr;
    QToolButton *button = nullptr;
    QToolButton *previous = nullptr;
    int shift = 0;

    // `cached`: the surface draws the bar from its picture; otherwise the
    // bar paints itself, as the reference to compare with.
    // `previous_shown`: whether the bar's second button is shown from the
    // start (the window's previous-video button is hidden at a folder's first
    // file).
    Fixture(const QString &glass, bool cached, bool previous_shown = true)
    {
        window.resize(480, 300);
        surface = new VideoSurfaceWidget(20, &window);
        surface->setGeometry(window.rect());
        bar = new QFrame(&window);
        bar->setObjectName(QStringLiteral("bar"));
        bar->setStyleSheet(QStringLiteral("QFrame#bar { background: %1; border-radius: 14px; }"
                                          "QLabel { color: white; } QToolButton { background: rgba(255,255,255,60); }")
                               .arg(glass));
        auto *layout = new QHBoxLayout(bar);
        previous = new QToolButton(bar);
        previous->setText(QStringLiteral("Previous"));
        previous->setStyleSheet(QStringLiteral("background: rgb(230, 230, 240);"));
        previous->setVisible(previous_shown);
        button = new QToolButton(bar);
        button->setText(QStringLiteral("Play"));
        label = new QLabel(QStringLiteral("00:01 / 00:10"), bar);
        layout->addWidget(previous);
        layout->addWidget(button);
        layout->addWidget(label);
        bar->setGeometry(12, 300 - 72 - 12, 480 - 24, 72);
        shadow = new DropShadowWidget(bar);
        shadow->setBlurRadius(26);
        shadow->setOffset(0, 8);
        shadow->setColor(QColor(0, 0, 0, 118));
        if (cached)
            surface->set_overlay(bar, shadow);
        window.show();
    }

    void feed() { surface->_on_frame_changed(gradient_frame(QSize(320, 180), shift++)); }

    // The whole window as it would reach the screen.
    QImage shot() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// The window with the cached bar and the same window with the bar painting
// itself, fed the same frames.
struct Pair {
    Fixture cached, live;
    explicit Pair(const QString &glass) : cached(glass, true), live(glass, false) {}
    bool exposed() { return QTest::qWaitForWindowExposed(&cached.window) && QTest::qWaitForWindowExposed(&live.window); }
    void feed()
    {
        cached.feed();
        live.feed();
        QCoreApplication::processEvents();
    }
};

int max_difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 255;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            worst = std::max({worst, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                              std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
    return worst;
}

} // namespace

class OverlayPictureTest : public QObject {
    Q_OBJECT
private slots:
    void same_look_as_the_bar_data();
    void same_look_as_the_bar();
    void changes_in_the_bar_reach_the_screen();
    void bar_takes_clicks_and_paints_itself_after_frames_stop();
    void nothing_of_a_hidden_button_stays_data();
    void nothing_of_a_hidden_button_stays();
};

void OverlayPictureTest::same_look_as_the_bar_data()
{
    QTest::addColumn<QString>("glass");
    QTest::newRow("dark glass") << QStringLiteral("rgba(16, 20, 28, 170)");
    QTest::newRow("light glass") << QStringLiteral("rgba(245, 247, 250, 150)");
    QTest::newRow("opaque") << QStringLiteral("rgb(40, 40, 40)");
}

void OverlayPictureTest::same_look_as_the_bar()
{
    QFETCH(QString, glass);
    Pair p(glass);
    QVERIFY(p.exposed());
    p.feed();
    QVERIFY(p.cached.surface->overlay()->active());
    // Composed in another order (the bar on its shadow first, then on the
    // video), so premultiplied rounding may differ by a level or two.
    const int difference = max_difference(p.cached.shot(), p.live.shot());

    QVERIFY2(difference <= 3, qPrintable(QString::number(difference)));
    // And the bar is really there: without it the window looks different.
    const QImage with_bar = p.cached.shot();
    p.cached.bar->hide();
    p.feed();
    QVERIFY(max_difference(p.cached.shot(), with_bar) > 20);
    QVERIFY(max_difference(p.cached.shot(), p.live.shot()) > 20);
}

void OverlayPictureTest::changes_in_the_bar_reach_the_screen()
{
    Pair p(QStringLiteral("rgba(16, 20, 28, 170)"));
    QVERIFY(p.exposed());
    p.feed();
    QVERIFY(max_difference(p.cached.shot(), p.live.shot()) <= 3);

    // A new text announces itself by no event: it shows within the refresh
    // time while frames keep arriving.
    p.cached.label->setText(QStringLiteral("00:02 / 00:10"));
    p.live.label->setText(QStringLiteral("00:02 / 00:10"));
    p.feed();
    QTRY_VERIFY_WITH_TIMEOUT((p.feed(), max_difference(p.cached.shot(), p.live.shot()) <= 3), 5000);

    // A change that comes with an event (a new style) shows at once.
    for (Fixture *f : {&p.cached, &p.live})
        f->button->setStyleSheet(QStringLiteral("background: rgb(200, 60, 40);"));
    p.feed();
    // (The reference's shadow, which the new look builds again, is built now
    // rather than a moment after its next paint.)
    p.live.shadow->shadow_image();
    QVERIFY(max_difference(p.cached.shot(), p.live.shot()) <= 3);

    // A moved bar leaves no picture behind at its old place.
    for (Fixture *f : {&p.cached, &p.live})
        f->bar->move(f->bar->x(), 20);
    p.feed();
    QVERIFY(max_difference(p.cached.shot(), p.live.shot()) <= 3);

    // Without the picture the bar paints itself whole again (its glass
    // included), though it was taken off while frames arrived.
    p.cached.surface->set_overlay(nullptr, nullptr);
    p.feed();
    QCOMPARE(max_difference(p.cached.shot(), p.live.shot()), 0);
}

void OverlayPictureTest::bar_takes_clicks_and_paints_itself_after_frames_stop()
{
    Pair p(QStringLiteral("rgba(16, 20, 28, 170)"));
    QVERIFY(p.exposed());
    p.feed();
    QVERIFY(p.cached.surface->overlay()->active());
    QSignalSpy clicked(p.cached.button, &QToolButton::clicked);
    QTest::mouseClick(p.cached.button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);

    // Paused: no frames. The bar paints itself again, so a change shows at
    // once and nothing of the picture stays on the surface.
    QTRY_VERIFY_WITH_TIMEOUT(!p.cached.surface->overlay()->active(), 5000);
    for (Fixture *f : {&p.cached, &p.live})
        f->label->setText(QStringLiteral("paused"));
    QCoreApplication::processEvents();
    QCOMPARE(max_difference(p.cached.shot(), p.live.shot()), 0);
}

void OverlayPictureTest::nothing_of_a_hidden_button_stays_data()
{
    QTest::addColumn<QString>("glass");
    QTest::addColumn<bool>("playing");
    QTest::newRow("dark glass, playing") << QStringLiteral("rgba(16, 20, 28, 170)") << true;
    QTest::newRow("light glass, playing") << QStringLiteral("rgba(245, 247, 250, 150)") << true;
    QTest::newRow("dark glass, paused") << QStringLiteral("rgba(16, 20, 28, 170)") << false;
}

void OverlayPictureTest::nothing_of_a_hidden_button_stays()
{
    // A button of the bar hides (the previous-video button at a folder's
    // first file): the window then looks as one whose bar never showed it,
    // its shadow (seen through the glass) included.
    QFETCH(QString, glass);
    QFETCH(bool, playing);
    Fixture cached(glass, true);
    Fixture fresh(glass, false, false);
    QVERIFY(QTest::qWaitForWindowExposed(&cached.window) && QTest::qWaitForWindowExposed(&fresh.window));
    const auto feed = [&] {
        fresh.shift = cached.shift;
        cached.feed();
        fresh.feed();
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < 3; ++i)
        feed();
    QVERIFY(cached.surface->overlay()->active());
    cached.shadow->shadow_image();  // the shadow with the button, built now
    QVERIFY(max_difference(cached.shot(), fresh.shot()) > 20);
    if (!playing)
        QTRY_VERIFY_WITH_TIMEOUT(!cached.surface->overlay()->active(), 5000);

    cached.previous->hide();
    QCoreApplication::processEvents();
    if (playing) {
        feed();
        QTRY_VERIFY_WITH_TIMEOUT((feed(), max_difference(cached.shot(), fresh.shot()) <= 3), 5000);
    } else {
        QCoreApplication::processEvents();
        QTRY_COMPARE_WITH_TIMEOUT(max_difference(cached.shot(), fresh.shot()), 0, 5000);
    }
    QCOMPARE(cached.shadow->shadow_image(), fresh.shadow->shadow_image());

    // A shadow built while the picture stands in for the bar is built from
    // the bar with its glass, as the bar looks on its own.
    if (playing) {
        QVERIFY(cached.surface->overlay()->active());
        cached.shadow->invalidate();
        QCOMPARE(cached.shadow->shadow_image(), fresh.shadow->shadow_image());
    }
}

LUMORA_TEST_MAIN(OverlayPictureTest)
#include "tst_overlay_picture.moc"
