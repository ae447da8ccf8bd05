// The notice label keeps its text clear of the panels floating over it:
// centred in the part beside a panel over one side, or above a bar over its
// foot, its beginning shown when it is larger than that part, and the
// label's size hints those of a plain label.
#include "common/test_env.h"
#include "ui/widgets/notice_label.h"

#include <QFrame>
#include <QPainter>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A video area as the window's: the label fills it, a panel may float over
// one side and a bar over its foot.
struct Area {
    QWidget host;
    NoticeLabel *label;
    QFrame *panel;
    QFrame *bar;
    Area()
    {
        host.resize(600, 200);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        label = new NoticeLabel;
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: black; background: white;"));
        label->setAutoFillBackground(true);
        layout->addWidget(label);
        panel = new QFrame(&host);
        panel->setStyleSheet(QStringLiteral("background: rgb(40, 40, 40);"));
        panel->hide();
        label->keep_clear_of(panel);
        bar = new QFrame(&host);
        bar->setStyleSheet(QStringLiteral("background: rgb(40, 40, 40);"));
        bar->hide();
        label->keep_clear_of(bar);
    }
    void show_over(QFrame *cover, const QRect &geometry)
    {
        if (geometry.isNull())
            return;
        cover->setGeometry(geometry);
        cover->show();
        cover->raise();
    }
    // The bounds of the label's dark text pixels, in the label.
    QRect text_bounds()
    {
        QImage out(label->size(), QImage::Format_ARGB32);
        out.fill(Qt::white);
        label->render(&out);
        QRect bounds;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                if (out.pixelColor(x, y).lightness() < 128)
                    bounds |= QRect(x, y, 1, 1);
        return bounds;
    }
    // The columns holding the label's dark text pixels, outside the panel.
    std::pair<int, int> text_columns()
    {
        QImage out(label->size(), QImage::Format_ARGB32);
        out.fill(Qt::white);
        label->render(&out);
        int first = -1, last = -1;
        const QRect panel_in_label = panel->isVisible() ? panel->geometry().translated(-label->pos()) : QRect();
        for (int x = 0; x < out.width(); ++x) {
            if (panel_in_label.contains(x, panel_in_label.center().y()))
                continue;
            for (int y = 0; y < out.height(); ++y)
                if (out.pixelColor(x, y).lightness() < 128) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        }
        return {first, last};
    }
};

} // namespace

class NoticeLabelTest : public QObject {
    Q_OBJECT
private slots:
    void text_keeps_clear_of_the_panel_data();
    void text_keeps_clear_of_the_panel();
    void follows_the_panel_and_the_text();
    void text_stays_above_the_bar_data();
    void text_stays_above_the_bar();
};

void NoticeLabelTest::text_keeps_clear_of_the_panel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("panel");       // null: no panel shown
    QTest::addColumn<int>("free_from");     // the part the text is centred in
    QTest::addColumn<int>("free_to");
    QTest::addColumn<bool>("starts_at_edge");  // wider than that part: its start shows
    const QString short_text = QStringLiteral("File is damaged");
    QTest::newRow("no panel") << short_text << QRect() << 0 << 600 << false;
    QTest::newRow("panel on the right") << short_text << QRect(300, 12, 288, 176) << 0 << 300 << false;
    QTest::newRow("panel on the left") << short_text << QRect(0, 12, 250, 176) << 250 << 600 << false;
    QTest::newRow("panel beside, not over it") << short_text << QRect(600, 12, 100, 176) << 0 << 600 << false;
    QTest::newRow("text wider than the part left")
        << QStringLiteral("A rather long notice that cannot fit beside the panel") << QRect(120, 12, 468, 176) << 0
        << 120 << true;
}

