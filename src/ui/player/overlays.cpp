// The seek flash, the volume overlay's place and the seek preview.
#include "ui/player/overlays.h"
#include "ui/player/window.h"

#include "ui/widgets/seek_flash.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVideoFrame>

#include <algorithm>
#include <cmath>

VideoPlayer &OverlaysMixin::self() { return static_cast<VideoPlayer &>(*this); }

void OverlaysMixin::show_seek_flash(double seconds)
{
    auto &w = self();
    const int value = int(py::round_to_int(seconds));
    if (value == 0 || !w.seek_flash_overlay)
        return;
    w.seek_flash_pending_value = value;
    w.seek_flash_overlay->set_value(value);
    w.seek_flash_anim->stop();
    w.seek_flash_overlay->set_opacity(0.0);
    w.seek_flash_show_timer->start();
}

void OverlaysMixin::start_seek_flash_animation()
{
    auto &w = self();
    if (!w.seek_flash_pending_value)
        return;
    w.seek_flash_overlay->setGeometry(w.video_frame->rect());
    w.seek_flash_overlay->raise();
    w.seek_flash_anim->start();
}

void OverlaysMixin::on_seek_flash_finished()
{
    auto &w = self();
    w.seek_flash_overlay->hide();
    w.seek_flash_pending_value.reset();
}

void OverlaysMixin::hide_seek_flash()
{
    auto &w = self();
    if (w.seek_flash_anim)
        w.seek_flash_anim->stop();
    if (w.seek_flash_show_timer)
        w.seek_flash_show_timer->stop();
    w.seek_flash_pending_value.reset();
    if (w.seek_flash_overlay)
        w.seek_flash_overlay->set_opacity(0.0);
}

void OverlaysMixin::position_volume_overlay()
{
    auto &w = self();
    if (!w.volume_overlay || !w.video_frame)
        return;
    w.volume_overlay->adjustSize();
    const int ow = w.volume_overlay->width();
    const int oh = w.volume_overlay->height();
    if (ow <= 0 || oh <= 0)
        return;
    const int x = std::max(0, int((w.video_frame->width() - ow) / 2.0));
    const int y = std::max(0, int(0.38 * w.video_frame->height() - oh / 2.0));
    w.volume_overlay->move(x, y);
}

void OverlaysMixin::update_seek_hint(QEvent *event)
{
    auto &w = self();
    if (w.duration <= 0 || !w.position_slider)
        return;
    QPoint local;
    QPoint global;
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        local = help->pos();
        global = help->globalPos();
    } else if (auto *mouse = dynamic_cast<QMouseEvent *>(event)) {
        local = mouse->position().toPoint();
        global = mouse->globalPosition().toPoint();
    } else {
        return;
    }
    // The value under the pointer, by the slider's own geometry.
    QStyleOptionSlider option;
    option.initFrom(w.position_slider);
    option.orientation = Qt::Horizontal;
    option.minimum = w.position_slider->minimum();
    option.maximum = w.position_slider->maximum();
    const QRect groove = w.position_slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, w.position_slider);
    const QRect handle = w.position_slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, w.position_slider);
    const int span = std::max(1, groove.width() - handle.width());
    const int x = local.x() - groove.x() - handle.width() / 2;
    const int value = QStyle::sliderValueFromPosition(option.minimum, option.maximum, std::clamp(x, 0, span), span);
    const qint64 target = qint64(value / 1000.0 * double(w.duration));
    QToolTip::showText(global, w.format_time(double(target)), w.position_slider);
    if (w.show_seek_preview) {
        w.preview_target_ms = target;
        w.preview_anchor_pos = global;
        if (!w.preview_seek_timer->isActive())
            w.preview_seek_timer->start(120);
        show_seek_preview_popup(global);
    }
}

void OverlaysMixin::perform_preview_seek()
{
    auto &w = self();
    if (!w.show_seek_preview || w.media_path.isEmpty() || !w.preview_target_ms)
        return;
    if (w.preview_source_path != w.media_path) {
        w.preview_player->setSource(QUrl::fromLocalFile(w.media_path));
        w.preview_source_path = w.media_path;
    }
    w.preview_player->setPosition(*w.preview_target_ms);
    w.preview_pending_pause = true;
    w.preview_player->play();
    w.preview_pause_timer->start();
}

void OverlaysMixin::stop_preview_playback()
{
    auto &w = self();
    w.preview_pending_pause = false;
    w.preview_pause_timer->stop();
    w.preview_player->pause();
}

void OverlaysMixin::on_preview_frame(const QVideoFrame &frame)
{
    auto &w = self();
    if (!frame.isValid())
        return;
    const QImage image = frame.toImage();
    if (image.isNull())
        return;
    w.preview_image = image;
    if (w.preview_pending_pause)
        stop_preview_playback();
    if (w.preview_anchor_pos)
        show_seek_preview_popup(*w.preview_anchor_pos);
}

void OverlaysMixin::show_seek_preview_popup(const QPoint &global_pos)
{
    auto &w = self();
    if (w.preview_image.isNull())
        return;
    w.preview_anchor_pos = global_pos;
    update_seek_preview_pixmap();
    position_seek_preview();
    w.seek_preview_label->show();
}

void OverlaysMixin::update_seek_preview_pixmap()
{
    auto &w = self();
    if (w.preview_image.isNull())
        return;
    const QPixmap pixmap = QPixmap::fromImage(w.preview_image).scaled(180, 102, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    w.seek_preview_label->setPixmap(pixmap);
    w.seek_preview_label->adjustSize();
}

void OverlaysMixin::position_seek_preview()
{
    auto &w = self();
    if (!w.preview_anchor_pos)
        return;
    const QPoint anchor = *w.preview_anchor_pos;
    QLabel *label = w.seek_preview_label;
    int x = anchor.x() - label->width() / 2;
    int y = anchor.y() - 12 - label->height();
    if (QScreen *screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        x = std::max(area.left(), std::min(x, area.right() - label->width() + 1));
        y = std::max(area.top(), std::min(y, area.bottom() - label->height() + 1));
    }
    label->move(x, y);
}

void OverlaysMixin::hide_seek_preview()
{
    auto &w = self();
    w.preview_anchor_pos.reset();
    w.preview_target_ms.reset();
    if (w.seek_preview_label && w.seek_preview_label->isVisible())
        w.seek_preview_label->hide();
    QToolTip::hideText();
}

void OverlaysMixin::set_preview_source(const QString &path)
{
    auto &w = self();
    if (!w.show_seek_preview) {
        w.preview_player->setSource(QUrl());
        w.preview_source_path = QString();
        w.preview_image = QImage();
        hide_seek_preview();
        return;
    }
    if (path != w.preview_source_path) {
        w.preview_source_path = QString();
        w.preview_image = QImage();
    }
}
