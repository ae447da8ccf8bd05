#pragma once
// Shares that stop answering, as network shares do: a FUSE file system,
// mounted in a private temporary folder of the test, serving files and
// folders the test gives. Each kind of request (a lookup or a file's
// attributes, a listing of a folder, an open, a read, a close) can be made
// to stop answering at any moment; a request that does not answer waits
// until the share is let go, when it fails, so nothing stays held after the
// test.
//
// StallingShare serves files whose bytes the test gives, with no caching in
// the kernel, so that every lookup and every read reaches the share: a
// share that dies while its clip plays is met at once. It records every
// request with the thread that sent it, so a test can tell whether a
// program's main thread ever waited on it. HungShare is the plainest case:
// one file whose reads never answer.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <cstdio>  // RENAME_NOREPLACE
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <csignal>
#include <pthread.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#ifdef LUMORA_HAVE_FUSE3
#define FUSE_USE_VERSION 31
#include <fuse3/fuse_lowlevel.h>
#endif

namespace lumora_test {

// The kinds of request a share can stop answering.
enum ShareRequest : unsigned {
    kLookup = 1,   // looking a name up, or a file's or the folder's attributes
    kListing = 2,  // listing the folder
    kOpen = 4,     // opening a file
    kRead = 8,     // reading a file's bytes
    kEverything = kLookup | kListing | kOpen | kRead,
    kClose = 16,   // closing a file or a folder (flush, release)
    kChange = 32,  // deleting, or any change the share refuses
    kAllRequests = kEverything | kClose | kChange,
};

// One request a share received: which thread sent it (the kernel's id of
// the calling thread; a process's main thread has the process's id, 0 when
// the kernel sends it on its own), what it asked and of which path inside
// the share, and the step the test had named then.
struct ShareCall {
    pid_t tid = 0;
    QByteArray thread;  // that thread's name, when it could be read
    QByteArray op;      // "lookup", "getattr", "open", "flush", ...
    QByteArray path;    // "/sub/a.mp4"
    QString step;
};

#ifndef LUMORA_HAVE_FUSE3
// Built without libfuse3: no share can be mounted.
class StallingShare {
public:
    explicit StallingShare(unsigned = 0, int = 0) {}
    bool mounted() const { return false; }
    QString path() const { return QString(); }
    QString file_path(const QString &) const { return QString(); }
    void add_file(const QString &, const QByteArray &, off_t = -1) {}
    bool add_copy_of(const QString &, const QString & = QString()) { return false; }
    bool has(const QString &) const { return false; }
    void stall(unsigned) {}
    void answer(unsigned) {}
    int waiting(unsigned = kEverything) const { return 0; }
    int opens() const { return 0; }
    std::vector<ShareCall> calls() const { return {}; }
    std::vector<ShareCall> calls_from(pid_t) const { return {}; }
    int fail_waiting_from(pid_t, std::chrono::milliseconds) { return 0; }
    void mark(const QString &) {}
    void unmount() {}
};
class HungShare : public StallingShare {
public:
    explicit HungShare(const QString &) {}
    QString file_path() const { return QString(); }
    int waiting_reads() const { return 0; }
};
#else
class StallingShare {
public:
    // `stalled`: the kinds of request that do not answer from the start.
    // `cache_seconds`: how long the kernel may keep names and attributes
    // (0: every lookup reaches the share).
    explicit StallingShare(unsigned stalled = 0, int cache_seconds = 0)
        : _stalled(stalled), _cache_seconds(cache_seconds)
    {
        if (!_dir.isValid())
            return;
        Entry root;
        root.dir = true;
        _entries.push_back(root);  // inode 1, the share's own folder
        // auto_unmount: a helper of libfuse's unmounts the share when this
        // process ends however it ends (a crash, a test's time limit), so
        // no dead mount is left in the test's home.
        static const char *argv[] = {"lumora-stalling-share", "-o", "auto_unmount", nullptr};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
        static const fuse_lowlevel_ops ops = make_ops();
        _session = fuse_session_new(&args, &ops, sizeof(ops), this);
        if (!_session)
            return;
        const auto descriptors_before = open_descriptors();
        const std::vector<pid_t> children_before = child_processes();
        if (fuse_session_mount(_session, QFile::encodeName(_dir.path()).constData()) != 0) {
            fuse_session_destroy(_session);
            _session = nullptr;
            return;
        }
        find_unmount_helper(descriptors_before, children_before);
        wake_signal();  // its handler is in place before the loop may need waking
        _loop = std::thread([this] {
            fuse_session_loop(_session);
            _loop_done = true;
        });
        _mounted = true;
    }
    virtual ~StallingShare() { unmount(); }
    StallingShare(const StallingShare &) = delete;
    StallingShare &operator=(const StallingShare &) = delete;