void NoticeLabelTest::text_keeps_clear_of_the_panel()
{
    QFETCH(QString, text);
    QFETCH(QRect, panel);
    QFETCH(int, free_from);
    QFETCH(int, free_to);
    QFETCH(bool, starts_at_edge);
    Area area;
    area.label->setText(text);
    area.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area.host));
    const QSize hint = area.label->sizeHint(), minimum = area.label->minimumSizeHint();
    if (!panel.isNull()) {
        area.panel->setGeometry(panel);
        area.panel->show();
        area.panel->raise();
    }
    const auto [first, last] = area.text_columns();
    QVERIFY2(first >= 0, "no text drawn");
    if (starts_at_edge) {
        QVERIFY2(first >= free_from && first <= free_from + 4, qPrintable(QString::number(first)));
    } else {
        QVERIFY2(first >= free_from && last < free_to, qPrintable(QStringLiteral("%1..%2").arg(first).arg(last)));
        const int middle = (first + last) / 2, wanted = (free_from + free_to) / 2;
        QVERIFY2(std::abs(middle - wanted) <= 3, qPrintable(QStringLiteral("%1, not %2").arg(middle).arg(wanted)));
    }
    // Where the text goes never changes what the label asks of the layout.
    QCOMPARE(area.label->sizeHint(), hint);
    QCOMPARE(area.label->minimumSizeHint(), minimum);
    QCOMPARE(area.label->size(), QSize(600, 200));
}

void NoticeLabelTest::follows_the_panel_and_the_text()
{
    Area area;
    area.label->setText(QStringLiteral("Playing"));
    area.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area.host));
    const auto centred = [&area](int from, int to) {
        const auto [first, last] = area.text_columns();
        return first >= from && last < to && std::abs((first + last) / 2 - (from + to) / 2) <= 3;
    };
    QVERIFY(centred(0, 600));
    area.panel->setGeometry(400, 12, 188, 176);
    area.panel->show();
    QVERIFY(centred(0, 400));
    // Wider, or a new text under a panel that stays: centred again.
    area.panel->setGeometry(300, 12, 288, 176);
    QVERIFY(centred(0, 300));
    area.label->setText(QStringLiteral("This file could not be played"));
    QVERIFY(centred(0, 300));
    area.panel->hide();
    QVERIFY(centred(0, 600));
}

void NoticeLabelTest::text_stays_above_the_bar_data()
{
    QTest::addColumn<QRect>("bar");    // null: no bar shown
    QTest::addColumn<QRect>("panel");  // null: no panel shown
    QTest::addColumn<QRect>("free");   // the part the text is centred in
    QTest::addColumn<bool>("starts_at_top");  // taller than that part: its start shows
    const QRect bar(12, 120, 576, 68);
    QTest::newRow("no bar") << QRect() << QRect() << QRect(0, 0, 600, 200) << false;
    QTest::newRow("bar over the foot") << bar << QRect() << QRect(0, 0, 600, 120) << false;
    QTest::newRow("bar and a panel on the right") << bar << QRect(300, 12, 288, 176) << QRect(0, 0, 300, 120) << false;
    QTest::newRow("text taller than the part above") << QRect(12, 40, 576, 148) << QRect() << QRect(0, 0, 600, 40)
                                                     << true;
}

// A notice of three lines, as for a file that cannot be played.
void NoticeLabelTest::text_stays_above_the_bar()
{
    QFETCH(QRect, bar);
    QFETCH(QRect, panel);
    QFETCH(QRect, free);
    QFETCH(bool, starts_at_top);
    Area area;
    area.label->setText(QStringLiteral("This file could not be played:\nfilm.mp4\nThe file is damaged"));
    area.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area.host));
    const QSize hint = area.label->sizeHint(), minimum = area.label->minimumSizeHint();
    area.show_over(area.panel, panel);
    area.show_over(area.bar, bar);
    const QRect text = area.text_bounds();
    const QString where = QStringLiteral("text %1,%2 %3x%4").arg(text.x()).arg(text.y()).arg(text.width()).arg(text.height());
    QVERIFY2(text.height() > 30, qPrintable(where));  // all three lines
    if (starts_at_top) {
        QVERIFY2(text.top() >= free.top() && text.top() <= free.top() + 6, qPrintable(where));
    } else {
        QVERIFY2(free.contains(text), qPrintable(where));
        QVERIFY2(std::abs(text.center().y() - free.center().y()) <= 3, qPrintable(where));
        QVERIFY2(std::abs(text.center().x() - free.center().x()) <= 3, qPrintable(where));
    }
    QCOMPARE(area.label->sizeHint(), hint);
    QCOMPARE(area.label->minimumSizeHint(), minimum);
    QCOMPARE(area.label->size(), QSize(600, 200));
}

LUMORA_TEST_MAIN(NoticeLabelTest)
#include "tst_notice_label.moc"
