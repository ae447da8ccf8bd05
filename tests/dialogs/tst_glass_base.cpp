// The glass frame, title bar, move-and-resize filter and dialog dressing.
#include "common/test_env.h"
#include "core/theme.h"
#include "ui/dialogs/base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTabWidget>
#include <QScrollArea>
#include <QtTest>
#include <memory>
#include <tuple>

namespace {

// A dialog dressed the way every dialog of the program dresses itself.
struct GlassDialog {
    // The style is applied before the root is built, and the three parts are looked up only once
    // the root has made them. A parent handed in must be declared before this object, so that the
    // dialog is deleted first and leaves its parent's list of children.
    explicit GlassDialog(const QString &theme = QStringLiteral("dark"), int inner_margin = 16, QWidget *parent = nullptr)
        : dialog(new QDialog(parent))
    {
        apply_glass_dialog_style(dialog.get(), theme);
        dialog->setWindowTitle(QStringLiteral("Glass"));
        layout = build_glass_dialog_root(dialog.get(), inner_margin);
        frame = dialog->findChild<GlassDialogFrame *>();
        title_bar = dialog->findChild<GlassTitleBar *>();
        filter = dialog->findChild<DialogMoveResizeFilter *>();
    }
    // The geometry is set again after showing because a window system may place a new window
    // elsewhere. The events are then worked off, so moves and resizes have reached the dialog
    // before a test compares positions.
    void show_at(const QRect &geometry)
    {
        dialog->setGeometry(geometry);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->setGeometry(geometry);
        QCoreApplication::processEvents();
    }
    // The one owner here. The raw pointers below point into the dialog's own tree and are good
    // only as long as it lives; a part that was not found stays null.
    std::unique_ptr<QDialog> dialog;
    QVBoxLayout *layout = nullptr;
    GlassDialogFrame *frame = nullptr;
    GlassTitleBar *title_bar = nullptr;
    DialogMoveResizeFilter *filter = nullptr;
};

// Sends a mouse event the way the window system would, through every filter.
bool send_mouse(QObject *target, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                Qt::MouseButtons buttons)
{
    // The widget position is worked out from the global one, so the two always agree, even after
    // the dialog has moved under the pointer. A target that is no widget gets the global position
    // for both. The result is true when a filter took the event, which the resize and drag tests
    // rely on.
    auto *widget = qobject_cast<QWidget *>(target);
    const QPointF local = widget ? widget->mapFromGlobal(QPointF(global)) : QPointF(global);
    QMouseEvent event(type, local, QPointF(global), button, buttons, Qt::NoModifier);
    return QCoreApplication::sendEvent(target, &event);
}

// Counts the presses and releases that reach it.
class SpyLabel : public QLabel {
public:
    using QLabel::QLabel;
    // These stay at zero when the dialog's filter takes the event first, which is how a test sees
    // that a drag never reached the label.
    int presses = 0;
    int releases = 0;

protected:
    // Passes the event on to QLabel after counting, so the label accepts or ignores it just as a
    // plain one would.
    void mousePressEvent(QMouseEvent *e) override { ++presses; QLabel::mousePressEvent(e); }
    void mouseReleaseEvent(QMouseEvent *e) override { ++releases; QLabel::mouseReleaseEvent(e); }
};

// Paints red on screen; switched to green afterwards without a repaint, so
// only a fresh rendering of it (grab) is green, never a screen capture.
class RenderProbe : public QWidget {
public:
    using QWidget::QWidget;
    // Changing this does not ask for a repaint; a test that needs the new colour on screen must
    // set it before showing.
    QColor colour{200, 0, 0};

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), colour);
    }
};

// Takes every press it gets.
class AcceptingWidget : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;
    // A plain QWidget has no size hint, so the layout needs this one to give the widget an area
    // that can be pressed.
    QSize sizeHint() const override { return {120, 30}; }

protected:
    // Accepting ends the press here; an ignored one would go on to the parent widget and could be
    // counted or acted on there.
    void mousePressEvent(QMouseEvent *e) override { ++presses; e->accept(); }
};

