// The single-instance channel's place on Windows: a named pipe whose name
// carries this user's SID, so each account of the machine has its own; the
// server makes it with QLocalServer::UserAccessOption, so only this user may
// connect to it.
#include "app/channel_place.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QByteArray>

#include <windows.h>
#include <sddl.h>

namespace {

// The SID of the user this process runs as, as text ("S-1-5-21-..."), or
// empty when it cannot be read.
QString read_user_sid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    QString sid;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        QByteArray buffer(int(size), '\0');
        if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.constData());
            LPWSTR text = nullptr;
            if (::ConvertSidToStringSidW(user->User.Sid, &text)) {
                sid = QString::fromWCharArray(text);
                ::LocalFree(text);
            }
        }
    }
    ::CloseHandle(token);
    return sid;
}

const QString &user_sid()
{
    static const QString sid = read_user_sid();
    return sid;
}

} // namespace

QString private_channel_folder(const QString &, const QString &, QString *problem)
{
    // Pipes have no folder: the user's SID in the name keeps them apart.
    if (problem)
        *problem = QStringLiteral("named pipes have no folder");
    return QString();
}

QString channel_name(const QString &name)
{
    if (user_sid().isEmpty())
        return QString();
    return name + QLatin1Char('.') + user_sid();
}

QString channel_problem()
{
    return user_sid().isEmpty() ? QStringLiteral("the user's identity cannot be read") : QString();
}

bool channel_entry_is_own(const QString &)
{
    // The pipe's access list (UserAccessOption) admits only this user.
    return true;
}

bool peer_is_this_user(qintptr)
{
    return true;
}

#endif // Q_OS_WIN
