// The drop shadow widget: it draws what a QGraphicsDropShadowEffect on the
// shaded widget drew, follows the shaded widget, and takes no input.
#include "common/test_env.h"
#include "ui/widgets/drop_shadow.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A backdrop with a translucent rounded frame on it, as the window's bar.
struct Scene {
    QWidget host;
    QFrame *frame;
    // The host has to outlive nothing but its own children: the frame belongs to it and goes with
    // it. At (40, 60) with 240 by 70 pixels the frame covers x 40 to 279 and y 60 to 129, which
    // the sample points in the tests rely on.
    explicit Scene(const QString &frame_sheet)
    {
        host.resize(320, 200);
        host.setStyleSheet(QStringLiteral("QWidget#host { background: rgb(200, 210, 225); }"));
        host.setObjectName(QStringLiteral("host"));
        // A plain QWidget paints a style sheet background only with this attribute. Without it the
        // backdrop the shadow is meant to darken would not be drawn from the sheet.
        host.setAttribute(Qt::WA_StyledBackground, true);
        frame = new QFrame(&host);
        frame->setObjectName(QStringLiteral("bar"));
        frame->setStyleSheet(frame_sheet);
        frame->setGeometry(40, 60, 240, 70);
    }
    QImage render()
    {
        // Whatever the host leaves unpainted stays magenta and stands out in a comparison.
        QImage out(host.size(), QImage::Format_ARGB32);
        out.fill(Qt::magenta);
        host.render(&out);
        return out;
    }
};

// Largest difference of one channel over the two images.
int max_difference(const QImage &a, const QImage &b)
{
    // Takes the size of `a` for both images, so `b` must be at least as large. Alpha is left out:
    // the scenes are drawn on an opaque ground.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue())});
        }
    return worst;
}

// The light bar is nearly opaque (0.88 to 0.94), the dark one below nearly clear (0.14 to 0.05).
// Between them they cover a shadow that is mostly hidden by its widget and one that shows through
// it.
const char *const light_bar = "QFrame#bar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 0.88),"
                              " stop:1 rgba(220, 230, 244, 0.94)); border: 1px solid rgba(74, 92, 120, 0.28); border-radius: 16px; }";
const char *const dark_bar = "QFrame#bar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 0.14),"
                             " stop:1 rgba(255, 255, 255, 0.05)); border: 1px solid rgba(255, 255, 255, 0.22); border-radius: 16px; }";

// The shadow built anew from how `source` looks now.
QImage fresh_shadow(QWidget *source, const DropShadowWidget *shadow)
{
    QImage picture(source->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so what the widget does not paint, such
    // as the corners outside its rounded border, stays transparent and casts no shadow.
    source->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // Blur, offset and colour are read from the shadow under test, so a difference between the two
    // images can only come from the picture of the source. It has to be called after the change
    // being tested, as it shows the source at the time of the call.
    return DropShadowWidget::render_shadow(picture, shadow->blurRadius(), shadow->offset(), shadow->color(), nullptr);
}

// Something that shows in the bar's shadow: an opaque block.
QFrame *block(QWidget *parent, const QString &name)
{
    // With a null parent the block belongs to nobody until a layout or a stacked widget takes it
    // in.
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("background: rgb(40, 40, 40);"));
    // The fixed size keeps a layout from stretching the block, so a change moves blocks about
    // without altering their shape.
    frame->setFixedSize(30, 30);
    return frame;
}

// A widget that paints itself opaque, as the video surface does.
class OpaqueBlock : public QWidget {
public:
    using QWidget::QWidget;
    // The attribute is a promise to Qt that each paint covers the whole widget. paintEvent() keeps
    // it by filling rect() with solid black.
    OpaqueBlock(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, true); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::black); }
};

} // namespace

