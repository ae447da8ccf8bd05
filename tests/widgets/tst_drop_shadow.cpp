// The drop shadow widget: it draws what a QGraphicsDropShadowEffect on the
// shaded widget drew, follows the shaded widget, and takes no input.
#include "common/test_env.h"
#include "ui/widgets/drop_shadow.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A backdrop with a translucent rounded frame on it, as the window's bar.
struct Scene {
    QWidget host;
    QFrame *frame;
    explicit Scene(const QString &frame_sheet)
    {
        host.resize(320, 200);
        host.setStyleSheet(QStringLiteral("QWidget#host { background: rgb(200, 210, 225); }"));
        host.setObjectName(QStringLiteral("host"));
        host.setAttribute(Qt::WA_StyledBackground, true);
        frame = new QFrame(&host);
        frame->setObjectName(QStringLiteral("bar"));
        frame->setStyleSheet(frame_sheet);
        frame->setGeometry(40, 60, 240, 70);
    }
    QImage render()
    {
        QImage out(host.size(), QImage::Format_ARGB32);
        out.fill(Qt::magenta);
        host.render(&out);
        return out;
    }
};

// Largest difference of one channel over the two images.
int max_difference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue())});
        }
    return worst;
}

const char *const light_bar = "QFrame#bar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 0.88),"
                              " stop:1 rgba(220, 230, 244, 0.94)); border: 1px solid rgba(74, 92, 120, 0.28); border-radius: 16px; }";
const char *const dark_bar = "QFrame#bar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgba(255, 255, 255, 0.14),"
                             " stop:1 rgba(255, 255, 255, 0.05)); border: 1px solid rgba(255, 255, 255, 0.22); border-radius: 16px; }";

} // namespace

class DropShadowTest : public QObject {
    Q_OBJECT
private slots:
    void same_as_the_effect_data();
    void same_as_the_effect();
    void follows_the_shaded_widget();
    void joins_a_parent_given_later();
    void rebuilt_when_the_colour_changes();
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
    QTest::newRow("sideways") << QString::fromLatin1(dark_bar) << QColor(40, 0, 0, 200) << 10.0 << QPointF(-6, 4);
}

void DropShadowTest::same_as_the_effect()
{
    QFETCH(QString, sheet);
    QFETCH(QColor, color);
    QFETCH(qreal, blur);
    QFETCH(QPointF, offset);

    Scene with_effect(sheet);
    auto *effect = new QGraphicsDropShadowEffect;
    effect->setBlurRadius(blur);
    effect->setOffset(offset);
    effect->setColor(color);
    with_effect.frame->setGraphicsEffect(effect);
    const QImage expected = with_effect.render();

    Scene with_widget(sheet);
    auto *shadow = new DropShadowWidget(with_widget.frame);
    shadow->setBlurRadius(blur);
    shadow->setOffset(offset);
    shadow->setColor(color);
    const QImage drawn = with_widget.render();

    Scene without(sheet);
    const QImage bare = without.render();

    // There is a shadow (below the frame the backdrop is darker) ...
    const QPoint below(160, 130 + int(offset.y()) / 2 + 2);
    QVERIFY2(drawn.pixelColor(below).lightness() < bare.pixelColor(below).lightness() - 3, "no shadow drawn");
    // ... and it is the effect's, to a level or two.
    if (qEnvironmentVariableIsSet("SHADOW_DUMP")) {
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
    QVERIFY(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(shadow->focusPolicy(), Qt::NoFocus);

    // Just below the shaded widget, also after the widget is raised.
    auto *other = new QFrame(&scene.host);
    other->setGeometry(0, 0, 10, 10);
    scene.frame->raise();
    const QObjectList &order = scene.host.children();
    QCOMPARE(order.indexOf(shadow) + 1, order.indexOf(scene.frame));

    // Its place covers the frame with the shadow's margin all round.
    scene.host.show();
    scene.frame->setGeometry(10, 20, 100, 50);
    QVERIFY(shadow->geometry().contains(scene.frame->geometry().adjusted(-20, -12, 20, 28)));
    scene.frame->hide();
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
    QVERIFY(!shadow->parentWidget());
    layout->addWidget(frame);
    QCOMPARE(shadow->parentWidget(), &host);

    // Moved to another parent (the docked panel is), it follows.
    QWidget other;
    frame->setParent(&other);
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
    const QImage strong = scene.render();
    const QPoint below(160, 136);
    QVERIFY(strong.pixelColor(below).lightness() < faint.pixelColor(below).lightness() - 5);
    // The same size again gives the same image as before, not a stale one.
    shadow->setColor(QColor(0, 0, 0, 60));
    QCOMPARE(scene.render(), faint);
}

LUMORA_TEST_MAIN(DropShadowTest)
#include "tst_drop_shadow.moc"
