#include "ui/widgets/overlay_picture.h"

#include "ui/widgets/drop_shadow.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

// The longest a picture is shown while frames arrive before it is built
// again, for changes in the bar that no event announces (a label's new text,
// a slider's new value), and how long after the last frame the bar paints
// itself again.
constexpr int refresh_ms = 250;

// Where `widget`'s top-left lies in `surface`'s coordinates (both in one
// window).
QPoint offset_in(const QWidget *widget, const QWidget *surface)
{
    return widget->mapTo(widget->window(), QPoint(0, 0)) - surface->mapTo(surface->window(), QPoint(0, 0));
}

} // namespace

OverlayPicture::OverlayPicture(QWidget *surface, QWidget *bar, DropShadowWidget *shadow)
    : QObject(surface), _surface(surface), _bar(bar), _shadow(shadow)
{
    _idle.setSingleShot(true);
    _idle.setInterval(refresh_ms);
    connect(&_idle, &QTimer::timeout, this, [this] { _set_active(false); });
    if (_bar)
        _watch(_bar);
    if (_shadow) {
        _shadow->installEventFilter(this);
        // The shadow is built from the bar as it looks on its own, glass
        // included, also when it is built while the picture is shown.
        // (Nor are the bar's paints for that rendering taken for Qt's paints
        // over the picture.)
        connect(_shadow, &DropShadowWidget::rendering_source, this, [this](bool started) {
            _shadow_rendering = started;
            if (!_backgrounds_off)
                return;
            for (const QPointer<QWidget> &widget : std::as_const(_suppressed))
                if (widget)
                    widget->setAttribute(Qt::WA_NoSystemBackground, !started);
        });
    }
}

OverlayPicture::~OverlayPicture()
{
    // The bar goes on painting itself: its backgrounds come back.
    _suppress_backgrounds(false);
}

void OverlayPicture::_watch(QObject *object)
{
    object->installEventFilter(this);
    for (QObject *child : object->children())
        if (child->isWidgetType())
            _watch(child);
}

bool OverlayPicture::_bar_shown() const
{
    return _surface && _bar && _surface->isVisible() && _bar->isVisible() && !_bar->size().isEmpty()
        && _surface->rect().intersects(place());
}

QRect OverlayPicture::_parent_rect() const
{
    if (!_bar)
        return QRect();
    QRect rect = _bar->geometry();
    if (_shadow && _shadow->isVisible() && _shadow->parentWidget() == _bar->parentWidget())
        rect |= _shadow->geometry();
    return rect;
}

QRect OverlayPicture::place() const
{
    if (!_surface || !_bar || _bar->window() != _surface->window())
        return QRect();
    const QRect rect = _parent_rect();
    return QRect(offset_in(_bar, _surface) + rect.topLeft() - _bar->pos(), rect.size());
}

void OverlayPicture::frame_arrived()
{
    if (!_bar_shown()) {
        _set_active(false);
        return;
    }
    _idle.start();
    if (!_active) {
        // Taken up after this frame's paint: the first frame of a start is
        // not held up by building the picture (and perhaps the shadow).
        if (!_activation_queued) {
            _activation_queued = true;
            QTimer::singleShot(0, this, [this] {
                _activation_queued = false;
                if (_idle.isActive() && _bar_shown())
                    _set_active(true);
            });
        }
        return;
    }
    if (_dirty || !_built.isValid() || _built.elapsed() >= refresh_ms || place() != _picture_place)
        _rebuild();
}

void OverlayPicture::_set_active(bool active)
{
    if (active == _active)
        return;
    _active = active;
    if (active) {
        _rebuild();
        return;
    }
    _idle.stop();
    _suppress_backgrounds(false);
    _suppressed.clear();
    const QRect old = _picture_place;
    _picture = QImage();
    _picture_place = QRect();
    _covered = QRegion();
    // The surface paints that place again without the picture, and the bar
    // paints itself over it.
    if (_surface && !old.isEmpty())
        _surface->update(old);
}

void OverlayPicture::_suppress_backgrounds(bool suppress)
{
    // Qt fills a style sheet's (or an auto-filled) background itself before
    // the paint event it sends; dropping the event leaves that fill, which
    // would lay the glass once more over the picture. While the picture is
    // shown, those backgrounds are switched off.
    _backgrounds_off = suppress;
    for (const QPointer<QWidget> &widget : std::as_const(_suppressed))
        if (widget)
            widget->setAttribute(Qt::WA_NoSystemBackground, suppress);
}