// Qt Test runs a slot once for each row its `_data` partner adds. The tests judge a shadow in two
// ways: by its pixels, against one built from scratch with fresh_shadow(), and by the image's
// cache key, which tells whether it was built again even when the pixels came out the same.
class DropShadowTest : public QObject {
    Q_OBJECT
private slots:
    void same_as_the_effect_data();
    void same_as_the_effect();
    void follows_the_shaded_widget();
    void joins_a_parent_given_later();
    void rebuilt_when_the_colour_changes();
    void rebuilt_when_the_tree_changes_data();
    void rebuilt_when_the_tree_changes();
    void kept_when_a_change_lies_over_an_opaque_part();
    void rebuilt_only_for_changes_that_count_data();
    void rebuilt_only_for_changes_that_count();
    void outline_shadow_ignores_what_the_widget_holds_data();
    void outline_shadow_ignores_what_the_widget_holds();
};

void DropShadowTest::same_as_the_effect_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<qreal>("blur");
    QTest::addColumn<QPointF>("offset");
    QTest::newRow("light bar") << QString::fromLatin1(light_bar) << QColor(26, 34, 48, 92) << 26.0 << QPointF(0, 8);
    QTest::newRow("dark bar") << QString::fromLatin1(dark_bar) << QColor(0, 0, 0, 118) << 26.0 << QPointF(0, 8);
    QTest::newRow("panel") << QString::fromLatin1(light_bar) << QColor(0, 0, 0, 115) << 36.0 << QPointF(0, 12);
    // The one row with an offset on both axes and a coloured shadow, so a mix-up of x and y or of
    // colour channels would show against the effect.
    QTest::newRow("sideways") << QString::fromLatin1(dark_bar) << QColor(40, 0, 0, 200) << 10.0 << QPointF(-6, 4);
}

void DropShadowTest::same_as_the_effect()
{
    QFETCH(QString, sheet);
    QFETCH(QColor, color);
    QFETCH(qreal, blur);
    QFETCH(QPointF, offset);

    // Three scenes alike but for the shadow: one with Qt's effect as the model, one with the
    // widget, and one bare to prove that there is a shadow at all.
    Scene with_effect(sheet);
    auto *effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(blur);
    effect->setOffset(offset);
    effect->setColor(color);
    // The frame takes ownership of the effect, so it is not deleted here.
    with_effect.frame->setGraphicsEffect(effect);
    const QImage expected = with_effect.render();

    Scene with_widget(sheet);
    // Made without a parent argument: the shadow places itself beside the frame, in the host,
    // which then deletes it.
    auto *shadow = new DropShadowWidget(with_widget.frame);
    shadow->setBlurRadius(blur);
    shadow->setOffset(offset);
    shadow->setColor(color);
    const QImage drawn = with_widget.render();

    Scene without(sheet);
    const QImage bare = without.render();

    // There is a shadow (below the frame the backdrop is darker) ...
    const QPoint below(160, 130 + int(offset.y()) / 2 + 2);
    // Without this check two images that both lack a shadow would pass the comparison below. The
    // sample lies under the middle of the frame, whose last row is 129: an offset of 8 gives y =
    // 130 + 4 + 2 = 136, an offset of 12 gives 138.
    QVERIFY2(drawn.pixelColor(below).lightness() < bare.pixelColor(below).lightness() - 3, "no shadow drawn");
    // ... and it is the effect's, to a level or two.
    if (qEnvironmentVariableIsSet("SHADOW_DUMP")) {
        // Saved ahead of the comparison, so that a failing row leaves its images too. The folder
        // has to exist, as save() does not create it.
        expected.save(QStringLiteral("/tmp/i9/exp-%1.png").arg(QTest::currentDataTag()));
        drawn.save(QStringLiteral("/tmp/i9/got-%1.png").arg(QTest::currentDataTag()));
    }
    QVERIFY2(max_difference(drawn, expected) <= 2, qPrintable(QString::number(max_difference(drawn, expected))));
}

