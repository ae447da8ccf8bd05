#pragma once
// Shares that stop answering, as network shares do: a FUSE file system,
// mounted in a private temporary folder of the test, serving one flat
// folder of files. Each kind of request (a lookup or a file's attributes, a
// listing of the folder, an open, a read) can be made to stop answering at
// any moment; a request that does not answer waits until the share is let
// go, when it fails, so nothing stays held after the test. A close can be
// held too (kClose), as a share that stops answering holds close().
//
// StallingShare serves files whose bytes the test gives, with no caching in
// the kernel, so that every lookup and every read reaches the share: a
// share that dies while its clip plays is met at once. HungShare is the
// plainest case: one file whose reads never answer.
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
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
    // Closing a file: the flush a close() waits for, and the release after
    // the last close (not in kEverything, which keeps its first meaning).
    kClose = 16,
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
    void stall(unsigned) {}
    void answer(unsigned) {}
    int waiting(unsigned = kEverything) const { return 0; }
    int opens() const { return 0; }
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
        // auto_unmount: a helper of libfuse's unmounts the share when this
        // process ends however it ends (a crash, a test's time limit), so
        // no dead mount is left in the test's home.
        static const char *argv[] = {"lumora-stalling-share", "-o", "auto_unmount", nullptr};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
        static const fuse_lowlevel_ops ops = make_ops();
        _session = fuse_session_new(&args, &ops, sizeof(ops), this);
        if (!_session)
            return;
        if (fuse_session_mount(_session, QFile::encodeName(_dir.path()).constData()) != 0) {
            fuse_session_destroy(_session);
            _session = nullptr;
            return;
        }
        _loop = std::thread([this] { fuse_session_loop(_session); });
        _mounted = true;
    }
    virtual ~StallingShare() { unmount(); }
    StallingShare(const StallingShare &) = delete;
    StallingShare &operator=(const StallingShare &) = delete;

    bool mounted() const { return _mounted; }
    // The share's folder.
    QString path() const { return _dir.path(); }
    QString file_path(const QString &name) const { return QDir(_dir.path()).filePath(name); }

    // Serves `bytes` as the file `name`, `size` bytes long (the rest zeros;
    // -1: as long as `bytes`).
    void add_file(const QString &name, const QByteArray &bytes, off_t size = -1)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        File file;
        file.name = name.toUtf8();
        file.bytes = bytes;
        file.size = size < 0 ? bytes.size() : size;
        _files.push_back(file);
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
        fuse_session_unmount(_session);  // wakes the loop: the device has no more requests
        _loop.join();
        fuse_session_destroy(_session);
        _session = nullptr;
    }

private:
    struct File {
        QByteArray name;
        QByteArray bytes;
        off_t size = 0;
    };
    struct Pending {
        unsigned kind;
        fuse_req_t req;
        std::function<void()> reply;  // the answer once the kind answers again
    };
    static constexpr fuse_ino_t kFirstFileInode = 2;

    static StallingShare &self(fuse_req_t req) { return *static_cast<StallingShare *>(fuse_req_userdata(req)); }

    // Holds `req` when its kind does not answer, else answers it now.
    void serve(unsigned kind, fuse_req_t req, std::function<void()> reply)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_gone) {
                fuse_reply_err(req, EIO);
                return;
            }
            if (_stalled & kind) {
                _pending.push_back(Pending{kind, req, std::move(reply)});
                return;
            }
        }
        reply();
    }

    // The file with inode `ino`, or none (under the lock).
    const File *file_of(fuse_ino_t ino) const
    {
        if (ino < kFirstFileInode || ino - kFirstFileInode >= _files.size())
            return nullptr;
        return &_files[ino - kFirstFileInode];
    }

    struct stat stat_of(fuse_ino_t ino)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        struct stat st {};
        st.st_ino = ino;
        st.st_uid = getuid();
        st.st_gid = getgid();
        if (ino == FUSE_ROOT_ID) {
            st.st_mode = S_IFDIR | 0755;
            st.st_nlink = 2;
        } else if (const File *file = file_of(ino)) {
            st.st_mode = S_IFREG | 0644;
            st.st_nlink = 1;
            st.st_size = file->size;
        }
        return st;
    }

    static fuse_lowlevel_ops make_ops()
    {
        fuse_lowlevel_ops ops {};
        ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
            StallingShare &share = self(req);
            const QByteArray wanted(name);
            share.serve(kLookup, req, [&share, req, parent, wanted] {
                fuse_ino_t ino = 0;
                {
                    std::lock_guard<std::mutex> lock(share._mutex);
                    for (size_t i = 0; i < share._files.size(); ++i)
                        if (parent == FUSE_ROOT_ID && share._files[i].name == wanted)
                            ino = kFirstFileInode + i;
                }
                if (!ino) {
                    fuse_reply_err(req, ENOENT);
                    return;
                }
                fuse_entry_param entry {};
                entry.ino = ino;
                entry.attr = share.stat_of(ino);
                entry.attr_timeout = share._cache_seconds;
                entry.entry_timeout = share._cache_seconds;
                fuse_reply_entry(req, &entry);
            });
        };
        ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
            StallingShare &share = self(req);
            share.serve(kLookup, req, [&share, req, ino] {
                const struct stat st = share.stat_of(ino);
                if (!st.st_mode) {
                    fuse_reply_err(req, ENOENT);
                    return;
                }
                fuse_reply_attr(req, &st, share._cache_seconds);
            });
        };
        ops.opendir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
            if (ino != FUSE_ROOT_ID) {
                fuse_reply_err(req, ENOTDIR);
                return;
            }
            fuse_reply_open(req, fi);
        };
        ops.readdir = [](fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info *) {
            StallingShare &share = self(req);
            share.serve(kListing, req, [&share, req, size, off] { share.list(req, size, off); });
        };
        ops.releasedir = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); };
        ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
            StallingShare &share = self(req);
            fuse_file_info info = *fi;
            share.serve(kOpen, req, [&share, req, ino, info]() mutable {
                {
                    std::lock_guard<std::mutex> lock(share._mutex);
                    if (!share.file_of(ino)) {
                        fuse_reply_err(req, ino == FUSE_ROOT_ID ? EISDIR : ENOENT);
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
            share.serve(kRead, req, [&share, req, ino, size, off] {
                QByteArray out;
                {
                    std::lock_guard<std::mutex> lock(share._mutex);
                    const File *file = share.file_of(ino);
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
        ops.flush = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) {
            self(req).serve(kClose, req, [req] { fuse_reply_err(req, 0); });
        };
        ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) {
            self(req).serve(kClose, req, [req] { fuse_reply_err(req, 0); });
        };
        return ops;
    }

    void list(fuse_req_t req, size_t size, off_t off)
    {
        std::vector<std::pair<QByteArray, struct stat>> entries;
        {
            struct stat dir {};
            dir.st_ino = FUSE_ROOT_ID;
            dir.st_mode = S_IFDIR;
            entries.push_back({".", dir});
            entries.push_back({"..", dir});
            std::lock_guard<std::mutex> lock(_mutex);
            for (size_t i = 0; i < _files.size(); ++i) {
                struct stat st {};
                st.st_ino = kFirstFileInode + i;
                st.st_mode = S_IFREG;
                entries.push_back({_files[i].name, st});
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
    mutable std::mutex _mutex;
    std::vector<File> _files;
    std::vector<Pending> _pending;
    bool _gone = false;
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
