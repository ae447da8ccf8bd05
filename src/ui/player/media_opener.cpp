// Opens media files off the window's thread (see media_opener.h).
#include "ui/player/media_opener.h"

#include "core/media_container.h"
#include "core/mount_table.h"

#include <QDir>
#include <QMetaObject>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

// What an open's thread and the opener share: the opener while it lives.
struct MediaOpener::Link {
    QMutex mutex;
    MediaOpener *opener = nullptr;
};

namespace {

// The opens holding threads, in all and by file system, and the openers
// to tell when one ends (an open waiting for its turn may start then).
struct Places {
    QMutex mutex;
    int in_all = 0;
    std::map<QString, int> by_share;
    std::vector<std::weak_ptr<MediaOpener::Link>> openers;
};
Places &places()
{
    static Places *p = new Places;  // threads stuck for good may still use it at exit
    return *p;
}

// Takes a place for an open on `share`, if one is free.
bool take_place(const QString &share)
{
    Places &p = places();
    QMutexLocker lock(&p.mutex);
    int &on_share = p.by_share[share];
    if (p.in_all >= MediaOpener::kMaxOpensUnderWay || on_share >= MediaOpener::kMaxOpensPerShare)
        return false;
    ++p.in_all;
    ++on_share;
    return true;
}

// Gives the place back, and tells every opener that one is free.
void give_place_back(const QString &share)
{
    std::vector<std::shared_ptr<MediaOpener::Link>> to_tell;
    {
        Places &p = places();
        QMutexLocker lock(&p.mutex);
        --p.in_all;
        if (--p.by_share[share] <= 0)
            p.by_share.erase(share);
        for (const auto &weak : p.openers)
            if (auto link = weak.lock())
                to_tell.push_back(std::move(link));
    }
    for (const auto &link : to_tell) {
        QMutexLocker lock(&link->mutex);
        if (MediaOpener *opener = link->opener)
            QMetaObject::invokeMethod(opener, [opener] { opener->start_waiting(); }, Qt::QueuedConnection);
    }
}

} // namespace

MediaOpener::MediaOpener(QObject *parent) : QObject(parent), _link(std::make_shared<Link>())
{
    _link->opener = this;
    Places &p = places();
    QMutexLocker lock(&p.mutex);
    p.openers.erase(std::remove_if(p.openers.begin(), p.openers.end(),
                                   [](const std::weak_ptr<Link> &weak) { return weak.expired(); }),
                    p.openers.end());
    p.openers.push_back(_link);
}

MediaOpener::~MediaOpener()
{
    QMutexLocker lock(&_link->mutex);
    _link->opener = nullptr;
}

int MediaOpener::opens_under_way()
{
    Places &p = places();
    QMutexLocker lock(&p.mutex);
    return p.in_all;
}

void MediaOpener::cancel()
{
    ++_last;
    _load = 0;
    _pending_path.clear();
    _waiting = Request();
}

void MediaOpener::open(const QString &path, quint64 load)
{
    if (!_pending_path.isEmpty() && _pending_path == path) {
        _load = load;  // the file is being opened already
        if (_waiting.number == _last)
            emit waiting(load, path);
        return;
    }
    _load = load;
    Request request;
    request.number = ++_last;
    request.path = path;
    _pending_path = path;
    _waiting = Request();
    // A relative name means what it means now, not at whatever time the
    // open's thread gets to it.
    request.where = QDir::isRelativePath(path) ? QDir::current().absoluteFilePath(path) : path;
    // Placed by the path's text first: its thread follows the path's links
    // and moves the open to the file system they lead to (moved()).
    request.leads = request.where;
    request.share = mount_table::mount_point_of(request.where);
    if (start(request))
        return;
    // Earlier opens on this file system hold their threads and have not
    // answered: no more are spent on it until one of them ends.
    _waiting = request;
    emit waiting(load, path);
}

void MediaOpener::start_waiting()
{
    if (_waiting.number == 0 || _waiting.number != _last)
        return;
    const Request request = _waiting;
    if (start(request))
        _waiting = Request();
}

bool MediaOpener::start(const Request &request)
{
    if (!take_place(request.share))
        return false;
    try {
        std::thread([link = _link, request] {
            // The descriptor is closed by whoever lets go of it last: the
            // delivery below, or this thread when the opener is gone, or the
            // queued call when it is dropped with an opener deleted meanwhile.
            // A path through a link onto another file system (`~/Videos ->
            // /mnt/nas`) waits for a place there, not on the one its text names.
            const QString elsewhere = request.moves < kMaxMoves
                                          ? mount_table::path_leads_to(request.leads, request.share)
                                          : QString();
            const QString moves_to = elsewhere.isEmpty() ? QString() : mount_table::mount_point_of(elsewhere);
            if (!moves_to.isEmpty() && moves_to != request.share) {
                Request moved = request;
                moved.leads = elsewhere;
                moved.share = moves_to;
                ++moved.moves;
                {
                    QMutexLocker lock(&link->mutex);
                    if (MediaOpener *opener = link->opener)
                        QMetaObject::invokeMethod(
                            opener, [opener, moved] { opener->moved(moved); }, Qt::QueuedConnection);
                }
                give_place_back(request.share);
                return;
            }
            OpenedMediaFile opened;
            if (container_read_waits_on(request.where)) {
                // A read of this very file still waits (see core/media_container.h).
                opened.refusal = Refusal::Unreadable;
                opened.error = EAGAIN;
            } else {
                opened = open_media_file(request.where);
            }
            const std::shared_ptr<OpenedMediaFile> held(new OpenedMediaFile(opened),
                                                        [](OpenedMediaFile *file) {
                                                            close_media_file(*file);
                                                            delete file;
                                                        });
            {
                QMutexLocker lock(&link->mutex);
                if (MediaOpener *opener = link->opener) {
                    QMetaObject::invokeMethod(
                        opener,
                        [opener, number = request.number, path = request.path, held] {
                            OpenedMediaFile file = *held;
                            held->fd = -1;  // the receiver's now
                            held->name.clear();
                            opener->deliver(number, path, file);
                        },
                        Qt::QueuedConnection);
                }
            }
            give_place_back(request.share);
        }).detach();
    } catch (const std::system_error &) {
        give_place_back(request.share);
        // No thread to be had: the open is refused as one that cannot be made now.
        OpenedMediaFile refused;
        refused.refusal = Refusal::Unreadable;
        refused.error = EAGAIN;
        QMetaObject::invokeMethod(
            this, [this, number = request.number, path = request.path, refused] { deliver(number, path, refused); },
            Qt::QueuedConnection);
    }
    return true;
}

void MediaOpener::moved(const Request &request)
{
    if (request.number != _last)
        return;  // given up since
    if (start(request))
        return;
    _waiting = request;
    emit waiting(_load, request.path);
}

void MediaOpener::deliver(quint64 number, const QString &path, OpenedMediaFile file)
{
    if (number != _last) {
        close_media_file(file);  // an open given up since
        return;
    }
    _pending_path.clear();
    emit opened(_load, path, file);
}
