/*
 * Holds its own copy of the theme's colours and looks them up at each paint, so a theme change
 * only replaces the copy and schedules a repaint.
 */
#include "ui/widgets/background.h"

#include <QLinearGradient>
#include <QPainter>

BackgroundWidget::BackgroundWidget(const ThemeColors &theme_colors, QWidget *parent)
    : QWidget(parent), theme_colors(theme_colors)
{
}

void BackgroundWidget::set_theme(const ThemeColors &colors)
{
    theme_colors = colors;
    update();
}

void BackgroundWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Along the widget's own diagonal, whatever its proportions.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0.0, theme_colors.color(QStringLiteral("bg_start")));
    // Slightly before the middle: at 1000 by 600 this colour is reached at (450, 270).
    gradient.setColorAt(0.45, theme_colors.color(QStringLiteral("bg_mid")));
    gradient.setColorAt(1.0, theme_colors.color(QStringLiteral("bg_end")));
    painter.fillRect(rect(), gradient);
}