void DropShadowTest::follows_the_shaded_widget()
{
    Scene scene(QString::fromLatin1(light_bar));
    auto *shadow = new DropShadowWidget(scene.frame);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    QCOMPARE(shadow->parentWidget(), &scene.host);
    // This attribute makes childAt() pass over the shadow, which the last check here depends on.
    // The frame's bottom left is then (10, 69), so the point asked for is (14, 79): within the
    // shadow's place, yet no child is found there.
    QVERIFY(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(shadow->focusPolicy(), Qt::NoFocus);

    // Just below the shaded widget, also after the widget is raised.
    auto *other = new QFrame(&scene.host);
    other->setGeometry(0, 0, 10, 10);
    // Raising moves the frame to the end of the host's children, above `other`. The shadow has to
    // move along, or `other` would lie between the two.
    scene.frame->raise();
    const QObjectList &order = scene.host.children();
    // The order of the children is the stacking order, lowest first, so an index one less means
    // directly beneath with nothing in between.
    QCOMPARE(order.indexOf(shadow) + 1, order.indexOf(scene.frame));

    // Its place covers the frame with the shadow's margin all round.
    scene.host.show();
    // Done after the host is shown, because Qt holds back the move and resize events of a widget
    // that is not visible until it is shown.
    scene.frame->setGeometry(10, 20, 100, 50);
    // The margins are the blur of 20 shifted by the offset of 8: 20 left and right, 20 - 8 = 12
    // above, 20 + 8 = 28 below. The place may be larger than that, but not smaller.
    QVERIFY(shadow->geometry().contains(scene.frame->geometry().adjusted(-20, -12, 20, 28)));
    scene.frame->hide();
    // isHidden() tells whether the shadow itself was hidden, whatever the state of its parents.
    QVERIFY(shadow->isHidden());
    scene.frame->show();
    QVERIFY(!shadow->isHidden());

    // Mouse presses reach what lies under the shadow.
    QCOMPARE(scene.host.childAt(scene.frame->geometry().bottomLeft() + QPoint(4, 10)), nullptr);
}

void DropShadowTest::joins_a_parent_given_later()
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *frame = new QFrame;
    auto *shadow = new DropShadowWidget(frame);
    // With no parent on the frame there is nowhere to put the shadow yet, so it must wait and not
    // become a child of the frame itself.
    QVERIFY(!shadow->parentWidget());
    // The layout already belongs to the host, so adding the frame gives it the host as its parent
    // at once, with no event loop needed.
    layout->addWidget(frame);
    QCOMPARE(shadow->parentWidget(), &host);

    // Moved to another parent (the docked panel is), it follows.
    QWidget other;
    frame->setParent(&other);
    // From here on both widgets belong to `other`, which is destroyed before `host` and deletes
    // them.
    QCOMPARE(shadow->parentWidget(), &other);
}

void DropShadowTest::rebuilt_when_the_colour_changes()
{
    Scene scene(QString::fromLatin1(light_bar));
    auto *shadow = new DropShadowWidget(scene.frame);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 60));
    const QImage faint = scene.render();
    shadow->setColor(QColor(0, 0, 0, 200));
    // No event loop runs between setColor() and this rendering, so the new colour has to count in
    // the very next paint and cannot wait for a posted update.
    const QImage strong = scene.render();
    const QPoint below(160, 136);
    // The stronger alpha, 200 against 60, must darken the sample by more than 5 levels. The point
    // is seven rows below the frame's last row, 129.
    QVERIFY(strong.pixelColor(below).lightness() < faint.pixelColor(below).lightness() - 5);
    // The same size again gives the same image as before, not a stale one.
    shadow->setColor(QColor(0, 0, 0, 60));
    QCOMPARE(scene.render(), faint);
}

void DropShadowTest::rebuilt_when_the_tree_changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("child hidden, the row closes up") << QStringLiteral("hide child");
    QTest::newRow("child shown") << QStringLiteral("show child");
    QTest::newRow("child of a child hidden") << QStringLiteral("hide grandchild");
    QTest::newRow("child moved") << QStringLiteral("move");
    QTest::newRow("child resized") << QStringLiteral("resize");
    QTest::newRow("child added") << QStringLiteral("add");
    QTest::newRow("child deleted") << QStringLiteral("delete");
    QTest::newRow("stacked page switched") << QStringLiteral("page");
}

