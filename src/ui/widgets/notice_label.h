#pragma once
// The label that stands in for the picture (the hint to open a file, a file's
// name, the notice for a file that cannot be played). Panels may float over
// it (the docked list over one side of the video, the controls bar over its
// foot): the text then centres in the part they leave free, as far as it fits
// there, instead of running under them. The label's place and size hints stay
// a plain label's, so where its text goes never changes the window's layout.
#include <QLabel>
#include <QList>
#include <QPointer>

class NoticeLabel : public QLabel {
    Q_OBJECT
public:
    explicit NoticeLabel(QWidget *parent = nullptr);

    // A widget in the same window that may lie over this label while shown;
    // the text keeps clear of it, and of every widget named before.
    void keep_clear_of(QWidget *cover);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The part of the label that the covers shown now leave free: beside
    // each cover in turn, the largest part it leaves.
    QRect _free_part() const;
    // The margins that put the text in that part, from the text's size, the
    // label's size and the covers' places now.
    QMargins _margins_beside_covers() const;

    QList<QPointer<QWidget>> _covers;
};
