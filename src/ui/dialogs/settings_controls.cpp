#include "ui/dialogs/settings_controls.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

#include <algorithm>

// ---------------------------------------------------------------------------
// WrappingCheckBox

namespace {

constexpr int kUnbounded = 1 << 20;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace

WrappingCheckBox::WrappingCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    // Taller where narrower: the layout asks heightForWidth.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::chrome_width() const
{
    return QCheckBox::sizeHint().width() - fontMetrics().size(Qt::TextShowMnemonic, text()).width();
}

int WrappingCheckBox::text_width_at(int width) const { return std::max(1, width - chrome_width()); }

QSize WrappingCheckBox::minimumSizeHint() const
{
    int longest_word = 0;
    for (const QString &word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest_word = std::max(longest_word, fontMetrics().horizontalAdvance(word));
    return QSize(chrome_width() + longest_word, QCheckBox::sizeHint().height());
}

int WrappingCheckBox::heightForWidth(int width) const
{
    const QSize one_line = QCheckBox::sizeHint();
    if (width >= one_line.width())
        return one_line.height();
    const QFontMetrics metrics = fontMetrics();
    const int text_height =
        metrics.boundingRect(QRect(0, 0, text_width_at(width), kUnbounded), kTextFlags, text()).height();
    return one_line.height() + std::max(0, text_height - metrics.height());
}

void WrappingCheckBox::paintEvent(QPaintEvent *event)
{
    if (width() >= QCheckBox::sizeHint().width()) {
        QCheckBox::paintEvent(event);
        return;
    }
    // The style draws the box and its indicator without a text, and the text
    // follows in the room beside the indicator, on as many lines as it needs.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, option);
    const int left = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).left();
    style()->drawItemText(&painter, QRect(left, 0, text_width_at(width()), height()), kTextFlags, option.palette,
                          isEnabled(), text(), QPalette::WindowText);
}

bool WrappingCheckBox::hitButton(const QPoint &pos) const { return rect().contains(pos); }

// ---------------------------------------------------------------------------
// PageTabWidget

// A tab bar that, standing at the pages' left, writes its titles across as a
// row of tabs does, not turned on their side; the list is as wide as its
// widest tab.
class PageTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

    // Brings the tabs of a row closer together, with less room beside each
    // title, or gives them back the sheet's own spacing.
    void set_close(bool close)
    {
        if (close == _close)
            return;
        _close = close;
        setStyleSheet(close ? QStringLiteral("QTabBar::tab:top { padding-left: 5px; padding-right: 5px; "
                                             "margin-right: 2px; }")
                            : QString());
    }
    bool is_close() const { return _close; }

    // The width a row of all the tabs needs, wherever the bar stands now.
    int row_width() const
    {
        int width = 0;
        for (int index = 0; index < count(); ++index)
            width += row_tab_size(index).width();
        return width;
    }

protected:
    QSize tabSizeHint(int index) const override
    {
        if (!vertical())
            return QTabBar::tabSizeHint(index);
        // As wide as the same tab in a row, whose title it draws, and as high
        // with the gap below it.
        return row_tab_size(index) + QSize(0, kListGap);
    }

    void paintEvent(QPaintEvent *event) override
    {
        if (!vertical()) {
            QTabBar::paintEvent(event);
            return;
        }
        QStylePainter painter(this);
        for (int index = 0; index < count(); ++index) {
            QStyleOptionTab option;
            initStyleOption(&option, index);
            painter.drawControl(QStyle::CE_TabBarTabShape, option);
            // The title as a tab in a row draws it: across, in the colours
            // its sheet gives a tab. A listed tab keeps below it the gap that
            // a tab in a row keeps at its right.
            option.shape = QTabBar::RoundedNorth;
            option.rect.setBottom(option.rect.bottom() - kListGap);
            painter.drawControl(QStyle::CE_TabBarTabLabel, option);
        }
    }

private:
    // The gap the dialog sheets leave below a listed tab.
    static constexpr int kListGap = 4;
    bool _close = false;

    bool vertical() const { return shape() == QTabBar::RoundedWest || shape() == QTabBar::TriangularWest; }

    // Tab `index` as the style and the sheet size it in a row: one line of
    // text and its spacing.
    QSize row_tab_size(int index) const
    {
        QStyleOptionTab option;
        initStyleOption(&option, index);
        option.shape = QTabBar::RoundedNorth;
        const QFontMetrics metrics = fontMetrics();
        const int hframe = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, this);
        const int vframe = style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &option, this);
        const QSize contents(metrics.size(Qt::TextShowMnemonic, option.text).width() + hframe,
                             metrics.height() + vframe);
        return style()->sizeFromContents(QStyle::CT_TabBarTab, &option, contents, this);
    }
};

PageTabWidget::PageTabWidget(QWidget *parent) : QTabWidget(parent), _bar(new PageTabBar(this))
{
    setTabBar(_bar);
}

int PageTabWidget::row_width() const { return _bar->row_width(); }

void PageTabWidget::resizeEvent(QResizeEvent *event)
{
    QTabWidget::resizeEvent(event);
    // Where the tabs stand changes neither the widget's width nor what its
    // pages need of it, so this settles at once.
    fit_tabs();
}

void PageTabWidget::changeEvent(QEvent *event)
{
    QTabWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        _apart_width = 0;
}

void PageTabWidget::fit_tabs()
{
    // A row at the sheet's own spacing, else a closer one, else a list.
    if (_apart_width == 0 || !_bar->is_close()) {
        _bar->set_close(false);
        _apart_width = _bar->row_width();
    }
    const bool apart = _apart_width <= width();
    _bar->set_close(!apart);
    const bool row = apart || _bar->row_width() <= width();
    // The list keeps the sheet's spacing.
    if (!row)
        _bar->set_close(false);
    const TabPosition wanted = row ? QTabWidget::North : QTabWidget::West;
    if (tabPosition() != wanted)
        setTabPosition(wanted);
}

// ---------------------------------------------------------------------------
// The mouse wheel

namespace {

class WheelNeedsFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *control = static_cast<QWidget *>(watched);
        if (control->hasFocus())
            return false;
        // The wheel scrolls the nearest scrolling area that holds the control.
        for (QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
                QCoreApplication::sendEvent(area->viewport(), event);
                return true;
            }
        }
        event->ignore();
        return true;
    }
};

} // namespace

void wheel_only_with_focus(QWidget *control)
{
    // Passing over a control with the wheel does not give it the focus.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelNeedsFocus(control));
}