void DropShadowTest::rebuilt_when_the_tree_changes()
{
    // The bar as the window's: a row of buttons in a translucent frame (the
    // shadow shows through it), a box holding one more, a page switch.
    QFETCH(QString, change);
    Scene scene(QString::fromLatin1(light_bar));
    auto *row = new QHBoxLayout(scene.frame);
    QFrame *first = block(scene.frame, QStringLiteral("first"));
    row->addWidget(first);
    row->addWidget(block(scene.frame, QStringLiteral("second")));
    auto *box = new QWidget(scene.frame);
    auto *box_row = new QHBoxLayout(box);
    QFrame *inner = block(box, QStringLiteral("inner"));
    box_row->addWidget(inner);
    row->addWidget(box);
    auto *pages = new QStackedWidget(scene.frame);
    // The pages are made without a parent, and the stacked widget takes ownership of them.
    pages->addWidget(block(nullptr, QStringLiteral("page one")));
    auto *page_two = new QWidget;
    page_two->setFixedSize(60, 40);
    auto *page_two_row = new QHBoxLayout(page_two);
    page_two_row->setContentsMargins(0, 0, 0, 0);
    page_two_row->addWidget(block(nullptr, QStringLiteral("a")));
    page_two_row->addWidget(block(nullptr, QStringLiteral("b")));
    pages->addWidget(page_two);
    row->addWidget(pages);
    // The stretch takes up the spare width, so hiding the first block lets the others close up to
    // the left.
    row->addStretch(1);
    // As no layout places this block, moving, resizing or deleting it is the only thing that
    // changes.
    QFrame *loose = block(scene.frame, QStringLiteral("loose"));  // in no layout
    loose->move(200, 5);
    if (change == QLatin1String("show child"))
        first->hide();

    // Made last, so the shadow has to find the children, the grandchildren and the hidden page
    // that are already there, and not only those added later.
    auto *shadow = new DropShadowWidget(scene.frame);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 200));
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    // Layouts are settled before the first image is taken. Otherwise a late layout pass could pass
    // for the change under test.
    QCoreApplication::processEvents();
    const QImage before = shadow->shadow_image();
    QCOMPARE(before, fresh_shadow(scene.frame, shadow));

    // Each row makes one change. An added block needs show(), because a child given to a parent
    // already on screen stays hidden until then, and the resize sets a new fixed size because the
    // old one would hold the block at 30 by 30.
    if (change == QLatin1String("hide child"))
        first->hide();
    else if (change == QLatin1String("show child"))
        first->show();
    else if (change == QLatin1String("hide grandchild"))
        inner->hide();
    else if (change == QLatin1String("move"))
        loose->move(150, 30);
    else if (change == QLatin1String("resize"))
        loose->setFixedSize(60, 20);
    else if (change == QLatin1String("add"))
        block(scene.frame, QStringLiteral("new"))->show();
    else if (change == QLatin1String("delete"))
        delete loose;
    else if (change == QLatin1String("page"))
        pages->setCurrentIndex(1);
    // Hiding, showing or adding a widget in a layout only posts a request to lay out again, so the
    // row moves once events are handled. The second pass takes up what the first may have left
    // posted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // The change shows in a shadow built now, and the shadow on screen is
    // that one: nothing of the old shape is left.
    const QImage fresh = fresh_shadow(scene.frame, shadow);
    // Proves that the change matters to the shadow. If the images were equal, the comparison below
    // would pass for a shadow that was never built again.
    QVERIFY(fresh != before);
    QCOMPARE(shadow->shadow_image(), fresh);
}

void DropShadowTest::kept_when_a_change_lies_over_an_opaque_part()
{
    // The glass panel's shadow and the bar floating over the video: the
    // panel is opaque there whatever the bar does, so the shadow (the whole
    // window's) is not built again each time the bar shows or hides.
    Scene scene(QString::fromLatin1(light_bar));
    auto *video = new OpaqueBlock(scene.frame);
    // The video covers x 10 to 209 and y 10 to 59 of the frame. The 30 by 30 bar starts at (20,
    // 20) and first moves to (40, 25), where it ends at (69, 54), so it stays wholly over the
    // video in both places.
    video->setGeometry(10, 10, 200, 50);
    QFrame *bar = block(scene.frame, QStringLiteral("bar over the video"));
    bar->move(20, 20);
    auto *shadow = new DropShadowWidget(scene.frame);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    // Copies of a QImage share one cache key, while a newly built image gets another. An equal key
    // therefore proves that nothing was built, which equal pixels could not.
    const qint64 built = shadow->shadow_image().cacheKey();
    bar->hide();
    bar->show();
    bar->move(40, 25);
    QCoreApplication::processEvents();
    QCOMPARE(shadow->shadow_image().cacheKey(), built);

    // Out from over the video, it counts again, as does the video's own page.
    bar->move(180, 25);
    QCoreApplication::processEvents();
    QCOMPARE(shadow->shadow_image(), fresh_shadow(scene.frame, shadow));
    const QImage with_video = shadow->shadow_image();
    // Hiding the video takes away the opaque part of the picture, so this change has to reach the
    // shadow.
    video->hide();
    QCoreApplication::processEvents();
    QVERIFY(shadow->shadow_image() != with_video);
    QCOMPARE(shadow->shadow_image(), fresh_shadow(scene.frame, shadow));
}

