#pragma once
// Controls of the settings dialog that keep it readable on a small screen
// (a netbook, or a high scale that leaves a few hundred pixels): long check
// box texts wrap, the page titles stand one under another when a row of tabs
// would not fit, and the mouse wheel scrolls the page rather than changing a
// list the user only passes over.
#include <QCheckBox>
#include <QTabWidget>

// A check box that writes its text on more lines when it is given less width
// than the text needs; given its whole width it is drawn as any check box.
class WrappingCheckBox : public QCheckBox {
public:
    explicit WrappingCheckBox(const QString &text, QWidget *parent = nullptr);

    // As narrow as the box with its longest word.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The width the text is written in at the box's width `width`.
    int text_width_at(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The whole box answers a click, every line of its text included.
    bool hitButton(const QPoint &pos) const override;

private:
    // What the box takes beside its text: the indicator, spacing, padding.
    int chrome_width() const;
};

class PageTabBar;

// The pages' tab widget: the tabs stand in a row above the pages while that
// row fits the widget's width, closer together if need be, else one under
// another at the pages' left, each title still written across and whole. Qt
// would scroll a row that does not fit behind arrows and cut the title under
// them.
class PageTabWidget : public QTabWidget {
public:
    explicit PageTabWidget(QWidget *parent = nullptr);

    // The width a row of all the tabs needs.
    int row_width() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit_tabs();

    PageTabBar *_bar;
    // What a row at the sheet's own spacing needs; 0 until measured.
    int _apart_width = 0;
};

// Lets `control` (a drop-down, spin box or slider) take the mouse wheel only
// while it has the focus; passed over, the wheel scrolls the page (the
// nearest scrolling area) that holds it. A click or Tab still gives it the
// focus.
void wheel_only_with_focus(QWidget *control);
