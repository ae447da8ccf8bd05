// Making the program the desktop's default for its video types, the
// freedesktop way: the user's mimeapps.list names the installed desktop entry
// first for each type, and the types' former applications follow it there,
// so that taking the program away gives them back.
//
// The program only takes back what it wrote itself. What it wrote is kept
// in a record beside its settings; a type whose entry differs from the
// record (the user chose another application since, or chose this one in
// the file manager on their own) is the user's and stays as it is.
#include "core/associations.h"

#ifdef Q_OS_UNIX

#include "core/entry_removal.h"
#include "core/key_file_text.h"
#include "core/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <optional>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QByteArray kDefaults = QByteArrayLiteral("Default Applications");
const QByteArray kMimeAppsName = QByteArrayLiteral("mimeapps.list");
const QByteArray kRecordName = QByteArrayLiteral("file-associations.list");
// The record's own group: what the program added around its entries, taken
// away again with them once nothing else is left in it.
const QByteArray kAddedGroup = QByteArrayLiteral("Added");
const QByteArray kAddedGroupKey = QByteArrayLiteral("group");
const QByteArray kAddedFileKey = QByteArrayLiteral("file");
// The types whose line stood in the file naming no application: taking the
// program's id back leaves such a line as it was found. (A record without
// this group took every emptied line away.)
const QByteArray kKeptGroup = QByteArrayLiteral("Kept Lines");
const QByteArray kKeptTypesKey = QByteArrayLiteral("types");

// Far beyond any real mimeapps.list; a larger file is left alone.
constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;

// Opens a folder, making it and its parents first when asked (private, as
// the desktop's base folders are made). Links on the way are followed: a
// linked configuration folder is common.
int open_folder(const QString &path, bool create)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    if (create) {
        for (qsizetype slash = native.indexOf('/', 1); ; slash = native.indexOf('/', slash + 1)) {
            const QByteArray part = slash < 0 ? native : native.left(slash);
            if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
                return -1;
            if (slash < 0)
                break;
        }
    }
    return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

struct Entry {
    enum Kind { Missing, Read, Refused } kind = Missing;
    QByteArray text;
    mode_t mode = 0600;  // what a new file gets: only its owner reads it
    JudgedEntry judged;
};

// Reads the regular file `name` in `dirfd`. A link, a FIFO, a folder or a
// device there is refused unopened: a link could lead the rewrite into
// another file and is the user's to keep, and a FIFO would block the reader.
Entry read_entry(int dirfd, const char *name)
{
    Entry entry;
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.kind = errno == ENOENT ? Entry::Missing : Entry::Refused;
        return entry;
    }
    entry.kind = Entry::Refused;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxListBytes)
        return entry;
    const UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxListBytes)
        return entry;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || entry.text.size() + n > kMaxListBytes)
            return entry;
        if (n == 0)
            break;
        entry.text.append(buffer, n);
    }
    entry.kind = Entry::Read;
    entry.mode = st.st_mode & 07777;
    entry.judged = judged_entry(st);
    return entry;
}

// True while `name` still holds what `read` found there (or, for a file
// that was missing, still nothing): a file written meanwhile by another
// program is not replaced with a text made from the old one.
bool unchanged_since(int dirfd, const char *name, const Entry &read)
{
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && read.kind == Entry::Missing;
    const JudgedEntry now = judged_entry(st);
    return read.kind == Entry::Read && now.type == read.judged.type && now.device == read.judged.device
           && now.inode == read.judged.inode;
}

bool write_all(int fd, const QByteArray &text)
{
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Replaces `name` in `dirfd` with `text` in one step: a new file beside it,
// with the old one's permissions, flushed to the disk, renamed over it.
// Readers see the old text or the new one, never a part.
bool replace_entry(int dirfd, const char *name, const Entry &read, const QByteArray &text)
{
    QByteArray temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
        temp = '.' + QByteArray(name) + ".lumora-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        // O_EXCL never follows a link standing at the name.
        fd.reset(::openat(dirfd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0 && errno != EEXIST)
            return false;
    }
    if (fd.get() < 0)
        return false;
    struct stat made {};
    const bool written = ::fstat(fd.get(), &made) == 0 && ::fchmod(fd.get(), read.mode) == 0
                         && write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    if (written && unchanged_since(dirfd, name, read) && ::renameat(dirfd, temp.constData(), dirfd, name) == 0) {
        ::fsync(dirfd);
        return true;
    }
    remove_if_same(dirfd, temp.constData(), judged_entry(made));
    return false;
}

bool remove_entry(int dirfd, const char *name, const Entry &read)
{
    const CheckedRemoval removal = remove_if_same(dirfd, name, read.judged);
    return removal.kind == CheckedRemoval::Removed || removal.kind == CheckedRemoval::Gone;
}

bool has_flag(const KeyFileText &record, const QByteArray &key)
{
    const auto value = record.list(kAddedGroup, key);
    return value && *value == QList<QByteArray>{"true"};
}

QByteArray desktop_id() { return QByteArray(associations::DESKTOP_FILE_ID); }

} // namespace

