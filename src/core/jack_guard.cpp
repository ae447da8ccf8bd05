// Whether GStreamer may try JACK (see jack_guard.h). Elsewhere than on Unix
// there is no such store and GStreamer is not the media back end: nothing to
// do there.
#include "core/jack_guard.h"

#include "core/gst_registry.h"

#include <QtGlobal>

#include <mutex>

#ifdef Q_OS_UNIX
#include <chrono>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace jack_guard {

namespace {

#ifdef Q_OS_UNIX

// libjack's store holds a database and three region files; a folder holding
// many more is not one it made, and is not walked to its end.
constexpr int kMostStoreEntries = 64;
// How long a JACK client may take to open before the sink is given up.
constexpr auto kClientOpenBound = std::chrono::seconds(2);

class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }

private:
    int _fd;
};

// The user's, and no other account may write to it: its group only where
// that is the user's own group, as libjack makes the store under a umask
// of 002.
bool users_only(const struct stat &status, const Place &place)
{
    if (status.st_uid != place.uid || (status.st_mode & S_IWOTH))
        return false;
    return !(status.st_mode & S_IWGRP) || status.st_gid == place.gid;
}

bool peer_is(int socket_fd, unsigned uid)
{
#if defined(SO_PEERCRED)
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
           && unsigned(credentials.uid) == uid;
#else
    uid_t peer_uid = 0;
    gid_t peer_gid = 0;
    return ::getpeereid(socket_fd, &peer_uid, &peer_gid) == 0 && unsigned(peer_uid) == uid;
#endif
}

// The server's first socket (jack2 names it jack_<server>_<uid>_0) is the
// user's, and a process of the user listens at it. Connecting without a
// word is what libjack's own check of a server does.
bool server_answers(int folder_fd, const Place &place)
{
    const QByteArray name = "jack_" + place.server_name + '_' + QByteArray::number(place.uid) + "_0";
    struct stat status {};
    if (::fstatat(folder_fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(status.st_mode)
        || status.st_uid != place.uid)
        return false;
    const QByteArray path = place.folder + '/' + name;
    struct sockaddr_un address {};
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    ::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const Descriptor socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    return socket_fd.valid()
           && ::connect(socket_fd.get(), reinterpret_cast<const struct sockaddr *>(&address), sizeof address) == 0
           && peer_is(socket_fd.get(), place.uid);
}

// Every entry of the store is a regular file of the user's only: no FIFO,
// link, socket or device another account could have put there.
Verdict judge_entries(int store_fd, const Place &place)
{
    const int walk_fd = ::fcntl(store_fd, F_DUPFD_CLOEXEC, 0);
    DIR *walk = walk_fd >= 0 ? ::fdopendir(walk_fd) : nullptr;
    if (!walk) {
        if (walk_fd >= 0)
            ::close(walk_fd);
        return Verdict::StoreEntryNotOurs;
    }
    Verdict verdict = Verdict::Usable;
    int count = 0;
    while (const struct dirent *entry = ::readdir(walk)) {
        if (::strcmp(entry->d_name, ".") == 0 || ::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status {};
        if (++count > kMostStoreEntries || ::fstatat(store_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode) || !users_only(status, place)) {
            verdict = Verdict::StoreEntryNotOurs;
            break;
        }
    }
    ::closedir(walk);
    return verdict;
}

// The store: not made yet (libjack makes it the user's), or a folder of the
// user's only, holding only their files. A link or anything but a folder at
// its name fails the open, which never waits (a FIFO is never opened).
Verdict judge_store(int folder_fd, const Place &place)
{
    const QByteArray name = "jack_db-" + QByteArray::number(place.uid);
    const Descriptor store(
        ::openat(folder_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!store.valid())
        return errno == ENOENT ? Verdict::Usable : Verdict::StoreNotOurs;
    struct stat status {};
    if (::fstat(store.get(), &status) != 0 || !S_ISDIR(status.st_mode) || !users_only(status, place))
        return Verdict::StoreNotOurs;
    return judge_entries(store.get(), place);
}

// Opens and closes a JACK client on a thread of its own, as the sink would,
// and waits for it within a bound. A client that never opens is left to its
// thread: the sink is then given up.
bool client_opens()
{
    void *jack = ::dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!jack)
        return false;
    using Open = void *(*)(const char *, int, int *, ...);
    using Close = int (*)(void *);
    const auto open = reinterpret_cast<Open>(::dlsym(jack, "jack_client_open"));
    const auto close = reinterpret_cast<Close>(::dlsym(jack, "jack_client_close"));
    if (!open || !close)
        return false;
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool opened = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([outcome, open, close] {
            constexpr int kNoStartServer = 0x01;  // never start a server of our own
            int status = 0;
            void *client = open("lumora", kNoStartServer, &status);
            if (client)
                close(client);
            const std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->finished = true;
            outcome->opened = client != nullptr;
            outcome->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    std::unique_lock<std::mutex> lock(outcome->mutex);
    outcome->done.wait_for(lock, kClientOpenBound, [&outcome] { return outcome->finished; });
    return outcome->opened;
}

// The elements that reach libjack get the rank none in this process's
// registry, before anything asks for an audio element. OpenAL's elements are
// among them, as OpenAL tries its own JACK output; where they would be
// reached, ALSA has failed, which OpenAL would try too. Their plugins are
// not loaded here: loading one would load libjack. Without GStreamer there
// is nothing to do.
void rank_jack_out()
{
    static const char *const kReachingJack[] = {"jackaudiosink", "jackaudiosrc", "openalsink", "openalsrc"};
    (void)gst_registry::rank_out(nullptr, kReachingJack);
}

#endif

} // namespace

bool reaches_jack(const char *plugin)
{
    return qstrcmp(plugin, "jack") == 0 || qstrcmp(plugin, "openal") == 0;
}

Verdict judge(const Place &place)
{
#ifdef Q_OS_UNIX
    if (place.server_name.isEmpty() || place.server_name.contains('/'))
        return Verdict::NoServer;
    const Descriptor folder(::open(place.folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!folder.valid() || !server_answers(folder.get(), place))
        return Verdict::NoServer;
    return judge_store(folder.get(), place);
#else
    Q_UNUSED(place);
    return Verdict::NoServer;
#endif
}

Place this_users_place()
{
    Place place;
    place.folder = QByteArrayLiteral("/dev/shm");
#ifdef Q_OS_UNIX
    place.uid = unsigned(::getuid());
    place.gid = unsigned(::getgid());
#endif
    place.server_name = qgetenv("JACK_DEFAULT_SERVER");
    if (place.server_name.isEmpty())
        place.server_name = QByteArrayLiteral("default");
    return place;
}

namespace {

std::once_flag g_decided;
bool g_kept = false;

} // namespace

bool keep_jack_only_where_ours()
{
    std::call_once(g_decided, [] {
#ifdef Q_OS_UNIX
        g_kept = judge(this_users_place()) == Verdict::Usable && client_opens();
        if (!g_kept)
            rank_jack_out();
#endif
    });
    return g_kept;
}

void keep_jack_out()
{
    std::call_once(g_decided, [] {
#ifdef Q_OS_UNIX
        rank_jack_out();
#endif
    });
}

} // namespace jack_guard