// Works in the image's real pixels, so the centre is right at any device pixel ratio. The pixmap
// must not be null, as there would be no pixel to read.
QColor centre_colour(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// Each test builds its own dialog, so no drag, cursor or geometry carries over. A slot ending in
// _data fills the table for the slot of the same name, which then runs once for each row.
class GlassBaseTest : public QObject {
    Q_OBJECT

private slots:
    // ---- style and root -------------------------------------------------

    void style_follows_theme_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
        QTest::newRow("system") << QStringLiteral("system");
        // A name with a capital letter is no special case here: the expected look is taken from
        // get_theme_colors for the same text, so the dialog and the colour table have to agree on
        // it.
        QTest::newRow("unknown name") << QStringLiteral("Light");
    }
    void style_follows_theme()
    {
        QFETCH(QString, theme);
        const ThemeColors colors = get_theme_colors(theme);
        const bool light = colors.is_light();
        GlassDialog g(theme);
        QDialog &d = *g.dialog;

        QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(d.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(d.property("glass_theme").toString(), theme);
        QCOMPARE(d.styleSheet(), glass_dialog_style_sheet(light, colors.css(QStringLiteral("label"))));
        // The label colour stands in the labels, the title (and, dark, the
        // check boxes); no marker is left over.
        QCOMPARE(d.styleSheet().count(colors.css(QStringLiteral("label"))), light ? 2 : 3);
        // The sheet is made from a template by replacing this marker; one left in place would
        // reach Qt as an invalid colour.
        QVERIFY(!d.styleSheet().contains(QStringLiteral("LABEL_COLOR")));
        // The two sheets differ where it shows: the frame and the check box.
        QCOMPARE(d.styleSheet().contains(QStringLiteral("stop:0 rgba(255, 255, 255, 215)")), light);
        QCOMPARE(d.styleSheet().contains(QStringLiteral("QDialog QCheckBox::indicator {")), light);

        // The shadow sits on the frame, not on the dialog. The cast gives null for a missing
        // effect or one of another kind, which the next check catches before it is used.
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(g.frame->graphicsEffect());
        QVERIFY(shadow);
        QCOMPARE(shadow->color(), QColor(0, 0, 0, light ? 40 : 80));
        QCOMPARE(shadow->blurRadius(), 52.0);
        QCOMPARE(shadow->offset(), QPointF(0, 12));
    }

    // What the user sees: a light dialog is light, a dark one dark, and the
    // title takes the theme's label colour. Rendered before any backdrop is
    // taken, over black, so only the style sheet paints.
    void style_renders_light_and_dark()
    {
        // The dialog is never shown here, so nothing has taken a backdrop. Returns the grey of the
        // body, then the darkest and the brightest grey in the title.
        const auto render = [](const QString &theme) {
            GlassDialog g(theme);
            g.dialog->resize(360, 200);
            // Layouts normally run when a window is shown. Without this call the frame and the
            // title would not have their places, and the pixels read below would lie in the wrong
            // parts.
            g.dialog->layout()->activate();
            QImage image(g.dialog->size(), QImage::Format_ARGB32_Premultiplied);
            // The dialog's background is translucent, so the image needs a known ground; otherwise
            // leftover memory would show through the sheet's half-clear colours.
            image.fill(Qt::black);
            g.dialog->render(&image);
            // Darkest and brightest pixel of the title text.
            const QRect title = g.title_bar->title_label()->geometry().translated(
                g.title_bar->title_label()->parentWidget()->mapTo(g.dialog.get(), QPoint(0, 0)));
            // Both start at the opposite end of the scale, so the first pixel sets them. Only the
            // first 40 columns of the label are read, as the label is much wider than its short
            // text.
            int darkest = 255, brightest = 0;
            for (int y = title.top(); y <= title.bottom(); ++y)
                for (int x = title.left(); x < title.left() + 40; ++x) {
                    darkest = qMin(darkest, qGray(image.pixel(x, y)));
                    brightest = qMax(brightest, qGray(image.pixel(x, y)));
                }
            // In the 360 x 200 dialog this point is in the middle across and 150 down, well below
            // the title bar, so it shows the body alone.
            return std::make_tuple(qGray(image.pixel(180, 150)), darkest, brightest);
        };
        const auto [light_body, light_darkest, light_brightest] = render(QStringLiteral("light"));
        const auto [dark_body, dark_darkest, dark_brightest] = render(QStringLiteral("dark"));
        QVERIFY2(light_body > 150, "the light dialog should look light");
        QVERIFY2(dark_body < 110, "the dark dialog should look dark");
        // The title is compared with its own body, not with a fixed grey: on a body of grey 200,
        // some title pixel must be darker than 140.
        QVERIFY2(light_darkest < light_body - 60, "dark title text on the light dialog");
        QVERIFY2(dark_brightest > dark_body + 60, "light title text on the dark dialog");
        // The render gives both extremes for either theme, but a light dialog is judged by its
        // darkest title pixel and a dark one by its brightest.
        Q_UNUSED(light_brightest);
        Q_UNUSED(dark_darkest);
    }

    // Over a bright picture the theme's tint lies above the blurred backdrop,
    // as frosted glass: the dark dialog stays dark over yellow, the light one
    // light over blue, so the text on them stays readable.
    void tint_lies_over_the_backdrop_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QColor>("video");
        QTest::newRow("dark over yellow") << QStringLiteral("dark") << QColor(Qt::yellow);
        QTest::newRow("dark over blue") << QStringLiteral("dark") << QColor(Qt::blue);
        QTest::newRow("light over yellow") << QStringLiteral("light") << QColor(Qt::yellow);
        QTest::newRow("light over blue") << QStringLiteral("light") << QColor(Qt::blue);
    }
    void tint_lies_over_the_backdrop()
    {
        QFETCH(QString, theme);
        QFETCH(QColor, video);

        // Declared before the dialog below, so it outlives it; the dialog has this widget as its
        // Qt parent.
        RenderProbe parent;
        parent.colour = video;
        parent.setWindowFlag(Qt::FramelessWindowHint);
        parent.setGeometry(300, 200, 640, 420);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));

        GlassDialog g(theme, 16, &parent);
        g.layout->addWidget(new QLabel(QStringLiteral("Some text to read")));
        // The dialog must lie wholly inside the parent for the parent to be rendered as its
        // backdrop: 50 + 360 is 410 of 640 across, and 40 + 240 is 280 of 420 down.
        g.show_at(QRect(parent.mapToGlobal(QPoint(50, 40)), QSize(360, 240)));
        g.frame->refresh_background();
        // The backdrop must hold the plain video colour with no tint in it. Checked first, this
        // tells a wrong backdrop from a wrong tint when the grey below is off.
        QCOMPARE(centre_colour(g.frame->backdrop()), video);

        QImage image(g.dialog->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        g.dialog->render(&image);
        // The middle of the body, where the dialogs put their text.
        const QRect body = g.frame->geometry().adjusted(60, 80, -60, -60);
        // The area is 240 x 100 pixels, clear of the title bar and the rounded corners. Reading
        // each second pixel both ways gives 120 x 50, or 6000 samples; the average lets the
        // label's few text pixels hardly count.
        qint64 sum = 0, count = 0;
        for (int y = body.top(); y <= body.bottom(); y += 2)
            for (int x = body.left(); x <= body.right(); x += 2) {
                sum += qGray(image.pixel(x, y));
                ++count;
            }
        const int body_grey = int(sum / count);
        // qGray weighs red, green and blue as 11, 16 and 5 parts of 32, so yellow has grey 215 and
        // blue 39. Dark over yellow and light over blue are therefore the hard rows, where the
        // tint has to pull the picture furthest.
        const QString why = QStringLiteral("body grey %1 over grey %2").arg(body_grey).arg(qGray(video.rgb()));
        if (get_theme_colors(theme).is_light())
            QVERIFY2(body_grey > 170, qPrintable(why));
        else
            QVERIFY2(body_grey < 105, qPrintable(why));
    }

    // A combo box shows an arrow that says it opens, and a ticked check box
    // shows a tick, in both sheets (not just a coloured square).
    void combo_arrow_and_tick_show_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void combo_arrow_and_tick_show()
    {
        QFETCH(QString, theme);
        GlassDialog g(theme);
        // Made without a parent; adding it to the layout below hands it to the dialog's tree,
        // which deletes it.
        auto *combo = new QComboBox;
        combo->addItems({QStringLiteral("Dark"), QStringLiteral("Light")});
        auto *ticked = new QCheckBox(QStringLiteral("Ticked"));
        ticked->setChecked(true);
        g.layout->addWidget(combo);
        g.layout->addWidget(ticked);
        g.dialog->resize(360, 240);
        g.dialog->layout()->activate();
        QImage image(g.dialog->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        g.dialog->render(&image);

        // The arrow: the drop-down end of the combo is not one flat colour.
        const QRect box(combo->mapTo(g.dialog.get(), QPoint(0, 0)), combo->size());
        // Reads a patch 15 pixels wide and 9 high near the right end of the box, around its middle
        // line. A flat fill gives a difference of 0, and a slight gradient stays small, so more
        // than 60 means a real arrow is drawn.
        int darkest = 255, brightest = 0;
        for (int y = box.center().y() - 4; y <= box.center().y() + 4; ++y)
            for (int x = box.right() - 20; x <= box.right() - 6; ++x) {
                darkest = qMin(darkest, qGray(image.pixel(x, y)));
                brightest = qMax(brightest, qGray(image.pixel(x, y)));
            }
        QVERIFY2(brightest - darkest > 60, qPrintable(QStringLiteral("%1..%2").arg(darkest).arg(brightest)));

        // The tick: white strokes inside the blue square.
        const QPoint origin = ticked->mapTo(g.dialog.get(), QPoint(0, 0));
        // Only the first 20 columns of the row are counted, where the box stands, so the words
        // beside it play no part.
        int white = 0, blue = 0;
        for (int y = origin.y(); y < origin.y() + ticked->height(); ++y)
            for (int x = origin.x(); x < origin.x() + 20; ++x) {
                const QRgb px = image.pixel(x, y);
                // Each test adds 0 or 1. A pixel cannot count as both: white needs red above 225,
                // blue needs it below 170.
                white += qRed(px) > 225 && qGreen(px) > 225 && qBlue(px) > 225;
                blue += qBlue(px) > 200 && qRed(px) < 170;
            }
        // The dark sheet leaves the square itself to the program's own sheet.
        if (theme == QLatin1String("light"))
            QVERIFY2(blue > 40, qPrintable(QString::number(blue)));
        // Asks for several pixels, not one, so a single bright spot on the square's edge does not
        // pass for a tick.
        QVERIFY2(white > 8, qPrintable(QString::number(white)));
    }

    void root_layout_data()
    {
        // The left, right and bottom margins are the inner margin itself. The top one is 6 less
        // but at least 8: 16 gives 10 and 20 gives 14, 14 gives exactly 8, and 4, which would give
        // -2, is raised to 8.
        QTest::addColumn<int>("inner");
        QTest::addColumn<QMargins>("margins");
        QTest::newRow("default") << 16 << QMargins(16, 10, 16, 16);
        QTest::newRow("about") << 20 << QMargins(20, 14, 20, 20);
        QTest::newRow("14 keeps top 8") << 14 << QMargins(14, 8, 14, 14);
        QTest::newRow("small") << 4 << QMargins(4, 8, 4, 4);
    }
    void root_layout()
    {
        QFETCH(int, inner);
        QFETCH(QMargins, margins);
        GlassDialog g(QStringLiteral("dark"), inner);
        // All three parts must have been found before any of them is used below.
        QVERIFY(g.frame && g.title_bar && g.filter);
        QCOMPARE(g.frame->objectName(), QStringLiteral("glassDialogFrame"));
        QCOMPARE(g.frame->blur_radius(), 26.0);
        QCOMPARE(g.layout->contentsMargins(), margins);
        QCOMPARE(g.layout->spacing(), 12);
        // The title bar must be the first item, above whatever a dialog adds later. The cast is
        // there because QCOMPARE wants the same type on both sides.
        QCOMPARE(g.layout->itemAt(0)->widget(), static_cast<QWidget *>(g.title_bar));
        QCOMPARE(g.dialog->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        // Without tracking, Qt sends a widget no moves while no button is down, and the resize
        // cursor would not show on hovering. Every layer that can lie under the pointer needs it,
        // not only the dialog.
        QVERIFY(g.dialog->hasMouseTracking());
        QVERIFY(g.frame->hasMouseTracking());
        QVERIFY(g.layout->parentWidget()->hasMouseTracking());
        QVERIFY(g.title_bar->hasMouseTracking());

        g.show_at(QRect(120, 120, 400, 260));
        // The frame fills the dialog to its edges, so the picture, the mask and the resize bands
        // share one outline.
        QCOMPARE(g.frame->geometry(), g.dialog->rect());
    }

    void glass_effect_replaces_the_previous_one()
    {
        QWidget w;
        // A QPointer turns null when its object is deleted, so the old effect can be checked below
        // without touching freed memory.
        QPointer<QGraphicsDropShadowEffect> first = apply_glass_effect(&w);
        QCOMPARE(first->blurRadius(), 46.0);
        QCOMPARE(first->color(), QColor(0, 0, 0, 80));
        // The arguments are the blur radius, the downward offset and the shadow's alpha, as the
        // checks below read them back.
        auto *second = apply_glass_effect(&w, 10, 3, 12);
        QCOMPARE(w.graphicsEffect(), second);
        // A widget holds one graphics effect, and Qt deletes the old one when another is set. A
        // caller must therefore not keep the pointer from an earlier call.
        QVERIFY(first.isNull());
        QCOMPARE(second->offset(), QPointF(0, 3));
        QCOMPARE(second->color(), QColor(0, 0, 0, 12));
    }

    // ---- frame ----------------------------------------------------------

    void frame_masks_rounded_corners()
    {
        GlassDialog g;
        g.show_at(QRect(100, 100, 400, 300));
        // A widget without a mask reports an empty region, so this waits until the frame has set
        // one; the corner checks below would mean nothing before that.
        QTRY_VERIFY(!g.dialog->mask().isEmpty());
        const QRegion mask = g.dialog->mask();
        QVERIFY(!mask.contains(QPoint(0, 0)));
        // The last pixel of a 400 x 300 dialog, not one past it, so the point is outside the mask
        // only because the corner is cut.
        QVERIFY(!mask.contains(QPoint(399, 299)));
        QVERIFY(mask.contains(QPoint(200, 150)));
        // Bounds the cut from the other side: along the top row it must end by pixel 19. Either
        // point will do, as rounding may shift the curve by one.
        QVERIFY(mask.contains(QPoint(18, 0)) || mask.contains(QPoint(19, 0)));
        // The frame is cut as well as the dialog's window, so its own painting does not fill the
        // corners.
        QVERIFY(!g.frame->mask().contains(QPoint(0, 0)));
    }

    void backdrop_crop_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QRect>("crop");
        // Offset and size are each multiplied by the ratio and rounded, with halves going to the
        // even number: 16.5 becomes 16, 10.5 becomes 10, and 451.5 becomes 452.
        QTest::newRow("ratio 1.5") << QPoint(11, 7) << QSize(301, 200) << 1.5 << QRect(16, 10, 452, 300);
        QTest::newRow("ratio 1") << QPoint(11, 7) << QSize(301, 200) << 1.0 << QRect(11, 7, 301, 200);
        QTest::newRow("ratio 0 counts as 1") << QPoint(11, 7) << QSize(301, 200) << 0.0 << QRect(11, 7, 301, 200);
        QTest::newRow("ratio 2") << QPoint(11, 7) << QSize(301, 200) << 2.0 << QRect(22, 14, 602, 400);
        // A negative offset is raised to 0, but the size is not made smaller for it: still 452 x
        // 300, as in the first row.
        QTest::newRow("above and left, size kept") << QPoint(-4, -3) << QSize(301, 200) << 1.5 << QRect(0, 0, 452, 300);
        // Shows halves going both ways: 7.5 goes up to 8, 4.5 down to 4, and 1.5 up to 2. Plain
        // rounding would give 5 where 4 is expected.
        QTest::newRow("half to even up") << QPoint(5, 3) << QSize(3, 1) << 1.5 << QRect(8, 4, 4, 2);
    }
    void backdrop_crop()
    {
        QFETCH(QPoint, offset);
        QFETCH(QSize, size);
        QFETCH(qreal, dpr);
        QFETCH(QRect, crop);
        QCOMPARE(glass_backdrop_crop(offset, size, dpr), crop);
    }

    // Where the backdrop comes from: the rendered parent, unless the parent
    // is the player with nothing loaded or does not hold the whole dialog.
    void backdrop_source_data()
    {
        // A QVariant with no value leaves the property unset, as on a plain parent. One that holds
        // an empty text is still valid, so that row does set the property, and a window with
        // nothing loaded is told apart from one that has no such property.
        QTest::addColumn<QVariant>("media_path");
        QTest::addColumn<QPoint>("dialog_offset");
        QTest::addColumn<bool>("hide_parent");
        QTest::addColumn<bool>("rendered");
        QTest::newRow("plain parent") << QVariant() << QPoint(50, 40) << false << true;
        QTest::newRow("player with a file") << QVariant(QStringLiteral("/v/a.mkv")) << QPoint(50, 40) << false << true;
        QTest::newRow("player with nothing loaded") << QVariant(QString()) << QPoint(50, 40) << false << false;
        // 400 + 360 is 760, past the parent's width of 640, so the parent could fill only part of
        // the backdrop.
        QTest::newRow("sticking out") << QVariant() << QPoint(400, 40) << false << false;
        QTest::newRow("hidden parent still rendered") << QVariant() << QPoint(50, 40) << true << true;
    }
    void backdrop_source()
    {
        QFETCH(QVariant, media_path);
        QFETCH(QPoint, dialog_offset);
        QFETCH(bool, hide_parent);
        QFETCH(bool, rendered);

        RenderProbe parent;
        parent.setWindowFlag(Qt::FramelessWindowHint);
        if (media_path.isValid())
            parent.setProperty("media_path", media_path);
        parent.setGeometry(300, 200, 640, 420);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // The first colour must have reached the screen before the switch below; otherwise the
        // screen itself could turn green, and a capture would pass for a rendering.
        QCoreApplication::processEvents();
        parent.colour = QColor(0, 200, 0);

        GlassDialog g(QStringLiteral("light"), 16, &parent);
        const QPoint origin = parent.mapToGlobal(QPoint(0, 0));
        g.show_at(QRect(origin + dialog_offset, QSize(360, 240)));
        if (hide_parent)
            parent.hide();
        // Called by hand after the parent may have been hidden, so the backdrop checked is the one
        // taken in that state and not one left from showing.
        g.frame->refresh_background();

        const QPixmap backdrop = g.frame->backdrop();
        QVERIFY(!backdrop.isNull());
        const bool green = centre_colour(backdrop) == QColor(0, 200, 0);
        QCOMPARE(green, rendered);
        if (rendered) {
            // The pixmap holds real pixels, more of them on a scaled screen. Its size divided by
            // the ratio must be the frame's, or the picture would be drawn stretched or shifted.
            QCOMPARE(backdrop.deviceIndependentSize().toSize(), g.frame->size());
        } else if (!glass_can_capture_screen()) {
            // No screen to capture here: the theme's colours, never black.
            const QColor centre = centre_colour(backdrop);
            // The middle colour of the theme is what the centre of the fill should show. The slack
            // of 8 in a channel allows for the steps and rounding of a gradient.
            const QColor mid = get_theme_colors(QStringLiteral("light")).color(QStringLiteral("bg_mid"));
            QVERIFY2(qAbs(centre.red() - mid.red()) < 8 && qAbs(centre.blue() - mid.blue()) < 8,
                     qPrintable(centre.name()));
        }
    }

    // With no parent the screen is captured; where the platform gives nothing
    // (offscreen, Wayland: null or black) the theme's own colours stand in.
    void backdrop_without_capture_is_the_theme_fill()
    {
        for (const QString theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            GlassDialog g(theme);
            g.dialog->setGeometry(1200, 700, 320, 220);
            // The dialog is not shown, so the layout is run by hand; a frame still without a size
            // would take no backdrop at all.
            g.dialog->layout()->activate();
            g.frame->refresh_background();
            const QPixmap backdrop = g.frame->backdrop();
            QVERIFY(!backdrop.isNull());
            const QColor centre = centre_colour(backdrop);
            const QColor mid = get_theme_colors(theme).color(QStringLiteral("bg_mid"));
            QVERIFY2(qAbs(centre.red() - mid.red()) < 8 && qAbs(centre.green() - mid.green()) < 8
                         && qAbs(centre.blue() - mid.blue()) < 8,
                     qPrintable(centre.name()));
        }
    }

    void zero_sized_frame_takes_no_backdrop()
    {
        GlassDialogFrame frame;
        // One side of zero is enough to make the area empty, even with a height of 120. The frame
        // must then leave both the backdrop and the mask unset rather than make an empty picture.
        frame.resize(0, 120);
        frame.refresh_background();
        QVERIFY(frame.backdrop().isNull());
        QVERIFY(frame.mask().isEmpty());
    }

    // ---- title bar ------------------------------------------------------

    void title_bar_follows_title_as_plain_text()
    {
        GlassDialog g;
        QLabel *label = g.title_bar->title_label();
        QCOMPARE(label->objectName(), QStringLiteral("glassTitleLabel"));
        QCOMPARE(label->text(), QStringLiteral("Glass"));
        // Titles can hold file names, and those may look like markup. A QLabel left to guess would
        // show a bold x; as plain text the tags stay visible. The change also has to reach the
        // label without a call to the title bar.
        g.dialog->setWindowTitle(QStringLiteral("<b>x</b>.mkv"));
        QCOMPARE(label->text(), QStringLiteral("<b>x</b>.mkv"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QToolButton *close = g.title_bar->close_button();
        QCOMPARE(close->objectName(), QStringLiteral("glassCloseButton"));
        QCOMPARE(close->iconSize(), QSize(18, 18));
        QVERIFY(close->text().isEmpty());
        // The label takes the free width; the button sits at the right edge.
        g.show_at(QRect(100, 100, 420, 200));
        QVERIFY(close->geometry().right() > label->geometry().right());
        QVERIFY(label->width() > g.title_bar->width() / 2);
    }

    void close_button_rejects()
    {
        GlassDialog g;
        g.show_at(QRect(100, 100, 400, 220));
        // The spy must be connected before the click, as it counts only what is emitted after it
        // is made.
        QSignalSpy rejected(g.dialog.get(), &QDialog::rejected);
        QTest::mouseClick(g.title_bar->close_button(), Qt::LeftButton);
        QCOMPARE(rejected.count(), 1);
        // Closing by the button counts as no answer: the dialog goes through reject, so callers
        // see the same result as for Escape.
        QCOMPARE(g.dialog->result(), int(QDialog::Rejected));
        QVERIFY(!g.dialog->isVisible());
    }

    // The bar's own drag, without the dialog's filter in front of it.
    void title_bar_drags_by_itself()
    {
        QDialog dialog;
        dialog.setWindowFlag(Qt::FramelessWindowHint);
        // Put straight into a plain dialog instead of through build_glass_dialog_root, so no
        // move-and-resize filter takes the press before the bar sees it.
        auto *bar = new GlassTitleBar(&dialog, get_theme_colors(QStringLiteral("dark")));
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(bar);
        dialog.setGeometry(200, 200, 400, 200);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint start = dialog.pos();
        // Worked out once, before anything moves. All later positions are given from this point on
        // the screen, so the expected places do not depend on where the bar has gone since.
        const QPoint grab = bar->mapToGlobal(QPoint(40, 10));

        // A right press starts nothing.
        send_mouse(bar, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
        // A move has no button of its own, hence NoButton; the buttons held down are in the last
        // argument, and that is what the bar has to look at.
        send_mouse(bar, QEvent::MouseMove, grab + QPoint(30, -12), Qt::NoButton, Qt::RightButton);
        send_mouse(bar, QEvent::MouseButtonRelease, grab + QPoint(30, -12), Qt::RightButton, Qt::NoButton);
        QCOMPARE(dialog.pos(), start);

        send_mouse(bar, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        send_mouse(bar, QEvent::MouseMove, grab + QPoint(30, -12), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), start + QPoint(30, -12));
        // Only the right button held: no move.
        send_mouse(bar, QEvent::MouseMove, grab + QPoint(60, 0), Qt::NoButton, Qt::RightButton);
        QCOMPARE(dialog.pos(), start + QPoint(30, -12));
        // Letting the right button go keeps the left drag alive.
        send_mouse(bar, QEvent::MouseButtonRelease, grab, Qt::RightButton, Qt::LeftButton);
        send_mouse(bar, QEvent::MouseMove, grab + QPoint(10, 10), Qt::NoButton, Qt::LeftButton);
        // The place is counted from the press, not from the last move: the dialog goes from +30,
        // -12 to +10, +10 and does not add the two up.
        QCOMPARE(dialog.pos(), start + QPoint(10, 10));
        send_mouse(bar, QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
        // Says the left button is down although it was released before. The dialog must still
        // stay, so the release itself has to end the drag.
        send_mouse(bar, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), start + QPoint(10, 10));
    }

    // ---- move-and-resize filter -----------------------------------------

    void edge_detection_data()
    {
        QTest::addColumn<QPoint>("from_top_left");  // pointer offset from frame top-left
        QTest::addColumn<int>("edges");
        QTest::addColumn<int>("cursor");
        // The dialog is 400 x 300: right() is left + 399, bottom() top + 299.
        const int none = 0;
        QTest::newRow("middle") << QPoint(200, 150) << none << int(Qt::ArrowCursor);
        // The right line is at 399, so a pointer at 395 is 4 pixels inside the band.
        QTest::newRow("4 px inside right") << QPoint(395, 150) << int(Qt::RightEdge) << int(Qt::SizeHorCursor);
        // The band reaches 6 pixels to either side of the border line, with 6 itself included.
        // This row and the next three test both sides of the limit: 6 and -6 hit the left edge, 7
        // and -7 do not.
        QTest::newRow("6 px inside left") << QPoint(6, 150) << int(Qt::LeftEdge) << int(Qt::SizeHorCursor);
        QTest::newRow("7 px inside left") << QPoint(7, 150) << none << int(Qt::ArrowCursor);
        QTest::newRow("6 px outside left") << QPoint(-6, 150) << int(Qt::LeftEdge) << int(Qt::SizeHorCursor);
        QTest::newRow("7 px outside left") << QPoint(-7, 150) << none << int(Qt::ArrowCursor);
        QTest::newRow("top") << QPoint(200, 3) << int(Qt::TopEdge) << int(Qt::SizeVerCursor);
        QTest::newRow("bottom line") << QPoint(200, 299) << int(Qt::BottomEdge) << int(Qt::SizeVerCursor);
        // The bottom line is at 299, so 292 is 7 pixels away and just out of the band.
        QTest::newRow("7 px above bottom line") << QPoint(200, 292) << none << int(Qt::ArrowCursor);
        // Near two borders at once both edges are reported, and the cursor follows the diagonal:
        // top left and bottom right share one shape, the other two corners the other.
        QTest::newRow("top left") << QPoint(5, 6) << int(Qt::TopEdge | Qt::LeftEdge) << int(Qt::SizeFDiagCursor);
        QTest::newRow("top right") << QPoint(399, 0) << int(Qt::TopEdge | Qt::RightEdge) << int(Qt::SizeBDiagCursor);
        QTest::newRow("bottom left") << QPoint(0, 299) << int(Qt::BottomEdge | Qt::LeftEdge) << int(Qt::SizeBDiagCursor);
        // Both 405 and 305 are 6 pixels past the last line, so a corner can also be caught from
        // outside the dialog.
        QTest::newRow("bottom right") << QPoint(405, 305) << int(Qt::BottomEdge | Qt::RightEdge) << int(Qt::SizeFDiagCursor);
    }
    void edge_detection()
    {
        QFETCH(QPoint, from_top_left);
        QFETCH(int, edges);
        QFETCH(int, cursor);
        GlassDialog g;
        g.show_at(QRect(300, 200, 400, 300));
        // The edges are measured on the screen from the frame's corner as it really is, so the
        // rows hold even if the window was placed elsewhere than asked.
        const QPoint p = g.dialog->frameGeometry().topLeft() + from_top_left;
        const Qt::Edges found = g.filter->detect_edge(p);
        QCOMPARE(int(found), edges);
        QCOMPARE(int(DialogMoveResizeFilter::cursor_for_edge(found)), cursor);

        // Hovering the dialog itself shows that cursor.
        send_mouse(g.dialog.get(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
        QCOMPARE(int(g.dialog->cursor().shape()), cursor);
    }

    void no_edges_when_maximised()
    {
        GlassDialog g;
        g.show_at(QRect(300, 200, 400, 300));
        g.dialog->setWindowState(Qt::WindowMaximized);
        // The window system may take a while to maximise, so the state is waited for. The point
        // below would be the top left corner in a normal window, so 0 can come only from the
        // state.
        QTRY_VERIFY(g.dialog->isMaximized());
        const QPoint p = g.dialog->frameGeometry().topLeft() + QPoint(2, 2);
        QCOMPARE(int(g.filter->detect_edge(p)), 0);
    }

    // Press on the band, move, release: the size follows within its limits
    // and the edge opposite the dragged one stays where it was.
    void resize_limits_data()
    {
        QTest::addColumn<QPoint>("press");   // offset from the frame's top-left
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("min_width");  // the dialog's own minimum, 0 for none
        QTest::addColumn<QRect>("expected");  // relative to the geometry at the press
        QTest::newRow("right +50") << QPoint(396, 150) << QPoint(50, 0) << 0 << QRect(0, 0, 450, 300);
        // 400 - 300 would leave 100, so the width stops at the lower limit of 300; the left edge
        // does not move.
        QTest::newRow("right -300 stops at 300") << QPoint(396, 150) << QPoint(-300, 0) << 0 << QRect(0, 0, 300, 300);
        QTest::newRow("left +30") << QPoint(2, 150) << QPoint(30, 0) << 0 << QRect(30, 0, 370, 300);
        // 400 - 250 would leave 150, which is raised to 300. The left edge then stops at 400 - 300
        // = 100, not at 250; following the pointer further would push the right edge along.
        QTest::newRow("left past minimum keeps right edge") << QPoint(2, 150) << QPoint(250, 0) << 0 << QRect(100, 0, 300, 300);
        // The larger of the two minimums counts: with the dialog's own 360 the left edge stops at
        // 400 - 360 = 40.
        QTest::newRow("left past own larger minimum") << QPoint(2, 150) << QPoint(250, 0) << 360 << QRect(40, 0, 360, 300);
        // The lower limit for the height is 200: 300 - 250 would leave 50, so the top stops at 100
        // and the bottom stays at 300.
        QTest::newRow("top past minimum keeps bottom edge") << QPoint(200, 1) << QPoint(0, 250) << 0 << QRect(0, 100, 400, 200);
        QTest::newRow("bottom +40") << QPoint(200, 297) << QPoint(0, 40) << 0 << QRect(0, 0, 400, 340);
        // Both edges work independently: moving the corner by -20 and -10 makes the dialog that
        // much wider and higher while its bottom right corner stays.
        QTest::newRow("top left grows both") << QPoint(3, 3) << QPoint(-20, -10) << 0 << QRect(-20, -10, 420, 310);
        QTest::newRow("bottom right shrinks to limits") << QPoint(398, 298) << QPoint(-500, -500) << 0 << QRect(0, 0, 300, 200);
    }
    void resize_limits()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, delta);
        QFETCH(int, min_width);
        QFETCH(QRect, expected);
        GlassDialog g;
        if (min_width)
            g.dialog->setMinimumWidth(min_width);
        g.show_at(QRect(300, 200, 400, 300));
        QDialog *d = g.dialog.get();
        const QRect start = d->frameGeometry();
        // The rows are written for exactly this size. It also shows that the frameless window has
        // no outer border that would make the frame differ from the geometry.
        QCOMPARE(start.size(), QSize(400, 300));
        const QPoint p = start.topLeft() + press;

        // True means the filter took the press itself, so the dialog's own handling does not see
        // it.
        QVERIFY(send_mouse(d, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton));
        QVERIFY(g.filter->is_resizing());
        QCOMPARE(d->cursor().shape(), DialogMoveResizeFilter::cursor_for_edge(g.filter->detect_edge(p)));
        // Steps are worked out from the press, not from the step before.
        send_mouse(d, QEvent::MouseMove, p + delta / 2, Qt::NoButton, Qt::LeftButton);
        // The half step before this one would show any adding up: for "right +50" the width would
        // become 400 + 25 + 50 = 475 instead of 450.
        send_mouse(d, QEvent::MouseMove, p + delta, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(d->frameGeometry(), expected.translated(start.topLeft()));
        QVERIFY(send_mouse(d, QEvent::MouseButtonRelease, p + delta, Qt::LeftButton, Qt::NoButton));
        QVERIFY(!g.filter->is_resizing());
        // Letting go also puts the arrow back at once, without waiting for the next hover to work
        // out the cursor.
        QCOMPARE(d->cursor().shape(), Qt::ArrowCursor);
    }

    // A release that never reaches the dialog must not leave it glued to the
    // pointer: the first move without the button ends the resize.
    void resize_ends_when_the_button_is_up()
    {
        GlassDialog g;
        g.show_at(QRect(300, 200, 400, 300));
        QDialog *d = g.dialog.get();
        // One pixel inside the right line at 399, so the press below starts a resize of the right
        // edge alone.
        const QPoint p = d->frameGeometry().topLeft() + QPoint(398, 150);
        send_mouse(d, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        send_mouse(d, QEvent::MouseMove, p + QPoint(20, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(d->width(), 420);
        // The pointer is 80 pixels on, but the width must stay at 420 and not become 480: a move
        // without the button ends the resize before any new size is worked out.
        send_mouse(d, QEvent::MouseMove, p + QPoint(80, 0), Qt::NoButton, Qt::NoButton);
        QVERIFY(!g.filter->is_resizing());
        QCOMPARE(d->width(), 420);
        send_mouse(d, QEvent::MouseMove, p + QPoint(120, 0), Qt::NoButton, Qt::NoButton);
        QCOMPARE(d->width(), 420);

        // Same when another button's release arrives with the left one up.
        send_mouse(d, QEvent::MouseButtonPress, p + QPoint(20, 0), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(g.filter->is_resizing());
        // The button that was released is not the one that counts. The event says no button is
        // down any more, and that ends the resize.
        send_mouse(d, QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::NoButton);
        QVERIFY(!g.filter->is_resizing());
        // A right release while the left is still held keeps the resize.
        send_mouse(d, QEvent::MouseButtonPress, p + QPoint(20, 0), Qt::LeftButton, Qt::LeftButton);
        // Here the event still names the left button as held, which is the only difference from
        // the case above.
        send_mouse(d, QEvent::MouseButtonRelease, p, Qt::RightButton, Qt::LeftButton);
        QVERIFY(g.filter->is_resizing());
        send_mouse(d, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!g.filter->is_resizing());
    }

    // A drag from a plain part of the dialog moves it; the widget under the
    // pointer never sees the press or the release. A label added after the
    // root was built is watched like the rest.
    void drag_from_plain_parts_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("added plain label") << QStringLiteral("label");
        QTest::newRow("title text") << QStringLiteral("title");
        QTest::newRow("empty frame") << QStringLiteral("frame");
    }
    void drag_from_plain_parts()
    {
        QFETCH(QString, where);
        GlassDialog g;
        auto *label = new SpyLabel(QStringLiteral("plain"));
        g.layout->addWidget(label);
        // Takes up the height left over, so the lower part of the frame stays empty and can be
        // grabbed in the "empty frame" row.
        g.layout->addStretch(1);
        g.show_at(QRect(300, 200, 400, 300));
        QDialog *d = g.dialog.get();
        QWidget *target = where == QLatin1String("label") ? static_cast<QWidget *>(label)
                          : where == QLatin1String("title") ? static_cast<QWidget *>(g.title_bar->title_label())
                                                            : static_cast<QWidget *>(g.frame);
        // For the frame, a point 5 pixels in from its corner would lie in the 6 pixel resize band,
        // so a point low in the empty middle is used instead.
        const QPoint grab = where == QLatin1String("frame") ? d->frameGeometry().topLeft() + QPoint(200, 250)
                                                            : target->mapToGlobal(QPoint(5, 5));
        // Edges come before dragging: a grab point in the band would start a resize, and the test
        // would then check the wrong thing.
        QCOMPARE(g.filter->detect_edge(grab), Qt::Edges());
        const QPoint start = d->pos();

        QVERIFY(send_mouse(target, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton));
        QVERIFY(g.filter->is_dragging());
        send_mouse(target, QEvent::MouseMove, grab + QPoint(40, -25), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(d->pos(), start + QPoint(40, -25));
        QVERIFY(send_mouse(target, QEvent::MouseButtonRelease, grab + QPoint(40, -25), Qt::LeftButton, Qt::NoButton));
        QVERIFY(!g.filter->is_dragging());
        // Both counts are zero in each row; in the "label" row this shows that the filter kept the
        // press and the release from the widget under the pointer.
        QCOMPARE(label->presses, 0);
        QCOMPARE(label->releases, 0);
    }

    // A press that a plain label inside a tab page or a scroll area ignores
    // reaches the frame next; the dialog still must not move.
    void presses_passed_up_from_containers_do_not_drag_data()
    {
        QTest::addColumn<bool>("in_tabs");
        QTest::newRow("tab page") << true;
        QTest::newRow("scroll area") << false;
    }
    void presses_passed_up_from_containers_do_not_drag()
    {
        QFETCH(bool, in_tabs);
        GlassDialog g;
        auto *label = new QLabel(QStringLiteral("plain text on a page"));
        if (in_tabs) {
            auto *tabs = new QTabWidget();
            auto *page = new QWidget();
            auto *page_layout = new QVBoxLayout(page);
            page_layout->addWidget(label);
            tabs->addTab(page, QStringLiteral("Page"));
            g.layout->addWidget(tabs);
        } else {
            auto *area = new QScrollArea();
            area->setWidget(label);
            // Lets the label fill the area, so its centre is a point that is really visible in the
            // dialog.
            area->setWidgetResizable(true);
            g.layout->addWidget(area);
        }
        g.show_at(QRect(300, 200, 400, 300));
        QDialog *d = g.dialog.get();
        const QPoint grab = label->mapToGlobal(label->rect().center());
        QCOMPARE(g.filter->detect_edge(grab), Qt::Edges());
        const QPoint start = d->pos();
        // Sent to the frame at the label's place, as Qt does after the widgets in between ignored
        // the press. The receiver alone would allow a drag; the filter has to find out what lies
        // under the pointer.
        send_mouse(g.frame, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!g.filter->is_dragging());
        send_mouse(g.frame, QEvent::MouseMove, grab + QPoint(40, 30), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(d->pos(), start);
        send_mouse(g.frame, QEvent::MouseButtonRelease, grab + QPoint(40, 30), Qt::LeftButton, Qt::NoButton);
    }

    // Controls keep their own clicks; the dialog does not move.
    void controls_keep_their_presses_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"push button", "check box", "line edit", "combo box", "close button",
                                 "selectable label", "no-drag widget", "inside a list", "other window"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void controls_keep_their_presses()
    {
        QFETCH(QString, kind);
        GlassDialog g;
        QWidget *target = nullptr;
        // This window is never put in a layout, so nothing else deletes it. Declared after the
        // dialog, it goes first, while the filter attached to it still exists.
        std::unique_ptr<QWidget> other_window;
        if (kind == QLatin1String("push button")) {
            target = new QPushButton(QStringLiteral("Press"));
        } else if (kind == QLatin1String("check box")) {
            target = new QCheckBox(QStringLiteral("Box"));
        } else if (kind == QLatin1String("inside a list")) {
            auto *list = new QListWidget();
            list->addItems({QStringLiteral("a"), QStringLiteral("b")});
            g.layout->addWidget(list);
            // The rows of a list are drawn on its viewport, and that is the widget that gets the
            // mouse. It already has a parent, so the step that adds the target to the layout
            // passes it over.
            target = list->viewport();
        } else if (kind == QLatin1String("line edit")) {
            target = new QLineEdit();
        } else if (kind == QLatin1String("combo box")) {
            auto *combo = new QComboBox();
            combo->addItem(QStringLiteral("one"));
            target = combo;
        } else if (kind == QLatin1String("close button")) {
            target = g.title_bar->close_button();
        } else if (kind == QLatin1String("selectable label")) {
            auto *label = new QLabel(QStringLiteral("select me"));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            target = label;
        } else if (kind == QLatin1String("no-drag widget")) {
            target = new AcceptingWidget();
            // A widget can opt out of dragging with this property. Without it the filter would
            // have nothing to know this kind by, since its class is a plain QWidget.
            target->setProperty("noWindowDrag", true);
        } else {
            // A pop-up list is its own window even when it carries the filter.
            other_window = std::make_unique<QLabel>(QStringLiteral("pop-up"));
            other_window->setGeometry(20, 20, 100, 40);
            other_window->show();
            g.filter->attach(other_window.get());
            target = other_window.get();
        }
        // Adds only the controls made just now. The list's viewport and the close button already
        // have parents, and the separate window must stay one, as adding it to the layout would
        // make it a child.
        if (!target->parent() && !other_window)
            g.layout->addWidget(target);
        g.show_at(QRect(300, 200, 400, 300));
        QDialog *d = g.dialog.get();
        const QPoint start = d->pos();
        // On the box itself: the blank rest of a wide check-box row is no control.
        const QPoint local = kind == QLatin1String("check box") ? QPoint(8, target->height() / 2)
                                                                : QPoint(target->width() / 2, target->height() / 2);
        const QPoint grab = target->mapToGlobal(local);
        if (kind != QLatin1String("other window"))
            QCOMPARE(g.filter->detect_edge(grab), Qt::Edges());

        // Asked directly first, so a failure tells whether the rule is wrong or only the handling
        // of the events.
        QVERIFY(!g.filter->can_drag_from(target));
        send_mouse(target, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!g.filter->is_dragging());
        QVERIFY(!g.filter->is_resizing());
        send_mouse(target, QEvent::MouseMove, grab + QPoint(40, 30), Qt::NoButton, Qt::LeftButton);
        send_mouse(target, QEvent::MouseButtonRelease, grab + QPoint(40, 30), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(d->pos(), start);
        // Matters for the close button: a Qt button clicks only when it is released over itself,
        // so a press there that ends elsewhere must not close the dialog.
        QVERIFY(d->isVisible());
        // A dynamic_cast, because the class has no Q_OBJECT and qobject_cast needs one. Exactly
        // one press shows that the filter let the event through and did not send it twice.
        if (auto *accepting = dynamic_cast<AcceptingWidget *>(target))
            QCOMPARE(accepting->presses, 1);
    }

    void plain_label_is_a_handle_until_made_selectable()
    {
        GlassDialog g;
        auto *label = new QLabel(QStringLiteral("text"));
        g.layout->addWidget(label);
        // The answer is worked out anew at each call, from the label's state at that moment, so a
        // label changed after it was added is judged correctly.
        QVERIFY(g.filter->can_drag_from(label));
        QVERIFY(g.filter->can_drag_from(g.dialog.get()));
        QVERIFY(g.filter->can_drag_from(g.title_bar));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QVERIFY(!g.filter->can_drag_from(label));
        // Made plain again first, so that being disabled is the only reason left for the next
        // answer.
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setEnabled(false);
        QVERIFY(!g.filter->can_drag_from(label));
    }

    void attach_marks_every_object_once()
    {
        GlassDialog g;
        auto *later = new QWidget();
        // Put inside the other widget before that one joins the dialog, so the filter must walk
        // down into what is added and not mark the new child alone.
        auto *inner = new QLabel(later);
        g.layout->addWidget(later);
        QVERIFY(later->property("_move_resize_filter_attached").toBool());
        QVERIFY(inner->property("_move_resize_filter_attached").toBool());
        // The mark is set on layouts too, not only on widgets, because the walk goes over all
        // child objects. The filter itself is left out, as the next check shows.
        QVERIFY(g.layout->property("_move_resize_filter_attached").toBool());
        QVERIFY(!g.filter->property("_move_resize_filter_attached").toBool());
        // Attaching again changes nothing.
        g.filter->attach(g.dialog.get());
        QVERIFY(later->property("_move_resize_filter_attached").toBool());
    }
};

LUMORA_TEST_MAIN(GlassBaseTest)
#include "tst_glass_base.moc"
