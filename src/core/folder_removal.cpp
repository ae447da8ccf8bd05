#include "core/folder_removal.h"

#include "core/folder_removal_walk.h"
#include "core/protected_folders.h"
#include "core/shown_name.h"
#include "core/translations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#ifdef Q_OS_WIN
bool windows_file_id(const QString &path, bool follow, BY_HANDLE_FILE_INFORMATION &info)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return ok;
}
#endif

namespace {

// Every mount point the system lists, as absolute paths. Other devices are
// found by the device check as well; this list also finds a bind mount, which
// shows the device of the file system it was taken from.
QStringList mount_points()
{
    QStringList out;
#ifdef Q_OS_LINUX
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "id parent major:minor root mount-point options ...": spaces, tabs,
        // line feeds and backslashes in the mount point are written in octal.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray &raw = fields.at(4);
        QByteArray decoded;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                bool ok = false;
                const int code = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    decoded.append(char(code));
                    i += 3;
                    continue;
                }
            }
            decoded.append(raw.at(i));
        }
        out << QDir::cleanPath(QFile::decodeName(decoded));
    }
#endif
    return out;
}

} // namespace

FolderIdentity folder_identity(const QString &folder)
{
    FolderIdentity identity;
    const QString path = folder.isEmpty() ? QStringLiteral(".") : folder;
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info;
    if (!windows_file_id(path, true, info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
#endif
    identity.valid = true;
    return identity;
}

FileIdentity file_identity(const QString &path)
{
    FileIdentity identity;
    if (path.isEmpty())
        return identity;
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info;
    if (!windows_file_id(path, true, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return identity;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
#endif
    identity.valid = true;
    return identity;
}

QString path_for_message(const QString &path)
{
    // Long enough for any ordinary path; a tree thousands of folders deep
    // would otherwise make a message box wider and taller than the screen.
    constexpr int kLongest = 160;
    constexpr int kHead = 60;
    // Shown by the rule for every name: a control character or a direction
    // override in a name never acts in the message.
    const QString native = shown_text(QDir::toNativeSeparators(path));
    if (native.size() <= kLongest)
        return native;
    int head = kHead;
    int tail = native.size() - (kLongest - kHead - 1);
    // Never half of a character written as two.
    if (native.at(head - 1).isHighSurrogate())
        --head;
    if (native.at(tail).isLowSurrogate())
        ++tail;
    return native.left(head) + QChar(0x2026) + native.mid(tail);
}

FolderRemovalResult remove_folder_tree(const QString &folder, const FolderIdentity &offered,
                                       const FolderRemovalSeams &seams)
{
    FolderRemovalResult result;
    const QString written = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    const QFileInfo written_info(written);
    if (!written_info.isDir()) {
        result.outcome = FolderRemovalOutcome::Missing;
        return result;
    }
    // The folder is opened where it really is, so that a folder reached
    // through a link is not left behind its link.
    const QString real = written_info.canonicalFilePath();
    if (real.isEmpty()) {
        result.outcome = FolderRemovalOutcome::Missing;
        return result;
    }
    if (is_protected_folder(written) || is_protected_folder(real)) {
        result.outcome = FolderRemovalOutcome::Protected;
        result.entry = real;
        return result;
    }
    // A file system mounted anywhere below, even where the walk would not
    // look (under a folder it cannot read), or on the folder itself.
    const QString below = real.endsWith(QLatin1Char('/')) ? real : real + QLatin1Char('/');
    for (const QString &mount : mount_points()) {
        if (mount == real || mount.startsWith(below)) {
            result.outcome = FolderRemovalOutcome::OtherFileSystem;
            result.entry = mount;
            return result;
        }
    }
#ifdef Q_OS_WIN
    const bool through_link = written_info.isSymLink() || written_info.isJunction();
#else
    const bool through_link = written_info.isSymLink();
#endif
    return remove_real_tree({written, real, through_link, offered, ProtectedFolders::take(), seams});
}

QString folder_removal_problem(const FolderRemovalResult &result, const Translator &t)
{
    const QString entry = path_for_message(result.entry);
    QString reason;
    switch (result.outcome) {
    case FolderRemovalOutcome::Removed:
    case FolderRemovalOutcome::Missing:
        return QString();
    case FolderRemovalOutcome::LinkKept:
        // The folder and all in it went: only the link is left to tell of.
        if (result.error.isEmpty())
            return format_text(t(QStringLiteral("folder_link_replaced")), {{QStringLiteral("path"), entry}});
        return format_text(t(QStringLiteral("folder_link_not_removed")),
                           {{QStringLiteral("path"), entry}, {QStringLiteral("error"), result.error}});
    case FolderRemovalOutcome::Protected:
        reason = t(QStringLiteral("protected_folder_refused"));
        break;
    case FolderRemovalOutcome::Changed:
        if (result.entry.isEmpty())
            return t(QStringLiteral("folder_changed_after_file"));  // says that nothing else went
        reason = format_text(t(QStringLiteral("folder_entry_replaced")), {{QStringLiteral("path"), entry}});
        break;
    case FolderRemovalOutcome::OtherFileSystem:
        reason = format_text(t(QStringLiteral("folder_holds_other_file_system")), {{QStringLiteral("path"), entry}});
        break;
    case FolderRemovalOutcome::Failed:
        reason = format_text(t(QStringLiteral("folder_entry_not_removed")),
                             {{QStringLiteral("path"), entry}, {QStringLiteral("error"), result.error}});
        break;
    case FolderRemovalOutcome::Stopped:
        reason = t(QStringLiteral("folder_removal_stopped"));
        break;
    }
    const QString outcome = result.removed == 0
                                ? t(QStringLiteral("folder_only_file_removed"))
                                : format_text(t(QStringLiteral("folder_partly_removed")),
                                              {{QStringLiteral("removed"), QString::number(result.removed)},
                                               {QStringLiteral("left"), QString::number(result.left)}});
    return reason + QStringLiteral("\n\n") + outcome;
}