QString associations::desktop_config_dir()
{
    // The desktop ignores a relative XDG_CONFIG_HOME, and so does the program.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configured))
        return configured;
    return QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
}

bool associations::set_desktop_defaults(const QString &config_dir, const QString &record_dir)
{
    const UniqueFd config(open_folder(config_dir, true));
    const UniqueFd records(open_folder(record_dir, true));
    if (config.get() < 0 || records.get() < 0)
        return false;
    const Entry list = read_entry(config.get(), kMimeAppsName.constData());
    const Entry old_record = read_entry(records.get(), kRecordName.constData());
    if (list.kind == Entry::Refused || old_record.kind == Entry::Refused)
        return false;

    KeyFileText file(list.text);
    const KeyFileText previous(old_record.text);
    KeyFileText record({});
    bool added_group = has_flag(previous, kAddedGroupKey);
    const QList<QByteArray> kept_before = previous.list(kKeptGroup, kKeptTypesKey).value_or(QList<QByteArray>{});
    QList<QByteArray> kept;
    for (const QByteArray &type : mime_types()) {
        const std::optional<QList<QByteArray>> line = file.list(kDefaults, type);
        const QList<QByteArray> found = line.value_or(QList<QByteArray>{});
        if (!found.isEmpty() && found.first() == desktop_id()) {
            // Already first: the program's own entry only when it wrote it.
            if (previous.list(kDefaults, type) == found) {
                record.set_list(kDefaults, type, found);
                if (kept_before.contains(type))
                    kept.append(type);
            }
            continue;
        }
        // The former choices stay behind the program as they stood, this
        // program among them too if the user had put it further down: taking
        // the first item away again gives back exactly what was there.
        if (line) {
            if (found.isEmpty())
                kept.append(type);
            file.prepend_item(kDefaults, type, desktop_id());
        } else {
            added_group = file.set_list(kDefaults, type, {desktop_id()}) || added_group;
        }
        record.set_list(kDefaults, type, *file.list(kDefaults, type));
    }
    if (!kept.isEmpty())
        record.set_list(kKeptGroup, kKeptTypesKey, kept);
    if (added_group)
        record.set_list(kAddedGroup, kAddedGroupKey, {"true"});
    if (list.kind == Entry::Missing || has_flag(previous, kAddedFileKey))
        record.set_list(kAddedGroup, kAddedFileKey, {"true"});

    // The record first: one that names more than was written takes nothing
    // back that it should not, as an entry must match it to be taken back.
    if (record.text() != old_record.text
        && !replace_entry(records.get(), kRecordName.constData(), old_record, record.text()))
        return false;
    return file.text() == list.text || replace_entry(config.get(), kMimeAppsName.constData(), list, file.text());
}

bool associations::remove_desktop_defaults(const QString &config_dir, const QString &record_dir)
{
    const UniqueFd records(open_folder(record_dir, false));
    if (records.get() < 0)
        return errno == ENOENT;  // nothing was ever written
    const Entry record_entry = read_entry(records.get(), kRecordName.constData());
    if (record_entry.kind != Entry::Read)
        return record_entry.kind == Entry::Missing;
    const KeyFileText record(record_entry.text);

    const UniqueFd config(open_folder(config_dir, false));
    if (config.get() < 0 && errno != ENOENT)
        return false;
    const Entry list = config.get() < 0 ? Entry{} : read_entry(config.get(), kMimeAppsName.constData());
    if (list.kind == Entry::Refused)
        return false;
    if (list.kind == Entry::Read) {
        KeyFileText file(list.text);
        const QList<QByteArray> kept = record.list(kKeptGroup, kKeptTypesKey).value_or(QList<QByteArray>{});
        for (const QByteArray &type : mime_types()) {
            const auto written = record.list(kDefaults, type);
            if (written && file.list(kDefaults, type) == written)
                file.remove_first_item(kDefaults, type, kept.contains(type));
        }
        if (has_flag(record, kAddedGroupKey))
            file.remove_group_if_empty(kDefaults);
        const QByteArray text = file.text();
        // A file the program made and nothing else filled goes again.
        const bool done = text == list.text
                          || (text.isEmpty() && has_flag(record, kAddedFileKey)
                                  ? remove_entry(config.get(), kMimeAppsName.constData(), list)
                                  : replace_entry(config.get(), kMimeAppsName.constData(), list, text));
        if (!done)
            return false;
    }
    return remove_entry(records.get(), kRecordName.constData(), record_entry);
}

#endif
