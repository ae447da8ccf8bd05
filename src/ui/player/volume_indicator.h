#pragma once
// The volume indicator's label. It fades by drawing a cached picture of
// itself (background, border and text) at the animated opacity: a graphics
// effect over the video would re-render it for every video frame.
#include <QLabel>
#include <QPixmap>

class VolumeIndicatorLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE set_opacity)

public:
    explicit VolumeIndicatorLabel(QWidget *parent = nullptr);

    qreal opacity() const { return _opacity; }
    void set_opacity(qreal value);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The picture is taken again only when what it shows has changed.
    void refresh_picture();

    qreal _opacity = 1.0;
    bool _taking_picture = false;
    // The style sheet's background is painted before paintEvent runs, at full
    // strength: it goes into the picture instead and is kept off the screen.
    bool _styled_background = false;
    QPixmap _picture;
    QString _picture_text;
    QString _picture_style;
};