void DropShadowTest::rebuilt_only_for_changes_that_count_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("palette of the shaded widget") << QStringLiteral("source palette") << true;
    QTest::newRow("style of the shaded widget") << QStringLiteral("source style") << true;
    QTest::newRow("style of a child") << QStringLiteral("child style") << true;
    QTest::newRow("palette of a child") << QStringLiteral("child palette") << true;
    QTest::newRow("named part resized") << QStringLiteral("part resize") << true;
    QTest::newRow("named part hidden") << QStringLiteral("part hide") << true;
    QTest::newRow("shaded widget moved") << QStringLiteral("source move") << false;
    QTest::newRow("pointer over a child") << QStringLiteral("pointer") << false;
    QTest::newRow("a widget that left the tree hidden") << QStringLiteral("left the tree") << false;
    QTest::newRow("a hidden child moved") << QStringLiteral("hidden child move") << false;
}

void DropShadowTest::rebuilt_only_for_changes_that_count()
{
    // What the shadow's filter acts on, type by type: changes to the shaded
    // widget's look, its tree and the parts it was told to watch build the
    // shadow again; moves of the shaded widget, pointer events and widgets
    // outside the tree do not.
    QFETCH(QString, change);
    QFETCH(bool, rebuilt);
    Scene scene(QString::fromLatin1(light_bar));
    QFrame *child = block(scene.frame, QStringLiteral("child"));
    child->move(20, 20);
    QFrame *hidden = block(scene.frame, QStringLiteral("hidden"));
    // Hidden explicitly, so that showing the host does not show it as well.
    hidden->hide();
    QFrame *leaving = block(scene.frame, QStringLiteral("leaving"));
    leaving->move(100, 20);
    auto *part = new QFrame(&scene.host);  // outside the tree, named to watch
    part->setGeometry(0, 0, 10, 10);
    auto *shadow = new DropShadowWidget(scene.frame);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    // The part is no child of the frame and so not in its picture. It can only count because it is
    // named here.
    shadow->watch(part);
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    if (change == QLatin1String("left the tree")) {
        // Leaving the frame is a change of the tree in itself, so it is done before the key is
        // taken. setParent() also hides the widget, hence the show() after it, which gives the
        // later hide() something to do.
        leaving->setParent(&scene.host);
        leaving->show();
    }
    QCoreApplication::processEvents();
    const qint64 built = shadow->shadow_image().cacheKey();

    if (change == QLatin1String("source palette")) {
        QPalette palette = scene.frame->palette();
        // The style sheet, not the palette, gives the frame its background, so the pixels may stay
        // as they were. The test asks for a new build all the same and sees it by the key.
        palette.setColor(QPalette::Window, Qt::red);
        scene.frame->setPalette(palette);
    } else if (change == QLatin1String("source style")) {
        scene.frame->setStyleSheet(QString::fromLatin1(dark_bar));
    } else if (change == QLatin1String("child style")) {
        child->setStyleSheet(QStringLiteral("background: rgb(200, 40, 40);"));
    } else if (change == QLatin1String("child palette")) {
        QPalette palette = child->palette();
        palette.setColor(QPalette::Window, Qt::red);
        child->setPalette(palette);
    } else if (change == QLatin1String("part resize")) {
        part->resize(20, 20);
    } else if (change == QLatin1String("part hide")) {
        part->hide();
    } else if (change == QLatin1String("source move")) {
        scene.frame->move(30, 50);
    } else if (change == QLatin1String("pointer")) {
        // The first move brings the pointer onto the child, at (65, 85) in the host, and the
        // second moves it within the child, at (75, 95). Both go through the native window, which
        // exists because the host has been shown.
        QTest::mouseMove(scene.host.windowHandle(), child->mapTo(&scene.host, QPoint(5, 5)));
        QTest::mouseMove(scene.host.windowHandle(), child->mapTo(&scene.host, QPoint(15, 15)));
    } else if (change == QLatin1String("left the tree")) {
        leaving->hide();
    } else if (change == QLatin1String("hidden child move")) {
        // A hidden child is not drawn, so its position has no part in the picture.
        hidden->move(150, 30);
    }
    QCoreApplication::processEvents();
    // Checks both directions: a missing build fails the rows marked true, a needless one those
    // marked false.
    QCOMPARE(shadow->shadow_image().cacheKey() != built, rebuilt);
    // Moved, the shadow follows the shaded widget all the same.
    if (change == QLatin1String("source move"))
        QCOMPARE(shadow->geometry().center(), scene.frame->geometry().center());
}

