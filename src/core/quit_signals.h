#pragma once
// The signals that end a session from outside: SIGTERM (a logout, `kill`),
// SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal goes away). Each
// quits the program the way closing its window does, so the place in the
// file is saved and the socket and the lock are taken away. The handler does
// nothing but note the signal and write a byte into a pipe; the event loop
// reads the pipe and does the work. A second signal of the same kind ends
// the program at once, as it would without us; so does the first one when
// the orderly quit has not ended the program a few seconds after it (the
// window's thread may be stuck in a library and never read the pipe).
#include <QObject>

class QSocketNotifier;

namespace quit_signals {

// Catches the signals from now on; one left ignored by whoever started us
// (nohup, a background job) stays ignored. Call once, early: a signal
// before this ends the program as it always did.
void install();

// The signal caught so far, or 0. For the waits before the event loop runs.
int received();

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
