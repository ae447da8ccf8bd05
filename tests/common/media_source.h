#pragma once
// What the media back end was handed: the window opens a media file itself
// and gives the back end a name of that open file, not the file's own name.
#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <sys/stat.h>
#include <utility>
#include <vector>

namespace lumora_test {

// Whether `source` (a player's source URL) reads the file now at `path`:
// the same device and inode.
inline bool source_is_file(const QUrl &source, const QString &path)
{
    if (!source.isLocalFile())
        return false;
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(source.toLocalFile()).constData(), &a) != 0
        || ::stat(QFile::encodeName(path).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every source a player is handed, with the file it named then. The window
// hands the back end a descriptor of its own with each source, closed once
// the player lets that source go, so the file a past source named can only
// be told while it is set.
class SourceLog {
public:
    template <typename Player> explicit SourceLog(Player *player)
    {
        _connection = QObject::connect(player, &Player::sourceChanged, player, [this](const QUrl &url) {
            struct stat st {};
            const bool known = url.isLocalFile() && ::stat(QFile::encodeName(url.toLocalFile()).constData(), &st) == 0;
            _seen.push_back({url, known ? std::make_pair(st.st_dev, st.st_ino) : std::make_pair(dev_t(0), ino_t(0))});
        });
    }
    ~SourceLog() { QObject::disconnect(_connection); }
    SourceLog(const SourceLog &) = delete;
    SourceLog &operator=(const SourceLog &) = delete;

    int count() const { return int(_seen.size()); }
    QUrl url(int i) const { return _seen.at(size_t(i)).first; }
    // Whether the i-th source named the file now at `path`.
    bool is_file(int i, const QString &path) const
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return false;
        return _seen.at(size_t(i)).second == std::make_pair(st.st_dev, st.st_ino);
    }
    // How many sources named the file now at `path`.
    int count_of(const QString &path) const
    {
        int n = 0;
        for (int i = 0; i < count(); ++i)
            n += is_file(i, path) ? 1 : 0;
        return n;
    }

private:
    QMetaObject::Connection _connection;
    std::vector<std::pair<QUrl, std::pair<dev_t, ino_t>>> _seen;
};

} // namespace lumora_test
