#include "core/compositing.h"

#include <QByteArray>
#include <QGuiApplication>

#if defined(LUMORA_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

std::optional<bool> &override_value()
{
    static std::optional<bool> value;
    return value;
}

#if defined(LUMORA_HAVE_XCB) && QT_CONFIG(xcb)
// The number of the X screen the program shows on, as DISPLAY names it
// (":0" is screen 0, ":0.1" screen 1).
int x11_screen_number()
{
    char *host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    return screen;
}

// Whether the X screen has a compositing manager; nullopt when the server
// could not be asked.
std::optional<bool> x11_composites()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return std::nullopt;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x11_screen_number());
    // Only an existing atom: a selection nobody ever named has no owner.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()),
                              nullptr);
    if (!atom)
        return std::nullopt;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return std::nullopt;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
#endif

} // namespace

bool desktop_composites()
{
    if (override_value())
        return *override_value();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
#if defined(LUMORA_HAVE_XCB) && QT_CONFIG(xcb)
        // A server that cannot be asked is taken as one without: an opaque
        // window looks right either way, a translucent one only with.
        return x11_composites().value_or(false);
#else
        return false;
#endif
    }
    return true;
}

void set_desktop_composites_override(std::optional<bool> composites)
{
    override_value() = composites;
}
