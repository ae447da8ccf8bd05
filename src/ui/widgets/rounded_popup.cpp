#include "ui/widgets/rounded_popup.h"

#include "core/compositing.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <QWindow>

namespace {

const char *const kShaperName = "roundedPopupShaper";

// Keeps an opaque popup's mask on its body as the popup is sized, and lays
// the menu's colour under each repaint; paints a sheet body that is the
// popup's background, translucent or not.
class PopupShaper : public QObject {
public:
    PopupShaper(QWidget *popup, const RoundedPopupShape &shape, bool masked)
        : QObject(popup), _popup(popup), _shape(shape), _masked(masked)
    {
        setObjectName(QLatin1String(kShaperName));
        popup->installEventFilter(this);
        update_mask();
    }

    void set_shape(const RoundedPopupShape &shape, bool masked)
    {
        _shape = shape;
        _masked = masked;
        update_mask();
        _popup->update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _popup)
            return false;
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            update_mask();
        } else if (event->type() == QEvent::Paint) {
            QPainter painter(_popup);
            if (_masked) {
                // Under what the popup paints: its sheet's body is half clear,
                // and a window nothing composites shows whatever lies beneath.
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.fillRect(_popup->rect(), _shape.fill);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            if (_shape.sheet_body_is_background) {
                QStyleOption option;
                option.initFrom(_popup);
                _popup->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, _popup);
            }
        }
        return false;
    }

private:
    void update_mask()
    {
        if (!_masked) {
            if (!_popup->mask().isEmpty())
                _popup->clearMask();
            return;
        }
        const QRect body = _popup->rect().adjusted(_shape.inset, _shape.inset, -_shape.inset, -_shape.inset);
        if (body.isEmpty())
            return;
        QPainterPath path;
        path.addRoundedRect(QRectF(body), _shape.radius, _shape.radius);
        _popup->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    QWidget *_popup;
    RoundedPopupShape _shape;
    bool _masked;
};

PopupShaper *shaper_of(const QWidget *popup)
{
    for (QObject *child : popup->children()) {
        if (child->objectName() == QLatin1String(kShaperName))
            return static_cast<PopupShaper *>(child);
    }
    return nullptr;
}

// A native window made without an alpha channel keeps it for its life.
bool window_lacks_alpha(const QWidget *popup)
{
    const QWindow *window = popup->windowHandle();
    return window && window->handle() && !window->format().hasAlpha();
}

} // namespace

void make_rounded_popup(QWidget *popup, const RoundedPopupShape &shape)
{
    if (!popup)
        return;
    const Qt::WindowFlags wanted = Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if ((popup->windowFlags() & wanted) != wanted)
        popup->setWindowFlags(popup->windowFlags() | wanted);

    const bool translucent = desktop_composites() && !window_lacks_alpha(popup);
    PopupShaper *shaper = shaper_of(popup);
    if (translucent) {
        popup->clearMask();
        popup->setAttribute(Qt::WA_TranslucentBackground, true);
        if (!shape.sheet_body_is_background) {
            delete shaper;
            return;
        }
    } else {
        popup->setAttribute(Qt::WA_TranslucentBackground, false);
        // Turning translucency on turned this on too; off, the window is filled.
        popup->setAttribute(Qt::WA_NoSystemBackground, false);
    }
    if (shaper)
        shaper->set_shape(shape, !translucent);
    else
        new PopupShaper(popup, shape, !translucent);
}

bool rounded_popup_is_translucent(const QWidget *popup)
{
    return popup && popup->testAttribute(Qt::WA_TranslucentBackground);
}