void DropShadowTest::outline_shadow_ignores_what_the_widget_holds_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("child moved") << QStringLiteral("child move") << false;
    QTest::newRow("child hidden") << QStringLiteral("child hide") << false;
    QTest::newRow("child added") << QStringLiteral("child add") << false;
    QTest::newRow("child's style") << QStringLiteral("child style") << false;
    QTest::newRow("resized") << QStringLiteral("resize") << true;
    QTest::newRow("new look") << QStringLiteral("style") << true;
}

void DropShadowTest::outline_shadow_ignores_what_the_widget_holds()
{
    // Cast by the outline, the shadow is the bare frame's whatever the frame
    // holds, and is built again only for the frame's own size and look.
    QFETCH(QString, change);
    QFETCH(bool, rebuilt);
    Scene scene(QString::fromLatin1(dark_bar));
    QFrame *child = block(scene.frame, QStringLiteral("child"));
    child->move(20, 20);
    auto *shadow = new DropShadowWidget(scene.frame);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 200));
    // From here only the frame's own background and border cast the shadow. On the dark, nearly
    // clear bar the opaque child would stand out in the image if it still counted.
    shadow->set_outline_only(true);
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    QCoreApplication::processEvents();

    // A frame with the same sheet and no children serves as the model, so drawing it with
    // DrawChildren gives the outline alone.
    Scene bare(QString::fromLatin1(dark_bar));
    QImage outline(bare.frame->size(), QImage::Format_ARGB32_Premultiplied);
    outline.fill(Qt::transparent);
    bare.frame->render(&outline, QPoint(), QRegion(), QWidget::DrawChildren);
    // Blur, offset and colour repeat those set on the shadow above and have to be changed together
    // with them.
    const QImage expected = DropShadowWidget::render_shadow(outline, 20, QPointF(0, 8), QColor(0, 0, 0, 200), nullptr);
    QCOMPARE(shadow->shadow_image(), expected);
    const qint64 built = shadow->shadow_image().cacheKey();

    if (change == QLatin1String("child move"))
        child->move(150, 25);
    else if (change == QLatin1String("child hide"))
        child->hide();
    else if (change == QLatin1String("child add"))
        block(scene.frame, QStringLiteral("new"))->show();
    else if (change == QLatin1String("child style"))
        child->setStyleSheet(QStringLiteral("background: rgb(200, 40, 40);"));
    else if (change == QLatin1String("resize"))
        scene.frame->resize(200, 60);
    else if (change == QLatin1String("style"))
        scene.frame->setStyleSheet(QString::fromLatin1(light_bar));
    QCoreApplication::processEvents();
    // The child's changes have to leave the very same image in place, not just an equal one built
    // again at a cost.
    QCOMPARE(shadow->shadow_image().cacheKey() != built, rebuilt);
    // The model has the old size and look, so it holds only for the rows where the frame itself
    // did not change.
    if (!rebuilt)
        QCOMPARE(shadow->shadow_image(), expected);
}

LUMORA_TEST_MAIN(DropShadowTest)
#include "tst_drop_shadow.moc"
