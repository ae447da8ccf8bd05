// The processes tst_quit_signals sends signals to. Each installs the quit
// signals first thing, as the player's main does.
//
//   held <how> <file> <lock> <server> <display>
//     Takes the lock at <lock>, listens under the bare channel name <server>
//     as a first copy does, connects to the local server at <display> (it
//     stands for the display connection, whose end takes the window away),
//     says "reading" and reads <file> on its main thread. The file is on a
//     share whose reads never answer: the main thread stays in the kernel.
//     <how> is "cached", a read through the page cache, which waits for the
//     share's answer in a way only killing the process ends; or "direct", a
//     read past the cache, whose request the share has taken: then not even
//     that ends the wait, and the process cannot be reaped while it lasts;
//     or "exit", an Exit of the program (its quit from within begins) whose
//     close of <file> then waits, the share holding its flush; it begins
//     once a line comes on its input.
//   child <out>
//     Starts a detached shell, as opening a folder in the file manager
//     does, that writes the signals it has blocked to <out>.
#include "app/ipc.h"
#include "core/lock_file.h"
#include "core/quit_signals.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Ignore : IpcReceiver {
    void handle_ipc_message(const QString &) override {}
};

int held(char **argv)
{
    const bool direct = std::strcmp(argv[2], "direct") == 0;
    const bool exit = std::strcmp(argv[2], "exit") == 0;
    ++argv;
    LockFile lock(QFile::decodeName(argv[3]));
    if (lock.try_lock() != LockFile::Status::Locked)
        return 3;
    Ignore receiver;
    QLocalServer *server = setup_ipc_server(&receiver, QFile::decodeName(argv[4]), true);
    if (!server->isListening())
        return 4;
    QLocalSocket display;
    display.connectToServer(QFile::decodeName(argv[5]));
    if (!display.waitForConnected(10000))
        return 5;
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (fd < 0)
        return 6;
    std::printf("reading\n");
    std::fflush(stdout);
    if (exit) {
        // Once the test has seen the channel held.
        char go[4] = {};
        if (std::fgets(go, sizeof go, stdin) == nullptr)
            return 9;
        quit_signals::quit_begins();
        ::close(fd);
        return 0;  // only once the share is gone, or by the last resort
    }
    alignas(4096) static char block[4096];
    [[maybe_unused]] const ssize_t n = ::read(fd, block, sizeof block);
    // Only once the share is gone.
    return 7;
}

int child(char **argv)
{
    const QString out = QFile::decodeName(argv[2]);
    return QProcess::startDetached(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), QStringLiteral("grep '^SigBlk:' /proc/self/status > \"$0\""), out})
               ? 0
               : 8;
}

} // namespace

int main(int argc, char **argv)
{
    quit_signals::install();
    QCoreApplication app(argc, argv);
    if (argc == 7 && std::strcmp(argv[1], "held") == 0)
        return held(argv);
    if (argc == 3 && std::strcmp(argv[1], "child") == 0)
        return child(argv);
    return 2;
}
