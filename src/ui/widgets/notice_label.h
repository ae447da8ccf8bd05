#pragma once
// The label that stands in for the picture (the hint to open a file, a file's
// name, the notice for a file that cannot be played). A panel may float over
// one side of it (the docked list over the video): the text then centres in
// the part beside that panel, as far as it fits there, instead of running
// under the panel. The label's place and size hints stay a plain label's, so
// where its text goes never changes the window's layout.
#include <QLabel>
#include <QPointer>

class NoticeLabel : public QLabel {
    Q_OBJECT
public:
    explicit NoticeLabel(QWidget *parent = nullptr);

    // A widget in the same window that may lie over this label while shown;
    // the text keeps clear of it.
    void keep_clear_of(QWidget *cover);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The margins that put the text beside the cover, from the text's width,
    // the label's size and the cover's place now.
    QMargins _margins_beside_cover() const;

    QPointer<QWidget> _cover;
};
