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

// The program quits from within (its Exit, the window's last close): the
// same last resort as a signal's counts from now, so a thread held in the
// kernel (a close on a share that stopped answering) can neither keep the
// program from ending nor keep the names that tell a later start that it
// runs. The exit status is 0 then, or a signal's caught meanwhile. Does
// nothing unless install() ran.
void quit_begins();

// While it lives, this thread has the quit signals as the program found
// them (one it takes is handed to the receiving thread): for a call that
// may start a program in a way that runs no fork handler (posix_spawn,
// GLib's spawning of GStreamer's plugin scanner), whose child would
// otherwise start with them blocked.
class SignalsAsFound {
public:
    SignalsAsFound();
    ~SignalsAsFound();
    SignalsAsFound(const SignalsAsFound &) = delete;
    SignalsAsFound &operator=(const SignalsAsFound &) = delete;

private:
    alignas(8) unsigned char _saved[128] = {};
    bool _active = false;
};

// An entry of ours (a socket, a lock) whose name tells a later start that
// this copy runs: the last resort takes it away from `path` before it ends
// the program, only while the name still holds this very entry (device and
// inode). Returns what to hand to forget_entry, or -1 when it cannot be kept
// in mind (too many are).
int remember_entry(const QByteArray &path, quint64 device, quint64 inode);
// The entry is no longer ours to take away (it is being taken away now).
void forget_entry(int remembered);

// For tests of the last resort's removal of an entry.
namespace seams {
// `hook(step)` runs inside take_away: 1 once the name was found to hold the
// entry, before it is moved aside; 2 before it is removed by its name.
void set_between_steps(void (*hook)(int step));
// Takes the entry (`path`, device and inode) away as the last resort does.
void take_away(const QByteArray &path, quint64 device, quint64 inode);
} // namespace seams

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
