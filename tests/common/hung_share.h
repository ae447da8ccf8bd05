#pragma once
// A share that stops answering: a FUSE file system, mounted in a private
// temporary folder, that serves one file whose lookup, attributes and open
// answer but whose reads never do, as a network share gone to sleep. The
// reads waiting fail once the share is unmounted (at the latest when this
// object goes), so nothing stays held after the test.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

#ifdef LUMORA_HAVE_FUSE3
#define FUSE_USE_VERSION 31
#include <fuse3/fuse_lowlevel.h>
#endif

namespace lumora_test {

#ifndef LUMORA_HAVE_FUSE3
// Built without libfuse3: no share can be mounted.
class HungShare {
public:
    explicit HungShare(const QString &) {}
    bool mounted() const { return false; }
    QString file_path() const { return QString(); }
    int waiting_reads() const { return 0; }
    int opens() const { return 0; }
    void unmount() {}
};
#else
class HungShare {
public:
    static constexpr fuse_ino_t kFileInode = 2;
    static constexpr off_t kFileSize = 4 * 1024 * 1024;

    // `name` is the one file's name, e.g. "asleep.mp4".
    explicit HungShare(const QString &name) : _name(name.toUtf8())
    {
        if (!_dir.isValid())
            return;
        // auto_unmount: a helper of libfuse's unmounts the share when this
        // process ends however it ends (a crash, a test's time limit), so
        // no dead mount is left in the test's home.
        static const char *argv[] = {"lumora-hung-share", "-o", "auto_unmount", nullptr};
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
    ~HungShare() { unmount(); }

    bool mounted() const { return _mounted; }
    QString file_path() const { return QDir(_dir.path()).filePath(QString::fromUtf8(_name)); }
    // How many reads wait for an answer that never comes.
    int waiting_reads() const { return _waiting_reads.load(); }
    // How many opens of the file the share has answered.
    int opens() const { return _opens.load(); }

    // The reads waiting fail, and every later one with them.
    void unmount()
    {
        if (!_mounted)
            return;
        _mounted = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _refuse_reads = true;
            for (fuse_req_t req : _pending)
                fuse_reply_err(req, EIO);
            _pending.clear();
        }
        fuse_session_exit(_session);
        fuse_session_unmount(_session);  // wakes the loop: the device has no more requests
        _loop.join();
        fuse_session_destroy(_session);
        _session = nullptr;
    }

private:
    static HungShare &self(fuse_req_t req) { return *static_cast<HungShare *>(fuse_req_userdata(req)); }

    static struct stat file_stat(fuse_ino_t ino)
    {
        struct stat st {};
        st.st_ino = ino;
        if (ino == FUSE_ROOT_ID) {
            st.st_mode = S_IFDIR | 0755;
            st.st_nlink = 2;
        } else {
            st.st_mode = S_IFREG | 0644;
            st.st_nlink = 1;
            st.st_size = kFileSize;
        }
        return st;
    }

    static fuse_lowlevel_ops make_ops()
    {
        fuse_lowlevel_ops ops {};
        ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char *name) {
            if (parent != FUSE_ROOT_ID || self(req)._name != name) {
                fuse_reply_err(req, ENOENT);
                return;
            }
            fuse_entry_param entry {};
            entry.ino = kFileInode;
            entry.attr = file_stat(kFileInode);
            entry.attr_timeout = 60;
            entry.entry_timeout = 60;
            fuse_reply_entry(req, &entry);
        };
        ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
            const struct stat st = file_stat(ino);
            fuse_reply_attr(req, &st, 60);
        };
        ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
            if (ino != kFileInode) {
                fuse_reply_err(req, EISDIR);
                return;
            }
            fi->keep_cache = 0;
            self(req)._opens.fetch_add(1);
            fuse_reply_open(req, fi);
        };
        ops.read = [](fuse_req_t req, fuse_ino_t, size_t, off_t, fuse_file_info *) {
            HungShare &share = self(req);
            std::lock_guard<std::mutex> lock(share._mutex);
            if (share._refuse_reads) {
                fuse_reply_err(req, EIO);
                return;
            }
            share._pending.push_back(req);  // never answered while mounted
            share._waiting_reads.fetch_add(1);
        };
        ops.flush = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); };
        ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, 0); };
        return ops;
    }

    QByteArray _name;
    QTemporaryDir _dir;
    fuse_session *_session = nullptr;
    std::thread _loop;
    bool _mounted = false;
    std::mutex _mutex;
    std::vector<fuse_req_t> _pending;
    bool _refuse_reads = false;
    std::atomic<int> _waiting_reads{0};
    std::atomic<int> _opens{0};
};
#endif

} // namespace lumora_test
