// The glass dialog's backdrop follows the window behind it: while the dialog
// stays open, what the parent window shows changes (the next clip of a folder
// starts under a modal dialog), and the backdrop is taken again, with nothing
// of the earlier picture left; a parent that does not repaint costs nothing.
#include "common/test_env.h"
#include "ui/dialogs/base.h"

#include <QDialog>
#include <QPaintEvent>
#include <QPainter>
#include <QtTest>

#include <memory>

namespace {

// A parent window that shows one picture: colour bars across its whole width,
// or a narrow portrait picture with black sides.
class Parent : public QWidget {
public:
    bool portrait = false;
    int paints = 0;
    QList<QRect> painted;  // the rectangle of each paint

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        painted << event->rect();
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        const int width = portrait ? height() * 9 / 16 : this->width();
        const int left = (this->width() - width) / 2;
        for (int i = 0; i < 7; ++i)
            p.fillRect(left + width * i / 7, 0, width / 7 + 1, height(), bars[i]);
    }
};

// The backdrop cut fresh from the parent as it looks now.
QImage fresh_backdrop(QWidget *parent, GlassDialogFrame *frame)
{
    const QPixmap whole = parent->grab();
    const QPoint offset = frame->mapToGlobal(QPoint(0, 0)) - parent->mapToGlobal(QPoint(0, 0));
    return whole.copy(glass_backdrop_crop(offset, frame->size(), whole.devicePixelRatio())).toImage();
}

} // namespace

class GlassBackdropTest : public QObject {
    Q_OBJECT
private slots:
    void backdrop_follows_the_window_behind_data();
    void backdrop_follows_the_window_behind();
    void only_the_part_under_the_dialog_is_rendered();
};

void GlassBackdropTest::backdrop_follows_the_window_behind_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}

void GlassBackdropTest::backdrop_follows_the_window_behind()
{
    QFETCH(QString, theme);
    Parent parent;
    parent.setWindowFlag(Qt::FramelessWindowHint);
    parent.setGeometry(300, 200, 800, 500);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    auto dialog = std::make_unique<QDialog>(&parent);
    apply_glass_dialog_style(dialog.get(), theme);
    build_glass_dialog_root(dialog.get());
    auto *frame = dialog->findChild<GlassDialogFrame *>();
    QVERIFY(frame);
    const QRect place(parent.mapToGlobal(QPoint(150, 60)), QSize(500, 380));
    dialog->setGeometry(place);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->setGeometry(place);
    QTRY_COMPARE_WITH_TIMEOUT(frame->backdrop().toImage(), fresh_backdrop(&parent, frame), 5000);
    const QImage bars = frame->backdrop().toImage();

    // The next clip, a portrait one, starts behind the open dialog.
    parent.portrait = true;
    parent.update();
    QTRY_VERIFY_WITH_TIMEOUT(frame->backdrop().toImage() != bars, 5000);
    QCOMPARE(frame->backdrop().toImage(), fresh_backdrop(&parent, frame));

    // A parent that paints nothing new is not rendered again.
    QTest::qWait(2 * GlassDialogFrame::kFollowParentMs);
    const int paints = parent.paints;
    QTest::qWait(3 * GlassDialogFrame::kFollowParentMs);
    QCOMPARE(parent.paints, paints);
}

// Following a window that repaints (a video plays under the dialog), only
// the part the dialog covers is rendered again, not the whole window.
void GlassBackdropTest::only_the_part_under_the_dialog_is_rendered()
{
    Parent parent;
    parent.setWindowFlag(Qt::FramelessWindowHint);
    parent.setGeometry(300, 200, 800, 500);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    auto dialog = std::make_unique<QDialog>(&parent);
    apply_glass_dialog_style(dialog.get(), QStringLiteral("dark"));
    build_glass_dialog_root(dialog.get());
    auto *frame = dialog->findChild<GlassDialogFrame *>();
    QVERIFY(frame);
    const QRect place(parent.mapToGlobal(QPoint(150, 60)), QSize(500, 380));
    dialog->setGeometry(place);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->setGeometry(place);
    QTRY_COMPARE_WITH_TIMEOUT(frame->backdrop().toImage(), fresh_backdrop(&parent, frame), 5000);
    const QImage bars = frame->backdrop().toImage();

    // A small part under the dialog changes on screen; the backdrop follows.
    const QRect under(frame->mapToGlobal(QPoint(0, 0)) - parent.mapToGlobal(QPoint(0, 0)), frame->size());
    parent.painted.clear();
    parent.portrait = true;
    parent.update(QRect(under.center(), QSize(40, 30)));
    QTRY_VERIFY_WITH_TIMEOUT(frame->backdrop().toImage() != bars, 5000);
    QVERIFY(parent.painted.contains(under));
    for (const QRect &painted : std::as_const(parent.painted))
        QVERIFY2(under.contains(painted), qPrintable(QStringLiteral("painted %1,%2 %3x%4")
                                                        .arg(painted.x()).arg(painted.y())
                                                        .arg(painted.width()).arg(painted.height())));
}

LUMORA_TEST_MAIN(GlassBackdropTest)
#include "tst_glass_backdrop.moc"
