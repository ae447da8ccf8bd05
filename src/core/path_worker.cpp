// Work on the user's paths off the window's thread (see path_worker.h).
#include "core/path_worker.h"

#include "core/media_key.h"
#include "core/mount_table.h"
#include "core/thread_places.h"

#include <QDir>
#include <QMetaObject>

#include <atomic>
#include <mutex>

// What a job's thread and its worker share: the worker while it lives.
struct PathWorker::Link {
    std::mutex mutex;
    PathWorker *worker = nullptr;
};

namespace {

// The threads of every worker, shared out by file system. Never destroyed:
// a thread held by a share may outlive everything else of the program.
ThreadPlaces &places()
{
    static ThreadPlaces *const shared =
        new ThreadPlaces(PathWorker::kThreadsPerFileSystem, PathWorker::kThreadsInAll);
    return *shared;
}

quint64 next_number()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

// Runs a job's work and queues its answer to the worker, if one still waits.
void run_job(quint64 number, const std::shared_ptr<PathWorker::Link> &link,
             const std::function<PathWorker::Answer()> &work)
{
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        if (!link->worker)
            return;  // nobody waits for it any more
    }
    PathWorker::Answer answer = work();
    std::lock_guard<std::mutex> lock(link->mutex);
    if (PathWorker *worker = link->worker) {
        QMetaObject::invokeMethod(
            worker, [worker, number, answer] { worker->deliver_answer(number, answer); }, Qt::QueuedConnection);
    }
}

} // namespace

PathWorker::PathWorker(QObject *parent) : QObject(parent), _link(std::make_shared<Link>())
{
    _link->worker = this;
}

PathWorker::~PathWorker()
{
    std::lock_guard<std::mutex> lock(_link->mutex);
    _link->worker = nullptr;
}

quint64 PathWorker::post(const QString &where, std::function<Answer()> work)
{
    const quint64 number = next_number();
    _awaited.insert(number);
    // Placed by the path's text first; on its thread, the job follows the
    // path's links and moves to the file system they lead to, before its
    // work asks anything there.
    auto leads = std::make_shared<QString>(QDir::current().absoluteFilePath(where));
    places().submit(file_system_of(*leads), number,
                    [number, link = _link, work = std::move(work), leads](const QString &file_system,
                                                                          bool may_move) -> QString {
                        {
                            std::lock_guard<std::mutex> lock(link->mutex);
                            if (!link->worker)
                                return QString();  // nobody waits for it any more
                        }
                        if (may_move) {
                            const QString elsewhere = mount_table::path_leads_to(*leads, file_system);
                            const QString moves_to = elsewhere.isEmpty() ? QString() : file_system_of(elsewhere);
                            if (!moves_to.isEmpty() && moves_to != file_system) {
                                *leads = elsewhere;
                                return moves_to;
                            }
                        }
                        run_job(number, link, work);
                        return QString();
                    });
    return number;
}

void PathWorker::cancel(quint64 number)
{
    if (number == 0 || !_awaited.remove(number))
        return;
    places().cancel(number);
}

void PathWorker::deliver_answer(quint64 number, const Answer &answer)
{
    if (!_awaited.remove(number))
        return;  // cancelled since
    answer(number);
}

QString PathWorker::file_system_of(const QString &path) { return mount_table::mount_point_of(path); }

int PathWorker::threads_under_way() { return places().under_way(); }

int PathWorker::threads_under_way(const QString &file_system) { return places().under_way(file_system); }

PathLook look_at_path(const QString &path)
{
    PathLook look;
    look.path = path;
    look.kind = path_kind(path);
    if (look.kind == PathKind::Regular || look.kind == PathKind::Directory)
        look.key = normalize_media_path(path);
    if (look.kind != PathKind::Regular)
        look.refusal = refusal_of(path, &look.error);
    return look;
}

PathLook first_existing(const QStringList &paths)
{
    for (const QString &path : paths) {
        PathLook look = look_at_path(path);
        if (look.kind == PathKind::Regular || look.kind == PathKind::Directory)
            return look;
    }
    return PathLook();
}

PathLook first_openable(const QStringList &paths)
{
    PathLook first;
    for (int i = 0; i < paths.size(); ++i) {
        PathLook look = look_at_path(paths.at(i));
        if (look.kind == PathKind::Regular || look.kind == PathKind::Directory)
            return look;
        if (i == 0)
            first = look;
    }
    return first;
}

PathLook first_regular(const QStringList &paths)
{
    for (int i = 0; i < paths.size(); ++i) {
        PathLook look = look_at_path(paths.at(i));
        if (look.kind == PathKind::Regular) {
            look.skipped = i;
            return look;
        }
    }
    PathLook none;
    none.path = paths.value(0);
    none.skipped = int(paths.size());
    return none;
}
