#pragma once
// Small files and listings for the tests that delete files and folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#ifdef Q_OS_LINUX
#include "core/entry_removal.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumora_test {

// A file at `path` holding `content`, its folders made as needed.
inline bool make_file(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Every entry below `root` (links not followed), relative to it, sorted.
inline QStringList listing(const QString &root)
{
    QStringList out;
    QDir dir(root);
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo &info : dir.entryInfoList(filters, QDir::Name)) {
        out << info.fileName();
        if (info.isDir() && !info.isSymLink()) {
            for (const QString &below : listing(info.filePath()))
                out << info.fileName() + QLatin1Char('/') + below;
        }
    }
    return out;
}

#ifdef Q_OS_LINUX
// A file held open so that its fate can be told whatever its name becomes:
// it is still there while any name leads to it.
class HeldFile {
public:
    explicit HeldFile(const QString &path) : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~HeldFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    bool opened() const { return fd_ >= 0; }
    bool still_there() const
    {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
    }

private:
    int fd_;
};

// Another program of the same user at work, while it lives: the first entry
// the program is about to take away whose name holds `match` has its name
// exchanged with `other` in one step, at the moment after it was judged.
class SwapWhenJudged {
public:
    SwapWhenJudged(const QByteArray &match, const QString &other) : match_(match), other_(QFile::encodeName(other))
    {
        entry_removal_seams().judged = [this](int dirfd, const char *name) {
            if (swaps_ == 0 && QByteArray(name).contains(match_)
                && ::renameat2(dirfd, name, AT_FDCWD, other_.constData(), RENAME_EXCHANGE) == 0)
                ++swaps_;
        };
    }
    ~SwapWhenJudged() { entry_removal_seams().judged = nullptr; }
    SwapWhenJudged(const SwapWhenJudged &) = delete;
    SwapWhenJudged &operator=(const SwapWhenJudged &) = delete;
    int swaps() const { return swaps_; }

private:
    QByteArray match_;
    QByteArray other_;
    int swaps_ = 0;
};

// Files this process writes may grow no larger than `bytes` while it lives:
// a write past that fails, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        struct rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        if (ok_)
            ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit saved_ {};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};
#endif

} // namespace lumora_test
