/*
 * Tries the display connection before Qt does, using plain sockets and, where built in, xcb. The
 * command line and environment give an ordered list of platforms, and each is probed in turn until
 * one answers or cannot be probed. Failures collect as text and are returned only when the whole
 * list failed. Each probe closes its connection again, so nothing is kept open.
 */
#include "core/display_check.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
#define LUMORA_CHECK_DISPLAY 1
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#ifdef LUMORA_HAVE_XCB
#include <xcb/xcb.h>
#endif

#ifdef LUMORA_CHECK_DISPLAY
namespace {

// The value after a Qt option (`-platform x`, `--platform x`), or nothing.
QByteArray option_value(int argc, char **argv, const char *name)
{
    QByteArray value;
    // Stops one short of the end, so an option without a value is ignored; when an option is
    // repeated, the last one wins.
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArray arg(argv[i]);
        if (arg.startsWith("--"))
            arg.remove(0, 1);
        if (arg == name)
            value = argv[i + 1];
    }
    return value;
}

// The platforms Qt tries, in its order: the option, else QT_QPA_PLATFORM,
// else Wayland in a Wayland session, then X.
QList<QByteArray> platform_candidates(int argc, char **argv)
{
    QByteArray chosen = option_value(argc, argv, "-platform");
    if (chosen.isEmpty())
        chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.isEmpty()) {
        QList<QByteArray> order;
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
            order << "wayland";
        order << "xcb";
        return order;
    }
    QList<QByteArray> order;
    for (const QByteArray &name : chosen.split(';')) {
        // Drops the parameters after the colon: "wayland;xcb:a=1" gives wayland, then xcb.
        const QByteArray base = name.split(':').first().trimmed();
        if (!base.isEmpty())
            order << base;
    }
    return order;
}

// Empty when an X display answers at the name; else what was tried.
QString try_xcb(int argc, char **argv)
{
    QByteArray display = option_value(argc, argv, "-display");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("xcb: DISPLAY is not set");
#ifdef LUMORA_HAVE_XCB
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool answered = connection && xcb_connection_has_error(connection) == 0;
    // xcb hands back an object even for a failed connection, and it too must be released.
    if (connection)
        xcb_disconnect(connection);
    if (!answered)
        return QStringLiteral("xcb: ") + QString::fromLocal8Bit(display);
#endif
    // Without xcb built in, a DISPLAY that is set counts as reachable.
    return QString();
}

// Empty when a Wayland compositor listens at the socket; else what was tried.
QString try_wayland()
{
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = "wayland-0";
    QByteArray path = name;
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return QStringLiteral("wayland: XDG_RUNTIME_DIR is not set");
        path = runtime + '/' + name;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Equality is refused too, since the terminating zero needs a byte: with a sun_path of 108
    // bytes, a path of 107 fits. The zeroed address supplies that byte after the copy.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return QStringLiteral("wayland: ") + QString::fromLocal8Bit(path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return answered ? QString() : QStringLiteral("wayland: ") + QString::fromLocal8Bit(path);
}

} // namespace
#endif

QString unreachable_display(int argc, char **argv)
{
#ifdef LUMORA_CHECK_DISPLAY
    QStringList tried;
    for (const QByteArray &platform : platform_candidates(argc, argv)) {
        QString failure;
        if (platform == "xcb")
            failure = try_xcb(argc, argv);
        else if (platform.startsWith("wayland"))
            failure = try_wayland();
        else
            return QString();  // offscreen, eglfs, vnc...: nothing to try here
        // One reachable platform is enough, whatever failed before it.
        if (failure.isEmpty())
            return QString();
        tried << failure;
    }
    // Two failures read "wayland: /run/user/1000/wayland-0, xcb: :0"; an empty list of candidates
    // gives an empty text, which means no objection.
    return tried.join(QStringLiteral(", "));
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return QString();
#endif
}