    bool mounted() const { return _mounted; }
    // The share's folder.
    QString path() const { return _dir.path(); }
    QString file_path(const QString &name) const { return QDir(_dir.path()).filePath(name); }

    // Serves `bytes` as the file `name` ("a.mp4", or "sub/a.mp4": the
    // folders on the way are made), `size` bytes long (the rest zeros; -1:
    // as long as `bytes`). Nothing of the share's folder is touched through
    // the file system: a test whose own thread must send the share no
    // request fills it this way.
    void add_file(const QString &name, const QByteArray &bytes, off_t size = -1)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const QList<QByteArray> parts = name.toUtf8().split('/');
        fuse_ino_t parent = FUSE_ROOT_ID;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i].isEmpty())
                continue;
            fuse_ino_t found = child_of(parent, parts[i]);
            if (!found) {
                Entry folder;
                folder.name = parts[i];
                folder.parent = parent;
                folder.dir = true;
                _entries.push_back(folder);
                found = _entries.size();
            }
            parent = found;
        }
        Entry file;
        file.name = parts.last();
        file.parent = parent;
        file.bytes = bytes;
        file.size = size < 0 ? bytes.size() : size;
        _entries.push_back(file);
    }
    // Serves `bytes` as a new file in the place of the file `name` (a top
    // level one), as another program replacing it would; through the
    // share's own table, as add_file does.
    void replace_file(const QString &name, const QByteArray &bytes)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (const fuse_ino_t old = child_of(FUSE_ROOT_ID, name.toUtf8()))
                _entries[old - 1].removed = true;
        }
        add_file(name, bytes);
    }
    // Serves a copy of the local file `source` (as `name`, or its own name).
    bool add_copy_of(const QString &source, const QString &name = QString())
    {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        add_file(name.isEmpty() ? QFileInfo(source).fileName() : name, in.readAll());
        return true;
    }
    // Whether the share still serves `name` (it may have been deleted
    // through it); asks the share's own table, not the file system.
    bool has(const QString &name) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        fuse_ino_t ino = FUSE_ROOT_ID;
        for (const QByteArray &part : name.toUtf8().split('/'))
            if (!part.isEmpty() && !(ino = child_of(ino, part)))
                return false;
        return true;
    }

    // The kinds of request in `kinds` stop answering from now on.
    void stall(unsigned kinds)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stalled |= kinds;
    }
    // The kinds in `kinds` answer again, those waiting first.
    void answer(unsigned kinds)
    {
        std::vector<Pending> ready;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stalled &= ~kinds;
            auto keep = std::stable_partition(_pending.begin(), _pending.end(),
                                              [kinds](const Pending &p) { return !(p.kind & kinds); });
            ready.assign(keep, _pending.end());
            _pending.erase(keep, _pending.end());
        }
        for (Pending &p : ready)
            p.reply();
    }
    // How many requests of the kinds in `kinds` wait for an answer.
    int waiting(unsigned kinds = kEverything) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return int(std::count_if(_pending.begin(), _pending.end(),
                                 [kinds](const Pending &p) { return p.kind & kinds; }));
    }
    // How many opens of its files the share has answered.
    int opens() const { return _opens.load(); }
    // The requests of the thread `tid` that have waited `at_least` or
    // longer fail now, as a share that gave up would fail them; those of
    // other threads keep waiting. Their number.
    int fail_waiting_from(pid_t tid, std::chrono::milliseconds at_least)
    {
        std::vector<Pending> failing;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto now = std::chrono::steady_clock::now();
            auto keep = std::stable_partition(_pending.begin(), _pending.end(), [&](const Pending &p) {
                return !(p.tid == tid && now - p.since >= at_least);
            });
            failing.assign(keep, _pending.end());
            _pending.erase(keep, _pending.end());
        }
        for (Pending &p : failing)
            fuse_reply_err(p.req, EIO);
        return int(failing.size());
    }

    // Every request the share has received, in order, with the thread that
    // sent it: the kernel names the calling thread in each request.
    std::vector<ShareCall> calls() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    // Those sent by the thread `tid` (a process's main thread has the
    // process's id).
    std::vector<ShareCall> calls_from(pid_t tid) const
    {
        std::vector<ShareCall> out;
        for (const ShareCall &call : calls())
            if (call.tid == tid)
                out.push_back(call);
        return out;
    }
    // Names what the test does from now on: each request received is
    // recorded with it.
    void mark(const QString &step)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _step = step;
    }

    // Every request waiting fails, and every later one with them.
    void unmount()
    {
        if (!_mounted)
            return;
        _mounted = false;
        std::vector<Pending> failing;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _gone = true;
            failing.swap(_pending);
        }
        for (Pending &p : failing)
            fuse_reply_err(p.req, EIO);
        fuse_session_exit(_session);
        fuse_session_unmount(_session);
        // The loop waits in its read of the device for the next request. A
        // share still in use (a file the program keeps open) stays alive
        // after its unmount, so that read ends only when some request comes,
        // which may be never: a signal ends it, and the loop sees it should
        // stop.
        while (!_loop_done) {
            pthread_kill(_loop.native_handle(), wake_signal());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        _loop.join();
        fuse_session_destroy(_session);
        _session = nullptr;
        let_unmount_helper_go();
    }

