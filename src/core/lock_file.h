#pragma once
// A lock that running copies (and starts) take turns on, kept as a file: made
// with an exclusive create, it holds the holder's process id, program, host
// and boot, the text Qt's QLockFile writes, so either reads the other's. On
// Unix the holder also keeps the file itself locked (flock) while it holds
// it, as Qt's lock does: a file that stays locked is held whatever its text
// says, and one is judged and taken away only while the one who judges it
// has that lock.
//
// The name is input like any path: whatever is found there that cannot be
// read as a lock (nothing in it, text that is no lock, a folder, a link, a
// FIFO, a device) is a leftover and is taken away at once. Nothing at the
// name is ever opened in a way that could block, a link is never followed
// (what it leads to is never written), and what is judged and what is taken
// away are the same entry, told by device and inode.
#include <QString>

#include <functional>
#include <memory>

class LockFile {
public:
    enum class Status {
        Locked,       // this object holds the lock
        Held,         // a live holder has it
        Unavailable,  // no lock can be made at this name (a read-only folder,
                      // an entry that cannot be taken away)
    };

    explicit LockFile(const QString &path);
    ~LockFile();  // releases the lock if held
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // A lock older than this counts as left behind even while its holder
    // lives (the holder is stuck), when the file itself is not kept locked
    // (a holder that does not lock it, a file system without such locks).
    // 0, the default: only the lock of a holder that is gone, or of a
    // process of another program, is.
    void set_stale_after_ms(int ms);
    // The lock guards something of this machine only (a local socket): a lock
    // written on another host cannot be held by anything that could answer.
    void set_this_machine_only(bool only);

    // One try; never waits.
    Status try_lock();
    // Tries until it holds the lock, no lock can be made, or `timeout_ms`
    // has passed (then Held).
    Status try_lock_for(int timeout_ms);

    bool is_locked() const;
    void unlock();

    // The holder named by the lock at the name now, or 0 when there is no
    // readable lock there.
    qint64 holder_pid() const;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// Where a test looks in on a start taking a lock: once it made its file,
// just before it takes the file's own lock (the moment another start judging
// the name could open the file and lock it first). Process-wide; set only by
// tests.
struct LockFileSeams {
    std::function<void(const QString &path)> made;
};
LockFileSeams &lock_file_seams();
