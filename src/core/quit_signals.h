#pragma once
// The signals that end a session from outside: SIGTERM (a logout, `kill`),
// SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal goes away). Each
// quits the program the way closing its window does, so the place in the
// file is saved and the socket and the lock are taken away.
//
// A thread of its own receives them; every other thread keeps them blocked.
// A thread waiting in the kernel (a read from a share whose server stopped
// answering) may never leave its system call, and a signal the kernel gave
// to it would never be acted on. The receiving thread notes the signal and
// writes a byte into a pipe; the event loop reads the pipe and does the
// work. A second signal of the same kind ends the program at once, as it
// would without us; so does the first one when the orderly quit has not
// ended the program 5 seconds after it (the window's thread may be stuck
// and never read the pipe). Either way, before the program ends, the names
// that tell a later start that this copy runs are taken away and the
// program's connections are shut: a thread stuck in the kernel keeps the
// process, and everything it has open, from ending until its call returns,
// and a later start must not wait for that.
#include <QByteArray>
#include <QObject>
#include <QtGlobal>

class QSocketNotifier;

namespace quit_signals {

// Catches the signals from now on; one left ignored by whoever started us
// (nohup, a background job) stays ignored. Call once, first thing in main,
// before any thread exists: threads take the blocked signals from the thread
// that makes them. A signal before this ends the program as it always did.
void install();

// The signal caught so far, or 0. For the waits before the event loop runs.
int received();

// An entry of ours (a socket, a lock) whose name tells a later start that
// this copy runs: the last resort takes it away from `path` before it ends
// the program, only while the name still holds this very entry (device and
// inode). Returns what to hand to forget_entry, or -1 when it cannot be kept
// in mind (too many are).
int remember_entry(const QByteArray &path, quint64 device, quint64 inode);
// The entry is no longer ours to take away (it is being taken away now).
void forget_entry(int remembered);

} // namespace quit_signals

// Reports a caught signal in the event loop of the thread it lives in,
// also one caught before it was made.
class QuitSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit QuitSignalWatcher(QObject *parent = nullptr);

signals:
    void quit_requested(int signal);

private:
    QSocketNotifier *_notifier = nullptr;
};
