#pragma once
// Where this user's single-instance channel lives, and who may be at its
// other end. Another account on the same machine never receives a message,
// never holds the name, and is never waited for: the socket and its lock are
// kept in a folder only this user can use, and each end of a connection
// checks that the other runs as this user.
//
// Unix: the socket "<folder>/<name>" and the lock beside it, where <folder>
// is $XDG_RUNTIME_DIR when that is a folder (not a link) of this user's
// with mode 0700; otherwise "<temp>/lumora-<uid>", made with mode 0700, or,
// when something not this user's alone stands at that name, the first of
// "<temp>/lumora-<uid>-1" ... "-15" that is (or can be made) so.
// Windows: a named pipe whose name carries the user's SID, made with
// QLocalServer::UserAccessOption.
#include <QString>
#include <QtGlobal>

// The folder by the rule above, for the given $XDG_RUNTIME_DIR (empty when
// unset) and temporary folder; made when missing. Empty when no folder can
// be had; `problem`, if given, then says why. Unix only.
QString private_channel_folder(const QString &runtime_dir, const QString &temp_dir, QString *problem = nullptr);

// The full name to listen or connect at for the bare name `name` (a socket
// path, or a per-user pipe name); empty when this user has no private place.
QString channel_name(const QString &name);

// Why this user has no private place for the channel, or empty.
QString channel_problem();

// True when the entry at the full name `full_name` may be this user's
// server: a socket owned by this user (Unix). Nothing else there is ever
// connected to.
bool channel_entry_is_own(const QString &full_name);

// True when the process at the other end of the connected local socket
// `descriptor` runs as this user.
bool peer_is_this_user(qintptr descriptor);
