// Work on the user's paths off the window's thread (see path_worker.h).
#include "core/path_worker.h"

#include "core/media_key.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// What a job's thread and its worker share: the worker while it lives.
struct PathWorker::Link {
    std::mutex mutex;
    PathWorker *worker = nullptr;
};

namespace {

struct Job {
    quint64 number = 0;
    std::shared_ptr<PathWorker::Link> link;
    std::function<std::function<void(quint64)>()> work;
};

// The threads of every worker, shared out by file system. Never destroyed:
// a thread held by a share may outlive everything else of the program.
class Scheduler {
public:
    static Scheduler &instance()
    {
        static Scheduler *const scheduler = new Scheduler;
        return *scheduler;
    }

    void submit(const QString &file_system, Job job)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queued[file_system].push_back(std::move(job));
        start_threads_locked();
    }

    void cancel(quint64 number)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto &entry : _queued) {
            auto &queue = entry.second;
            queue.erase(std::remove_if(queue.begin(), queue.end(), [number](const Job &j) { return j.number == number; }),
                        queue.end());
        }
    }

    int under_way()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _in_all;
    }
    int under_way(const QString &file_system)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _running.find(file_system);
        return found == _running.end() ? 0 : found->second;
    }

private:
    // Starts a thread for each queued job that has room (under the lock).
    void start_threads_locked()
    {
        for (auto &entry : _queued) {
            Job job;
            while (take_locked(entry.first, job)) {
                std::thread([this, file_system = entry.first, job = std::move(job)]() mutable {
                    work_on(file_system, std::move(job));
                }).detach();
                job = Job();
            }
        }
    }

    // The next job of `file_system` that has room to run, counted as
    // running (under the lock).
    bool take_locked(const QString &file_system, Job &job)
    {
        auto found = _queued.find(file_system);
        if (found == _queued.end() || found->second.empty())
            return false;
        int &running = _running[file_system];
        if (running >= PathWorker::kThreadsPerFileSystem || _in_all >= PathWorker::kThreadsInAll)
            return false;
        job = std::move(found->second.front());
        found->second.pop_front();
        ++running;
        ++_in_all;
        return true;
    }

    // Runs jobs on this thread until none with room is left.
    void work_on(QString file_system, Job job)
    {
        for (;;) {
            run(job);
            job = Job();
            std::lock_guard<std::mutex> lock(_mutex);
            --_running[file_system];
            --_in_all;
            if (take_locked(file_system, job))
                continue;
            // Another file system's work may have waited for room overall.
            bool found = false;
            for (auto &entry : _queued) {
                if (take_locked(entry.first, job)) {
                    file_system = entry.first;
                    found = true;
                    break;
                }
            }
            if (!found)
                return;
        }
    }

    static void run(const Job &job)
    {
        {
            std::lock_guard<std::mutex> lock(job.link->mutex);
            if (!job.link->worker)
                return;  // nobody waits for it any more
        }
        std::function<void(quint64)> answer = job.work();
        std::lock_guard<std::mutex> lock(job.link->mutex);
        if (PathWorker *worker = job.link->worker) {
            const quint64 number = job.number;
            QMetaObject::invokeMethod(
                worker, [worker, number, answer] { worker->deliver_answer(number, answer); }, Qt::QueuedConnection);
        }
    }

    std::mutex _mutex;
    std::map<QString, std::deque<Job>> _queued;
    std::map<QString, int> _running;
    int _in_all = 0;
};

quint64 next_number()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

// The mount points, longest first, read again at most once a second.
QStringList mount_points()
{
    static std::mutex mutex;
    static QStringList points;
    static qint64 read_at = -1;
    std::lock_guard<std::mutex> lock(mutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (read_at >= 0 && now - read_at < 1000)
        return points;
    read_at = now;
    points.clear();
#ifdef Q_OS_LINUX
    // The kernel's own table: reading it asks no file system anything.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (table.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = table.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 5)
                continue;
            // Spaces, tabs, line breaks and backslashes come as \ooo.
            QByteArray point;
            const QByteArray &raw = fields.at(4);
            for (int i = 0; i < raw.size(); ++i) {
                if (raw.at(i) == '\\' && i + 3 < raw.size()) {
                    point.append(char(raw.mid(i + 1, 3).toInt(nullptr, 8)));
                    i += 3;
                } else {
                    point.append(raw.at(i));
                }
            }
            points.append(QFile::decodeName(point));
        }
    }
    std::sort(points.begin(), points.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
#endif
    return points;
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
    Job job;
    job.number = number;
    job.link = _link;
    job.work = std::move(work);
    Scheduler::instance().submit(file_system_of(where), std::move(job));
    return number;
}

void PathWorker::cancel(quint64 number)
{
    if (number == 0 || !_awaited.remove(number))
        return;
    Scheduler::instance().cancel(number);
}

void PathWorker::deliver_answer(quint64 number, const Answer &answer)
{
    if (!_awaited.remove(number))
        return;  // cancelled since
    answer(number);
}

QString PathWorker::file_system_of(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    for (const QString &point : mount_points()) {
        if (absolute == point)
            return point;
        if (absolute.startsWith(point) && (point.endsWith(QLatin1Char('/')) || absolute.at(point.size()) == QLatin1Char('/')))
            return point;
    }
    return QString();
}

int PathWorker::threads_under_way() { return Scheduler::instance().under_way(); }

int PathWorker::threads_under_way(const QString &file_system) { return Scheduler::instance().under_way(file_system); }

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
