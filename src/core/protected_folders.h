#pragma once
// Folders the program must never delete on the user's behalf, whatever a
// dialog box says: a file-system root, the system's shared folders (/tmp,
// /usr, /var, /home and the like), the user's home folder and the standard
// user folders (desktop, documents, downloads, music, pictures, videos), the
// home folder of every account on the machine, and any folder that holds one
// of them. The user's home is the one the password database names, whatever
// HOME says: HOME may be unset, "/" or another user's folder.
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The home folders the accounts of this machine keep, as the password
// database names them.
struct AccountHomes {
    QString own;       // the user running the program
    QStringList all;   // every account, the user's own included
};

// Replaces the password database as the source of account homes (tests give
// accounts of their own); an empty function restores the database.
void set_account_homes_source(std::function<AccountHomes()> source);

// The guarded folders and every folder above them, by device and inode, so
// that no spelling, link or bind mount can pass one off as another folder.
// Taken once before a removal; the removal compares each folder it enters.
class ProtectedFolders {
public:
    static ProtectedFolders take();

    // True when the folder with this identity is guarded or holds a guarded
    // folder at any depth.
    bool refuses(quint64 device, quint64 inode) const { return refused_.contains({device, inode}); }

private:
    QSet<QPair<quint64, quint64>> refused_;
};

// True when `folder` is such a folder. A relative path (and the empty text)
// is resolved against the current folder first, so the folder of "movie.mkv"
// is judged as the current folder it really is. Symbolic links are followed
// where the folder exists. Case-insensitive on Windows.
bool is_protected_folder(const QString &folder);