private:
    // The helper that would unmount the share should this process end first
    // (auto_unmount) waits for this process's end of a socket to close: at
    // the process's exit, after the test's world is gone, when it could no
    // longer go to the share's folder. It is let go with the share instead.
    // Each open descriptor with what it names ("socket:[inode]"): a number
    // let go meanwhile may be given to something else.
    static std::vector<std::pair<int, QString>> open_descriptors()
    {
        std::vector<std::pair<int, QString>> found;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &name : fds.entryList(QDir::Files | QDir::System))
            found.emplace_back(name.toInt(), QFile::symLinkTarget(fds.filePath(name)));
        return found;
    }
    static std::vector<pid_t> child_processes()
    {
        std::vector<pid_t> found;
        for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (after.size() > 1 && after[1].toInt() == ::getpid())
                found.push_back(pid_t(name.toInt()));
        }
        return found;
    }
    // The helper's socket is the one new descriptor of a local stream
    // socket made here (its peer is this process) and left open for child
    // processes; the helper is the one new child running fusermount.
    void find_unmount_helper(const std::vector<std::pair<int, QString>> &descriptors_before,
                             const std::vector<pid_t> &children_before)
    {
        for (const auto &descriptor : open_descriptors()) {
            if (std::find(descriptors_before.begin(), descriptors_before.end(), descriptor) != descriptors_before.end())
                continue;
            const int fd = descriptor.first;
            int type = 0, domain = 0;
            socklen_t length = sizeof type;
            ucred peer{};
            socklen_t peer_length = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
                continue;
            length = sizeof domain;
            if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX
                || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0 || peer.pid != ::getpid()
                || (::fcntl(fd, F_GETFD) & FD_CLOEXEC))
                continue;
            _helper_socket = fd;
            // The programs a test starts do not hold the share's helper back.
            (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
            break;
        }
        for (const pid_t child : child_processes()) {
            if (std::find(children_before.begin(), children_before.end(), child) != children_before.end())
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("fusermount"))
                _helper = child;
        }
    }
    // The share is unmounted already: the helper has nothing left to do and
    // is ended, while the test's folders are still there. (Woken instead,
    // it would look for the mount and say it found none.) Without its
    // number, it is woken.
    void let_unmount_helper_go()
    {
        if (_helper > 0)
            ::kill(_helper, SIGKILL);  // it holds off other signals, so as not to end with its process group
        if (_helper_socket >= 0)
            ::close(_helper_socket);
        _helper_socket = -1;
        if (_helper <= 0)
            return;
        for (int i = 0; i < 500 && ::waitpid(_helper, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _helper = 0;
    }

    // A file or folder; its inode is its place in the table plus one.
    struct Entry {
        QByteArray name;
        fuse_ino_t parent = 0;
        bool dir = false;
        bool removed = false;
        QByteArray bytes;
        off_t size = 0;
    };
    struct Pending {
        unsigned kind;
        fuse_req_t req;
        std::function<void()> reply;  // the answer once the kind answers again
        pid_t tid = 0;                // the thread that sent it
        std::chrono::steady_clock::time_point since;
    };

    // A signal whose handler does nothing and restarts no call: sent to the
    // loop's thread, it ends a read that waits.
    static int wake_signal()
    {
        static const int number = [] {
            const int chosen = SIGRTMAX - 2;
            struct sigaction action {};
            action.sa_handler = [](int) {};
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;
            sigaction(chosen, &action, nullptr);
            return chosen;
        }();
        return number;
    }

    static StallingShare &self(fuse_req_t req) { return *static_cast<StallingShare *>(fuse_req_userdata(req)); }

    // Records the request, then holds it when its kind does not answer, else
    // answers it now.
    void serve(unsigned kind, fuse_req_t req, const char *op, fuse_ino_t ino, const char *name,
               std::function<void()> reply)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            record(req, op, ino, name);
            if (_gone) {
                fuse_reply_err(req, EIO);
                return;
            }
            if (_stalled & kind) {
                _pending.push_back(Pending{kind, req, std::move(reply), fuse_req_ctx(req)->pid,
                                           std::chrono::steady_clock::now()});
                return;
            }
        }
        reply();
    }
    // A request the share does not carry out: recorded, held like `kind`,
    // then refused with `error`.
    void refuse(unsigned kind, fuse_req_t req, const char *op, fuse_ino_t ino, const char *name, int error)
    {
        serve(kind, req, op, ino, name, [req, error] { fuse_reply_err(req, error); });
    }

    // Under the lock.
    void record(fuse_req_t req, const char *op, fuse_ino_t ino, const char *name)
    {
        ShareCall call;
        call.tid = fuse_req_ctx(req)->pid;
        call.op = op;
        call.path = path_of(ino);
        if (name)
            call.path += (call.path.endsWith('/') ? "" : "/") + QByteArray(name);
        call.step = _step;
        // The thread's name helps tell which of a program's threads asked;
        // it is read from /proc, never from the share.
        QFile comm(QStringLiteral("/proc/%1/task/%1/comm").arg(call.tid));
        if (call.tid > 0 && comm.open(QIODevice::ReadOnly))
            call.thread = comm.readAll().trimmed();
        _calls.push_back(call);
    }

    // The entry with inode `ino`, or none (under the lock).
    Entry *entry_of(fuse_ino_t ino)
    {
        if (ino < FUSE_ROOT_ID || ino > _entries.size() || _entries[ino - 1].removed)
            return nullptr;
        return &_entries[ino - 1];
    }
    const Entry *entry_of(fuse_ino_t ino) const { return const_cast<StallingShare *>(this)->entry_of(ino); }
    const Entry *file_of(fuse_ino_t ino) const
    {
        const Entry *entry = entry_of(ino);
        return entry && !entry->dir ? entry : nullptr;
    }
    fuse_ino_t child_of(fuse_ino_t parent, const QByteArray &name) const
    {
        for (size_t i = 0; i < _entries.size(); ++i)
            if (!_entries[i].removed && _entries[i].parent == parent && _entries[i].name == name)
                return i + 1;
        return 0;
    }
    // The entry's path inside the share ("/" for the share's folder).
    QByteArray path_of(fuse_ino_t ino) const
    {
        if (ino == FUSE_ROOT_ID)
            return "/";
        if (ino < FUSE_ROOT_ID || ino > _entries.size())
            return "?" + QByteArray::number(qulonglong(ino));
        QByteArray path;
        for (int hops = 0; ino > FUSE_ROOT_ID && ino <= _entries.size() && hops < 64; ++hops) {
            path.prepend("/" + _entries[ino - 1].name);
            ino = _entries[ino - 1].parent;
        }
        return path;
    }

    struct stat stat_of(fuse_ino_t ino) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        struct stat st {};
        st.st_ino = ino;
        st.st_uid = getuid();
        st.st_gid = getgid();
        if (const Entry *entry = entry_of(ino)) {
            st.st_mode = entry->dir ? S_IFDIR | 0755 : S_IFREG | 0644;
            st.st_nlink = entry->dir ? 2 : 1;
            st.st_size = entry->dir ? 0 : entry->size;
        }
        return st;
    }

    void reply_entry(fuse_req_t req, fuse_ino_t ino)
    {
        fuse_entry_param entry {};
        entry.ino = ino;
        entry.attr = stat_of(ino);
        entry.attr_timeout = _cache_seconds;
        entry.entry_timeout = _cache_seconds;
        fuse_reply_entry(req, &entry);
    }

    static fuse_lowlevel_ops make_ops()
    {
        fuse_lowlevel_ops ops {};
        ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
            StallingShare &share = self(req);
            const QByteArray wanted(name);
            share.serve(kLookup, req, "lookup", parent, name, [&share, req, parent, wanted] {
                fuse_ino_t ino = 0;
                {
                    std::lock_guard<std::mutex> lock(share._mutex);
                    ino = share.child_of(parent, wanted);
                }
                if (!ino)
                    fuse_reply_err(req, ENOENT);
                else
                    share.reply_entry(req, ino);
            });
        };
        ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
            StallingShare &share = self(req);
            share.serve(kLookup, req, "getattr", ino, nullptr, [&share, req, ino] {
                const struct stat st = share.stat_of(ino);
                if (!st.st_mode) {
                    fuse_reply_err(req, ENOENT);
                    return;
                }
                fuse_reply_attr(req, &st, share._cache_seconds);
            });
        };
        ops.access = [](fuse_req_t req, fuse_ino_t ino, int) {
            StallingShare &share = self(req);
            share.serve(kLookup, req, "access", ino, nullptr, [&share, req, ino] {
                fuse_reply_err(req, share.stat_of(ino).st_mode ? 0 : ENOENT);
            });
        };
        ops.readlink = [](fuse_req_t req, fuse_ino_t ino) {
            self(req).refuse(kLookup, req, "readlink", ino, nullptr, EINVAL);
        };
        ops.statfs = [](fuse_req_t req, fuse_ino_t ino) {
            self(req).serve(kLookup, req, "statfs", ino, nullptr, [req] {
                struct statvfs st {};
                st.f_bsize = st.f_frsize = 4096;
                st.f_namemax = 255;
                fuse_reply_statfs(req, &st);
            });
        };
        ops.getxattr = [](fuse_req_t req, fuse_ino_t ino, const char *name, size_t) {
            self(req).refuse(kLookup, req, "getxattr", ino, nullptr, ENODATA);
            Q_UNUSED(name);
        };
        ops.listxattr = [](fuse_req_t req, fuse_ino_t ino, size_t size) {
            self(req).serve(kLookup, req, "listxattr", ino, nullptr, [req, size] {
                if (size == 0)
                    fuse_reply_xattr(req, 0);
                else
                    fuse_reply_buf(req, nullptr, 0);
            });
        };
        ops.opendir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
            // Answers at once: a listing that does not answer waits in its reads.
            StallingShare &share = self(req);
            {
                std::lock_guard<std::mutex> lock(share._mutex);
                share.record(req, "opendir", ino, nullptr);
                const Entry *entry = share.entry_of(ino);
                if (!entry || !entry->dir || share._gone) {
                    fuse_reply_err(req, share._gone ? EIO : entry ? ENOTDIR : ENOENT);
                    return;
                }
            }
            fuse_reply_open(req, fi);
        };
        ops.readdir = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
            StallingShare &share = self(req);
            share.serve(kListing, req, "readdir", ino, nullptr,
                        [&share, req, ino, size, off] { share.list(req, ino, size, off); });
        };
        ops.releasedir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
            self(req).refuse(kClose, req, "releasedir", ino, nullptr, 0);
        };
        ops.fsyncdir = [](fuse_req_t req, fuse_ino_t ino, int, fuse_file_info *) {
            self(req).refuse(kClose, req, "fsyncdir", ino, nullptr, 0);
        };
        ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
            StallingShare &share = self(req);
            fuse_file_info info = *fi;
            share.serve(kOpen, req, "open", ino, nullptr, [&share, req, ino, info]() mutable {
                {
                    std::lock_guard<std::mutex> lock(share._mutex);
                    const Entry *entry = share.entry_of(ino);
                    if (!entry || entry->dir) {
                        fuse_reply_err(req, entry ? EISDIR : ENOENT);
                        return;
                    }
                }
                // Every open asks the share again: no page of the file is
                // kept from one open to the next.
                info.keep_cache = 0;
                share._opens.fetch_add(1);
                fuse_reply_open(req, &info);
            });
        };
        ops.read = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
            StallingShare &share = self(req);
            share.serve(kRead, req, "read", ino, nullptr, [&share, req, ino, size, off] {
                QByteArray out;
                {
                    std::lock_guard<std::mutex> lock(share._mutex);
                    const Entry *file = share.file_of(ino);
                    if (!file) {
                        fuse_reply_err(req, EIO);
                        return;
                    }
                    const off_t end = std::min<off_t>(file->size, off + off_t(size));
                    if (off < end) {
                        out = file->bytes.mid(off, end - off);
                        out.append(QByteArray(int(end - off - out.size()), '\0'));
                    }
                }
                fuse_reply_buf(req, out.constData(), size_t(out.size()));
            });
        };
        ops.flush = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
            self(req).refuse(kClose, req, "flush", ino, nullptr, 0);
        };
        ops.release = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
            self(req).refuse(kClose, req, "release", ino, nullptr, 0);
        };
        ops.fsync = [](fuse_req_t req, fuse_ino_t ino, int, fuse_file_info *) {
            self(req).refuse(kClose, req, "fsync", ino, nullptr, 0);
        };
        ops.flock = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *, int) {
            self(req).refuse(kOpen, req, "flock", ino, nullptr, ENOSYS);
        };
        ops.lseek = [](fuse_req_t req, fuse_ino_t ino, off_t, int, fuse_file_info *) {
            self(req).refuse(kRead, req, "lseek", ino, nullptr, ENOSYS);
        };
        // Deleting through the share: a file, or an empty folder.
        ops.unlink = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
            self(req).remove(req, "unlink", parent, name, false);
        };
        ops.rmdir = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
            self(req).remove(req, "rmdir", parent, name, true);
        };
        // What the share does not let a program do: each still recorded.
        ops.setattr = [](fuse_req_t req, fuse_ino_t ino, struct stat *, int, fuse_file_info *) {
            self(req).refuse(kChange, req, "setattr", ino, nullptr, EROFS);
        };
        ops.mknod = [](fuse_req_t req, fuse_ino_t parent, const char *name, mode_t, dev_t) {
            self(req).refuse(kChange, req, "mknod", parent, name, EROFS);
        };
        ops.mkdir = [](fuse_req_t req, fuse_ino_t parent, const char *name, mode_t) {
            self(req).refuse(kChange, req, "mkdir", parent, name, EROFS);
        };
        ops.symlink = [](fuse_req_t req, const char *, fuse_ino_t parent, const char *name) {
            self(req).refuse(kChange, req, "symlink", parent, name, EROFS);
        };
        // A name moved within the share (a deletion first puts the file
        // aside under a private name).
        ops.rename = [](fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t to_parent, const char *to,
                        unsigned flags) {
            StallingShare &share = self(req);
            const QByteArray from(name), target(to);
            share.serve(kChange, req, "rename", parent, name, [&share, req, parent, from, to_parent, target, flags] {
                int error = 0;
                {
                    std::lock_guard<std::mutex> lock(share._mutex);
                    const fuse_ino_t ino = share.child_of(parent, from);
                    const fuse_ino_t there = share.child_of(to_parent, target);
                    if (!ino)
                        error = ENOENT;
                    else if (flags & ~unsigned(RENAME_NOREPLACE))
                        error = EINVAL;
                    else if (there && (flags & RENAME_NOREPLACE))
                        error = EEXIST;
                    else if (there && share._entries[there - 1].dir)
                        error = EISDIR;
                    else {
                        if (there && there != ino)
                            share._entries[there - 1].removed = true;
                        share._entries[ino - 1].parent = to_parent;
                        share._entries[ino - 1].name = target;
                    }
                }
                fuse_reply_err(req, error);
            });
        };
        ops.link = [](fuse_req_t req, fuse_ino_t ino, fuse_ino_t, const char *) {
            self(req).refuse(kChange, req, "link", ino, nullptr, EROFS);
        };
        ops.create = [](fuse_req_t req, fuse_ino_t parent, const char *name, mode_t, fuse_file_info *) {
            self(req).refuse(kChange, req, "create", parent, name, EROFS);
        };
        ops.write = [](fuse_req_t req, fuse_ino_t ino, const char *, size_t, off_t, fuse_file_info *) {
            self(req).refuse(kChange, req, "write", ino, nullptr, EROFS);
        };
        ops.setxattr = [](fuse_req_t req, fuse_ino_t ino, const char *, const char *, size_t, int) {
            self(req).refuse(kChange, req, "setxattr", ino, nullptr, ENOTSUP);
        };
        ops.removexattr = [](fuse_req_t req, fuse_ino_t ino, const char *) {
            self(req).refuse(kChange, req, "removexattr", ino, nullptr, ENOTSUP);
        };
        ops.fallocate = [](fuse_req_t req, fuse_ino_t ino, int, off_t, off_t, fuse_file_info *) {
            self(req).refuse(kChange, req, "fallocate", ino, nullptr, EROFS);
        };
        ops.getlk = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *, struct flock *) {
            self(req).refuse(kOpen, req, "getlk", ino, nullptr, ENOSYS);
        };
        ops.setlk = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *, struct flock *, int) {
            self(req).refuse(kOpen, req, "setlk", ino, nullptr, ENOSYS);
        };
        ops.ioctl = [](fuse_req_t req, fuse_ino_t ino, int, void *, fuse_file_info *, unsigned, const void *,
                       size_t, size_t) { self(req).refuse(kRead, req, "ioctl", ino, nullptr, ENOTTY); };
        ops.poll = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *, fuse_pollhandle *ph) {
            if (ph)
                fuse_pollhandle_destroy(ph);
            self(req).refuse(kRead, req, "poll", ino, nullptr, ENOSYS);
        };
        ops.copy_file_range = [](fuse_req_t req, fuse_ino_t ino, off_t, fuse_file_info *, fuse_ino_t, off_t,
                                 fuse_file_info *, size_t, int) {
            self(req).refuse(kRead, req, "copy_file_range", ino, nullptr, ENOSYS);
        };
        return ops;
    }

    void remove(fuse_req_t req, const char *op, fuse_ino_t parent, const char *name, bool dir)
    {
        const QByteArray wanted(name);
        serve(kChange, req, op, parent, name, [this, req, parent, wanted, dir] {
            int error = 0;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                const fuse_ino_t ino = child_of(parent, wanted);
                Entry *entry = ino ? entry_of(ino) : nullptr;
                if (!entry)
                    error = ENOENT;
                else if (entry->dir != dir)
                    error = dir ? ENOTDIR : EISDIR;
                else if (dir && std::any_of(_entries.begin(), _entries.end(), [ino](const Entry &e) {
                             return !e.removed && e.parent == ino;
                         }))
                    error = ENOTEMPTY;
                else
                    entry->removed = true;
            }
            fuse_reply_err(req, error);
        });
    }

    void list(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off)
    {
        std::vector<std::pair<QByteArray, struct stat>> entries;
        {
            struct stat dir {};
            dir.st_ino = ino;
            dir.st_mode = S_IFDIR;
            entries.push_back({".", dir});
            entries.push_back({"..", dir});
            std::lock_guard<std::mutex> lock(_mutex);
            for (size_t i = 0; i < _entries.size(); ++i) {
                if (_entries[i].removed || _entries[i].parent != ino || i + 1 == FUSE_ROOT_ID)
                    continue;
                struct stat st {};
                st.st_ino = i + 1;
                st.st_mode = _entries[i].dir ? S_IFDIR : S_IFREG;
                entries.push_back({_entries[i].name, st});
            }
        }
        std::vector<char> buf(size);
        size_t used = 0;
        for (off_t i = off; i < off_t(entries.size()); ++i) {
            const size_t need = fuse_add_direntry(req, buf.data() + used, size - used,
                                                  entries[i].first.constData(), &entries[i].second, i + 1);
            if (need > size - used)
                break;
            used += need;
        }
        fuse_reply_buf(req, buf.data(), used);
    }

    QTemporaryDir _dir;
    unsigned _stalled = 0;
    int _cache_seconds = 0;
    fuse_session *_session = nullptr;
    std::thread _loop;
    bool _mounted = false;
    int _helper_socket = -1;  // this process's end of the unmount helper's socket
    pid_t _helper = 0;
    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
    std::vector<Pending> _pending;
    std::vector<ShareCall> _calls;
    QString _step;
    bool _gone = false;
    std::atomic<bool> _loop_done{false};
    std::atomic<int> _opens{0};
};

