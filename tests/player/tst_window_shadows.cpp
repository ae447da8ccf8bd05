// The window's shadows in both themes: the glass panel, the controls bar and
// the docked panel carry no graphics effect (an effect on a widget that holds
// or overlaps the video re-renders it for every frame); their shadows are
// drawn by widgets of their own, and can be seen in a rendering.
#include "common/test_env.h"

#include "core/paths.h"
#include "core/theme.h"
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QListWidget>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

void write_theme(const char *theme)
{
    QDir().mkpath(settings_dir());
    QFile file(settings_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(R"({"theme": ")") + theme + R"("})");
}

QImage render_window(VideoPlayer &window)
{
    QImage out(window.centralWidget()->size(), QImage::Format_ARGB32);
    out.fill(Qt::magenta);
    window.centralWidget()->render(&out);
    return out;
}

// The shadow built anew from how `source` looks now: from its outline alone
// (its own background and border, none of its children) where the shadow is
// cast by it.
QImage fresh_shadow(QWidget *source, const DropShadowWidget *shadow)
{
    QImage picture(source->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    source->render(&picture, QPoint(), QRegion(), shadow->outline_only() ? QWidget::RenderFlags() : QWidget::DrawChildren);
    return DropShadowWidget::render_shadow(picture, shadow->blurRadius(), shadow->offset(), shadow->color(), nullptr);
}

} // namespace

class WindowShadowsTest : public QObject {
    Q_OBJECT
private slots:
    void shadows_without_effects_data();
    void shadows_without_effects();
    void shadows_follow_what_they_shade_data();
    void shadows_follow_what_they_shade();
    void bar_shadow_is_its_outline_data();
    void bar_shadow_is_its_outline();
};

void WindowShadowsTest::shadows_without_effects_data()
{
    QTest::addColumn<QByteArray>("theme");
    QTest::newRow("light") << QByteArray("light");
    QTest::newRow("dark") << QByteArray("dark");
}

void WindowShadowsTest::shadows_without_effects()
{
    QFETCH(QByteArray, theme);
    write_theme(theme.constData());
    VideoPlayer window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (QWidget *w : {static_cast<QWidget *>(window.glass_panel), static_cast<QWidget *>(window.video_frame),
                       static_cast<QWidget *>(window.video_widget), static_cast<QWidget *>(window.controls_frame),
                       static_cast<QWidget *>(window.docked_playlist_panel)})
        QVERIFY2(!w->graphicsEffect(), qPrintable(w->objectName()));

    // Each shadow sits right under the widget it shades and takes no input.
    const QList<QPair<DropShadowWidget *, QWidget *>> pairs = {{window.panel_shadow, window.glass_panel},
                                                               {window.controls_shadow, window.controls_frame},
                                                               {window.docked_playlist_shadow, window.docked_playlist_panel}};
    for (const auto &[shadow, shaded] : pairs) {
        QCOMPARE(shadow->parentWidget(), shaded->parentWidget());
        const QObjectList &order = shaded->parentWidget()->children();
        QCOMPARE(order.indexOf(shadow) + 1, order.indexOf(shaded));
        QVERIFY(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    // The colours the theme set.
    const ThemeColors colors = get_theme_colors(QString::fromLatin1(theme));
    QCOMPARE(window.controls_shadow->color(), colors.color(QStringLiteral("controls_shadow")));
    QCOMPARE(window.panel_shadow->color(), colors.color(QStringLiteral("panel_shadow")));

    // Just below the controls bar the shadow darkens what lies beneath.
    window.controls_shadow->shadow_image();  // built now rather than after the next paint
    window.panel_shadow->shadow_image();
    const QImage with = render_window(window);
    window.controls_shadow->setColor(QColor(0, 0, 0, 0));
    window.controls_shadow->shadow_image();
    const QImage without = render_window(window);
    const QRect bar = QRect(window.controls_frame->mapTo(window.centralWidget(), QPoint(0, 0)), window.controls_frame->size());
    // Summed over a band just below the bar (over the dark theme's nearly
    // black video frame a single pixel changes by a level or so only).
    const auto band_sum = [&](const QImage &image) {
        qint64 sum = 0;
        for (int y = bar.bottom() + 2; y < std::min(bar.bottom() + 12, image.height()); ++y)
            for (int x = bar.left() + 40; x < bar.right() - 40; ++x) {
                const QColor c = image.pixelColor(x, y);
                sum += c.red() + c.green() + c.blue();
            }
        return sum;
    };
    QVERIFY2(band_sum(with) < band_sum(without), qPrintable(QStringLiteral("%1 vs %2").arg(band_sum(with)).arg(band_sum(without))));
    QVERIFY(window.video_widget->testAttribute(Qt::WA_OpaquePaintEvent));
}

void WindowShadowsTest::shadows_follow_what_they_shade_data()
{
    QTest::addColumn<QByteArray>("theme");
    QTest::addColumn<QString>("change");
    for (const char *theme : {"light", "dark"}) {
        for (const char *change : {"previous hidden at the first file", "next hidden at the last file",
                                   "recent tab opened over a longer playlist", "recent entry removed"})
            QTest::addRow("%s, %s", theme, change) << QByteArray(theme) << QString::fromLatin1(change);
    }
}

void WindowShadowsTest::shadows_follow_what_they_shade()
{
    // The controls bar and the docked panel are glass: their shadows show
    // through them. After a change of what they hold, no faded copy of what
    // was there before may stay in the shadow: the bar's shadow is its
    // outline and stays as it was; the panel's is built again.
    QFETCH(QByteArray, theme);
    QFETCH(QString, change);
    write_theme(theme.constData());
    QTemporaryDir folder;
    QStringList files;
    for (const char *name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        files << file.fileName();
    }
    VideoPlayer window;
    window.resize(1000, 650);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.playlist = files;
    window.playlist_index = change.startsWith(QLatin1String("next")) ? 3 : 1;
    window.update_playlist_navigation_buttons();
    for (const QString &path : files.mid(0, change.startsWith(QLatin1String("recent entry")) ? 3 : 2))
        window.add_recent_file(path);
    window.set_docked_playlist_visible(true);
    window.refresh_docked_playlist();
    window.docked_media_tabs->setCurrentWidget(change.startsWith(QLatin1String("recent entry")) ? window.docked_recent_list
                                                                                             : window.docked_playlist_list);
    QCoreApplication::processEvents();
    QVERIFY(window.previous_video_button->isVisible() && window.next_video_button->isVisible());
    QVERIFY(window.docked_playlist_panel->isVisible());

    const bool bar = !change.startsWith(QLatin1String("recent"));
    DropShadowWidget *shadow = bar ? window.controls_shadow : window.docked_playlist_shadow;
    QWidget *shaded = bar ? static_cast<QWidget *>(window.controls_frame) : window.docked_playlist_panel;
    const QImage before = shadow->shadow_image();

    if (change.startsWith(QLatin1String("previous")))
        window.playlist_index = 0;
    else if (change.startsWith(QLatin1String("next")))
        window.playlist_index = 4;
    window.update_playlist_navigation_buttons();
    if (change.startsWith(QLatin1String("recent tab")))
        window.docked_media_tabs->setCurrentWidget(window.docked_recent_list);
    if (change.startsWith(QLatin1String("recent entry"))) {
        window.remove_from_recent_positions(files.at(0));
        window.refresh_docked_recent();
    }
    QTest::qWait(50);  // the rows' texts are fitted a moment later

    const QImage fresh = fresh_shadow(shaded, shadow);
    if (bar)
        QCOMPARE(fresh, before);
    else
        QVERIFY(fresh != before);
    QCOMPARE(shadow->shadow_image(), fresh);
}

void WindowShadowsTest::bar_shadow_is_its_outline_data()
{
    QTest::addColumn<QByteArray>("theme");
    QTest::newRow("light") << QByteArray("light");
    QTest::newRow("dark") << QByteArray("dark");
}

void WindowShadowsTest::bar_shadow_is_its_outline()
{
    // Over bright video the bar's glass shows its shadow through it. Cast by
    // what the bar holds, the shadow kept a faint copy of the position
    // slider's handle where it stood when the shadow was last built. The
    // shadow is the bar's outline: the same wherever the handle stands, and
    // as even along the bar as the bar's rounded rectangle.
    QFETCH(QByteArray, theme);
    write_theme(theme.constData());
    VideoPlayer window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.controls_frame->isVisible() && window.position_slider->isVisible());
    DropShadowWidget *shadow = window.controls_shadow;

    const auto shadow_with_handle_at = [&](int value) {
        window.position_slider->setValue(value);
        QCoreApplication::processEvents();
        // Built again, as a resize or a new look would, with the handle there.
        shadow->invalidate();
        return shadow->shadow_image();
    };
    const QImage near_start = shadow_with_handle_at(100);
    const QImage near_end = shadow_with_handle_at(900);
    QVERIFY(!near_start.isNull());
    QVERIFY(near_start == near_end);
    QCOMPARE(near_end, fresh_shadow(window.controls_frame, shadow));

    // The outline's shadow is there below the bar's middle, and along each
    // row it is even wherever the bar is straight (the buttons and the
    // slider along the bar would mark it).
    const QPoint origin = shadow->shadow_origin();
    const int width = window.controls_frame->width();
    const QPoint below(width / 2 - origin.x(), window.controls_frame->height() + 4 - origin.y());
    QVERIFY2(qAlpha(near_end.pixel(below)) > 0, qPrintable(QString::number(qAlpha(near_end.pixel(below)))));
    int worst = 0;
    for (int y = 0; y < near_end.height(); ++y) {
        int low = 255, high = 0;
        for (int x = 80; x < width - 80; ++x) {
            const int alpha = qAlpha(near_end.pixel(x - origin.x(), y));
            low = std::min(low, alpha);
            high = std::max(high, alpha);
        }
        worst = std::max(worst, high - low);
    }
    QVERIFY2(worst <= 1, qPrintable(QStringLiteral("alpha varies by %1 along a row").arg(worst)));
}

LUMORA_TEST_MAIN(WindowShadowsTest)
#include "tst_window_shadows.moc"
