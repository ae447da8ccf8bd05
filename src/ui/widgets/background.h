#pragma once
// The main window's backdrop: a three-colour gradient along the widget's own
// diagonal, in the colours of the current theme.
#include "core/theme.h"

#include <QWidget>

class BackgroundWidget : public QWidget {
    Q_OBJECT
public:
    // Reads bg_start, bg_mid and bg_end (QColor values) of the map.
    explicit BackgroundWidget(const ThemeColors &theme_colors, QWidget *parent = nullptr);

    // Takes a new map and repaints.
    void set_theme(const ThemeColors &theme_colors);

    ThemeColors theme_colors;

protected:
    void paintEvent(QPaintEvent *event) override;
};