void OverlayPicture::_find_backgrounds()
{
    _suppress_backgrounds(false);
    _suppressed.clear();
    if (!_bar)
        return;
    QList<QWidget *> widgets = _bar->findChildren<QWidget *>();
    widgets.prepend(_bar);
    for (QWidget *widget : std::as_const(widgets))
        if ((widget->testAttribute(Qt::WA_StyledBackground) || widget->autoFillBackground())
            && !widget->testAttribute(Qt::WA_NoSystemBackground))
            _suppressed.append(widget);
}

void OverlayPicture::_mark_dirty()
{
    _dirty = true;
    if (!_active || _rebuild_queued)
        return;
    // Built outside the event that announced the change (a resize, a press),
    // once the bar has settled, and not inside a paint.
    _rebuild_queued = true;
    QTimer::singleShot(0, this, [this] {
        _rebuild_queued = false;
        if (_active && _dirty)
            _rebuild();
    });
}

void OverlayPicture::_rebuild()
{
    _dirty = false;
    _built.restart();
    const QRect old = _picture_place;
    _find_backgrounds();
    if (!_bar_shown()) {
        _picture = QImage();
        _picture_place = QRect();
        if (_surface && !old.isEmpty())
            _surface->update(old);
        return;
    }
    const QRect place = this->place();
    const QRect rect = _parent_rect();
    const QPoint bar_at = _bar->pos() - rect.topLeft();
    const qreal dpr = _surface->devicePixelRatioF();
    // The last picture's memory is drawn into again when it has the size:
    // a fresh image four times a second would only spread the heap.
    QImage picture = std::move(_picture);
    _picture = QImage();
    if (picture.size() != place.size() * dpr || !picture.isDetached())
        picture = QImage(place.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    _rendering = true;
    if (_shadow && _shadow->isVisible() && !_shadow->size().isEmpty()) {
        // The shadow as its widget draws it: its image placed against the
        // bar, within the widget's rectangle.
        const QImage shade = _shadow->shadow_image();
        if (!shade.isNull()) {
            QPainter painter(&picture);
            painter.setClipRect(QRect(_shadow->pos() - rect.topLeft(), _shadow->size()));
            painter.drawImage(bar_at + _shadow->shadow_origin(), shade);
        }
    }
    // On transparency and without the palette's window fill, as the bar is
    // composed over the video on screen.
    _bar->render(&picture, bar_at, QRegion(), QWidget::DrawChildren);
    _rendering = false;
    _suppress_backgrounds(true);
    _picture = std::move(picture);
    _picture_place = place;
    _surface->update(QRegion(old) + place);
}

void OverlayPicture::paint(QPainter &painter, const QRegion &painted)
{
    if (!_active || _picture.isNull() || !_bar_shown() || place() != _picture_place)
        return;
    painter.drawImage(_picture_place.topLeft(), _picture);
    _covered += painted & _picture_place;
    if (!_clear_covered_queued) {
        // Only the paint now going on (the bar's own widgets follow the
        // surface in it) is covered; a later render of the bar is not.
        _clear_covered_queued = true;
        QTimer::singleShot(0, this, [this] {
            _clear_covered_queued = false;
            _covered = QRegion();
        });
    }
}

bool OverlayPicture::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Paint: {
        if (!_active || _rendering || _shadow_rendering || _covered.isEmpty() || !_surface)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const QPoint offset = offset_in(widget, _surface);
        const QRegion region = static_cast<QPaintEvent *>(event)->region();
        const QRegion rest = region - _covered.translated(-offset);
        // What the picture the surface has just drawn shows already is not
        // painted again; a part it does not cover (the shadow beyond the
        // video's edge) is painted as usual, inside this same paint.
        if (rest.isEmpty())
            return true;
        if (rest == region)
            return false;
        QPaintEvent uncovered(rest);
        QCoreApplication::sendEvent(widget, &uncovered);
        return true;
    }
    case QEvent::ChildAdded: {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child->isWidgetType())
            _watch(child);
        _mark_dirty();
        break;
    }
    case QEvent::ChildRemoved:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::LanguageChange:
    case QEvent::DynamicPropertyChange:
    case QEvent::LayoutRequest:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        _mark_dirty();
        break;
    default:
        break;
    }
    return false;
}