// One file whose lookup, attributes and open answer but whose reads never
// do, as a network share gone to sleep.
class HungShare : public StallingShare {
public:
    static constexpr off_t kFileSize = 4 * 1024 * 1024;

    // `name` is the one file's name, e.g. "asleep.mp4".
    explicit HungShare(const QString &name) : StallingShare(kRead, 60), _name(name)
    {
        add_file(name, QByteArray(), kFileSize);
    }
    QString file_path() const { return StallingShare::file_path(_name); }
    // How many reads wait for an answer that never comes.
    int waiting_reads() const { return waiting(kRead); }

private:
    QString _name;
};
#endif

// Unmounts the share should the test still run after `limit_ms`: whatever
// waits on it is then let go (its requests fail), and the test fails on its
// own checks instead of holding up the run.
class UnmountGuard {
public:
    UnmountGuard(StallingShare &share, int limit_ms)
        : _thread([this, &share, limit_ms] {
              const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
              while (!_done && std::chrono::steady_clock::now() < end)
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              if (!_done)
                  share.unmount();
          })
    {
    }
    ~UnmountGuard()
    {
        _done = true;
        _thread.join();
    }
    UnmountGuard(const UnmountGuard &) = delete;
    UnmountGuard &operator=(const UnmountGuard &) = delete;

private:
    std::atomic<bool> _done{false};
    std::thread _thread;
};

} // namespace lumora_test
