/*
 * Tells whether the desktop prefers a light or a dark scheme. system_color_scheme answers from
 * g_override when it is set, and otherwise needs a QGuiApplication before it calls query_platform.
 * The preprocessor keeps one of the three query_platform bodies, chosen by Qt version first and
 * platform second. The override is the only state kept between calls and has no lock, so set and
 * read it from one thread.
 */
#include "core/platform_theme.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QVariant>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <QSettings>
#elif QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

namespace {

// An override of Unknown still counts as an answer; only an empty optional lets the question
// through to the platform.
std::optional<SystemColorScheme> g_override;

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)

SystemColorScheme query_platform()
{
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return SystemColorScheme::Dark;
    case Qt::ColorScheme::Light:
        return SystemColorScheme::Light;
    default:
        return SystemColorScheme::Unknown;
    }
}

#elif defined(Q_OS_WIN)

SystemColorScheme query_platform()
{
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant value = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (!value.isValid())
        return SystemColorScheme::Unknown;  // older Windows: no dark mode at all
    // toInt gives 0 on failure, which would read as Dark below, so ok has to be tested first.
    bool ok = false;
    const int light = value.toInt(&ok);
    if (!ok)
        return SystemColorScheme::QueryFailed;
    return light == 0 ? SystemColorScheme::Dark : SystemColorScheme::Light;
}

#else

// The portal's reply may come wrapped in one or two variants (Read wraps the
// value once more than ReadOne).
QVariant unwrap(QVariant v)
{
    // For a reply wrapped twice around 1, the first two passes each strip a layer and the third
    // finds a plain number and stops.
    for (int i = 0; i < 3; ++i) {
        if (v.userType() == qMetaTypeId<QDBusVariant>())
            v = v.value<QDBusVariant>().variant();
        else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto arg = v.value<QDBusArgument>();
            // An array or structure is left as it is; toUInt then fails on it and the caller
            // reports QueryFailed.
            if (arg.currentType() != QDBusArgument::VariantType)
                break;
            QDBusVariant inner;
            arg >> inner;
            v = inner.variant();
        } else {
            break;
        }
    }
    return v;
}

SystemColorScheme query_platform()
{
    // The bus and the portal are optional on a Linux desktop; missing either
    // means the desktop states no preference.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return SystemColorScheme::Unknown;

    // Limits each call, during which the calling thread blocks; ReadOne followed by Read can thus
    // take about 500 ms.
    constexpr int timeout_ms = 250;
    const auto ask = [&](const char *method) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QString::fromLatin1(method));
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        return bus.call(call, QDBus::Block, timeout_ms);
    };
    QDBusMessage reply = ask("ReadOne");
    // Only an unknown method is worth a second call. A timeout or an absent portal is also an
    // ErrorMessage, but goes straight to Unknown without another wait.
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        reply = ask("Read");  // portals before version 2
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return SystemColorScheme::Unknown;

    const QVariant value = unwrap(reply.arguments().constFirst());
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return SystemColorScheme::QueryFailed;
    switch (scheme) {
    case 0:
        return SystemColorScheme::Unknown;
    case 1:
        return SystemColorScheme::Dark;
    case 2:
        return SystemColorScheme::Light;
    default:
        return SystemColorScheme::QueryFailed;
    }
}

#endif

} // namespace

SystemColorScheme system_color_scheme()
{
    // Tested before the application check, so a forced scheme works without a QGuiApplication.
    if (g_override)
        return *g_override;
    // The scheme belongs to the running GUI application; without one there is
    // nothing to ask.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return SystemColorScheme::QueryFailed;
    return query_platform();
}

void set_system_color_scheme_override(std::optional<SystemColorScheme> scheme)
{
    g_override = scheme;
}
