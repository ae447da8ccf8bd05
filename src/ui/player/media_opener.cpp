// Opens media files off the window's thread (see media_opener.h).
#include "ui/player/media_opener.h"

#include "core/media_container.h"

#include <QDir>
#include <QMetaObject>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {
std::atomic<int> opens_under_way{0};
}

// What an open's thread and the opener share: the opener while it lives.
struct MediaOpener::Link {
    QMutex mutex;
    MediaOpener *opener = nullptr;
};

MediaOpener::MediaOpener(QObject *parent) : QObject(parent), _link(std::make_shared<Link>())
{
    _link->opener = this;
}

MediaOpener::~MediaOpener()
{
    QMutexLocker lock(&_link->mutex);
    _link->opener = nullptr;
}

void MediaOpener::open(const QString &path, quint64 load)
{
    if (!_pending_path.isEmpty() && _pending_path == path) {
        _load = load;  // the file is being opened already
        return;
    }
    _load = load;
    const quint64 number = ++_last;
    _pending_path = path;
    // A relative name means what it means now, not at whatever time the
    // open's thread gets to it.
    const QString where = QDir::isRelativePath(path) ? QDir::current().absoluteFilePath(path) : path;
    if (opens_under_way.fetch_add(1) >= kMaxOpensUnderWay) {
        opens_under_way.fetch_sub(1);
        // Earlier opens of files that do not answer hold their threads:
        // no more are spent until one of them ends.
        OpenedMediaFile refused;
        refused.refusal = Refusal::Unreadable;
        refused.error = EAGAIN;
        QMetaObject::invokeMethod(
            this, [this, number, path, refused] { deliver(number, path, refused); }, Qt::QueuedConnection);
        return;
    }
    std::thread([link = _link, number, path, where] {
        // The descriptor is closed by whoever lets go of it last: the
        // delivery below, or this thread when the opener is gone, or the
        // queued call when it is dropped with an opener deleted meanwhile.
        OpenedMediaFile opened;
        if (container_read_waits_on(where)) {
            // A read of this very file still waits (see core/media_container.h).
            opened.refusal = Refusal::Unreadable;
            opened.error = EAGAIN;
        } else {
            opened = open_media_file(where);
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
                    [opener, number, path, held] {
                        OpenedMediaFile file = *held;
                        held->fd = -1;  // the receiver's now
                        held->name.clear();
                        opener->deliver(number, path, file);
                    },
                    Qt::QueuedConnection);
            }
        }
        opens_under_way.fetch_sub(1);
    }).detach();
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
