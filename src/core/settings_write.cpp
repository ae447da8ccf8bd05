// Writing the settings file: the lock saves take turns on, the atomic
// replacement through a temporary file, and the clean-up of what a killed
// save left.
#include "core/settings.h"

#include "core/entry_removal.h"
#include "core/lock_file.h"
#include "core/paths.h"
#include "core/regular_file.h"
#include "core/settings_files.h"
#include "core/shown_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Flushes written settings files to the disk on a thread of its own: the
// rename already made the new text what every reader sees, and waiting for
// the disk on the GUI thread stalled the video at every periodic save.
class DiskFlusher {
public:
    static DiskFlusher &instance()
    {
        static DiskFlusher *flusher = new DiskFlusher;  // lives to the end of the process
        return *flusher;
    }
    void flush_later(int fd, const QByteArray &folder)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back(fd, folder);
        }
        wake_.notify_one();
    }

private:
    DiskFlusher()
    {
        std::thread([this] { run(); }).detach();
    }
    void run()
    {
        for (;;) {
            std::pair<int, QByteArray> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                job = queue_.front();
                queue_.pop_front();
            }
            ::fsync(job.first);
            ::close(job.first);
            // The rename lives in the folder: flush that too.
            const int dir = ::open(job.second.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<int, QByteArray>> queue_;
};

// The file a save replaces: `path`, or what it links to (so a link stays a
// link). Empty when the link leads nowhere.
QString replaced_file(const QString &path)
{
    return QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path;
}

// What a save's temporary file is called after the file it replaces: a name
// no one gives a file of their own, so the clean-up at start can tell it apart.
constexpr char kTempInfix[] = ".lumora-saving.";
constexpr int kTempSuffixLength = 6;  // mkostemp's letters and digits

// Writes `text` to a new file beside `path` and renames it over `path` (or
// over what `path` links to). Only called under the settings lock, so a
// temporary file found while holding it is one a killed save left.
bool replace_file_contents(const QString &path, const std::string &text, settings_detail::WrittenVersion *written)
{
    const QString target = replaced_file(path);
    if (target.isEmpty())
        return false;
    const QByteArray final_name = QFile::encodeName(target);
    QByteArray temp_name = final_name + kTempInfix + QByteArray(kTempSuffixLength, 'X');
    const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // A save that fails takes its temporary file away again, only while the
    // name still holds that very file.
    const auto discard = [fd, &temp_name] {
        struct stat made {};
        if (::fstat(fd, &made) == 0)
            remove_path_if_same(temp_name, judged_entry(made));
        ::close(fd);
        return false;
    };
    struct stat old {};
    if (::stat(final_name.constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);  // the file keeps its permissions
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return discard();
        done += std::size_t(n);
    }
    if (::rename(temp_name.constData(), final_name.constData()) != 0)
        return discard();
    if (written) {
        // The version written is the file of this descriptor: its stamp,
        // and a descriptor of it to hold, come from it, not from the name,
        // which another copy may have taken over by now.
        struct stat made {};
        UniqueFd held(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (held.get() >= 0 && ::fstat(held.get(), &made) == 0) {
            written->stamp.exists = true;
            written->stamp.size = qint64(made.st_size);
            written->stamp.mtime_ns = qint64(made.st_mtim.tv_sec) * 1000000000 + made.st_mtim.tv_nsec;
            written->stamp.inode = quint64(made.st_ino);
            written->stamp.device = quint64(made.st_dev);
            written->held = std::move(held);
        }
    }
    DiskFlusher::instance().flush_later(fd, QFile::encodeName(QFileInfo(target).absolutePath()));
    return true;
}
#endif

} // namespace

namespace settings_detail {

// Says once per path and process why a settings file is left alone.
void report_unusable(const QString &path, const char *why)
{
    static QSet<QString> reported;
    if (reported.contains(path))
        return;
    reported.insert(path);
    std::fprintf(stderr, "lumora: the settings file %s %s; the defaults are used and the file is left unchanged\n",
                 printed_text(QDir::toNativeSeparators(path)).constData(), why);
}

void report_damaged(const QString &path, const QString &kept_at)
{
    static QSet<QString> reported;
    const QString key = path + QChar(0) + kept_at;  // no path holds a NUL
    if (reported.contains(key))
        return;
    reported.insert(key);
    std::fprintf(stderr, "lumora: the settings file %s is damaged; the defaults are used, and a copy of it was kept as %s\n",
                 printed_text(QDir::toNativeSeparators(path)).constData(),
                 printed_text(QDir::toNativeSeparators(kept_at)).constData());
}

std::optional<QString> write_target_problem(const QString &path)
{
    switch (path_kind(path)) {
    case PathKind::Missing:
        return std::nullopt;
    case PathKind::Regular:
        if (QFileInfo(path).size() > kMaxSettingsBytes)
            return QStringLiteral("is too large to be a settings file");
        return std::nullopt;
    case PathKind::Directory:
    case PathKind::Other:
        break;
    }
    return QStringLiteral("is not a regular file");
}

bool write_settings_text(const std::string &text_in, WrittenVersion *written)
{
#ifdef Q_OS_WIN
    // The file has always been written in text mode there.
    std::string text;
    text.reserve(text_in.size() + text_in.size() / 16);
    for (char c : text_in) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
#else
    const std::string &text = text_in;
#endif
    const QString path = settings_path();
    if (const auto problem = write_target_problem(path)) {
        report_unusable(path, qPrintable(*problem));
        return false;
    }
    if (simulated_disk_full().settings_writes)
        return false;
    if (!QDir().mkpath(settings_dir()))
        return false;
    // Written beside and renamed over the old file, so an interrupted save
    // leaves the previous settings whole.
#ifdef Q_OS_UNIX
    return replace_file_contents(path, text, written);
#else
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    if (written)
        written->stamp = file_stamp(path);
    return true;
#endif
}

SimulatedDiskFull &simulated_disk_full()
{
    static SimulatedDiskFull state;
    return state;
}

namespace {

std::unique_ptr<LockFile> make_settings_lock()
{
    auto lock = std::make_unique<LockFile>(settings_path() + QStringLiteral(".lock"));
    // A copy stuck with the lock keeps the others from saving no longer than this.
    lock->set_stale_after_ms(10000);
    return lock;
}

#ifdef Q_OS_UNIX
// A temporary file a save left, as it was found.
struct AbandonedTemp {
    QByteArray name;
    JudgedEntry entry;
};

// The entries in the folder of `dir_fd` with the name a save's temporary file
// of `file_name` has, and that are regular files (a link or a folder is not
// ours).
std::vector<AbandonedTemp> abandoned_temps(int dir_fd, const QByteArray &file_name)
{
    std::vector<AbandonedTemp> found;
    const int list_fd = ::dup(dir_fd);
    if (list_fd < 0)
        return found;
    DIR *dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return found;
    }
    // A duplicate shares the read position of the first listing: start over.
    ::rewinddir(dir);
    const QByteArray prefix = file_name + kTempInfix;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != prefix.size() + kTempSuffixLength || !name.startsWith(prefix))
            continue;
        const bool suffix_ok = std::all_of(name.begin() + prefix.size(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
        struct stat st {};
        if (suffix_ok && ::fstatat(dir_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            found.push_back({name, judged_entry(st)});
    }
    ::closedir(dir);
    return found;
}
#endif

} // namespace

void remove_abandoned_temp_files()
{
#ifdef Q_OS_UNIX
    const QString target = replaced_file(settings_path());
    if (target.isEmpty())
        return;
    const QFileInfo info(target);
    const int dir_fd = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    const QByteArray file_name = QFile::encodeName(info.fileName());
    // The lock is taken only when there is something to clear: most starts
    // find nothing.
    if (!abandoned_temps(dir_fd, file_name).empty()) {
        // Saves write their temporary files only under the lock: while this
        // start holds it, none is being written, on this host or another.
        // One try: a start does not wait for a copy that is saving now;
        // what is left goes at a later start.
        const std::unique_ptr<LockFile> lock = make_settings_lock();
        if (lock->try_lock() == LockFile::Status::Locked) {
            // Each goes only while its name still holds the file found.
            for (const AbandonedTemp &temp : abandoned_temps(dir_fd, file_name))
                remove_if_same(dir_fd, temp.name.constData(), temp.entry);
        }
    }
    ::close(dir_fd);
#endif
}

FileLock::FileLock()
{
    // Saves of all running copies take turns: each reads the file, applies
    // its own changes and writes it back while no other copy can.
    if (!QDir().mkpath(settings_dir()))
        return;
    auto lock = make_settings_lock();
    switch (lock->try_lock_for(3000)) {
    case LockFile::Status::Locked:
        lock_ = std::move(lock);
        break;
    case LockFile::Status::Held:
        break;  // this save fails; its changes go with a later one
    case LockFile::Status::Unavailable: {
        static std::atomic_bool reported{false};  // once: every later save would say it again
        if (!reported.exchange(true))
            std::fprintf(stderr, "lumora: %s cannot be made; the settings are not saved\n",
                         printed_text(QDir::toNativeSeparators(settings_path() + QStringLiteral(".lock"))).constData());
        break;
    }
    }
}

FileLock::~FileLock() = default;

} // namespace settings_detail
