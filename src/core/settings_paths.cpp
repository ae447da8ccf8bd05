#include "core/settings_paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef Q_OS_UNIX
#include <pthread.h>
#include <signal.h>
#endif

namespace saved_paths {

namespace {

constexpr std::size_t kNone = std::size_t(-1);

// Whether `folder` is `stalled` or lies below it.
bool within(const QString &folder, const QString &stalled)
{
    if (stalled.isEmpty() || !folder.startsWith(stalled))
        return false;
    return folder.size() == stalled.size() || stalled.endsWith(QLatin1Char('/'))
           || folder.at(stalled.size()) == QLatin1Char('/');
}

// The helper threads let go while a path held them, each by the folder of
// that path (empty when not known): until the path answers, if ever, and the
// thread ends, nothing in or below that folder is asked about again. Never
// destroyed: a held thread may end after the program's own statics.
class HeldThreads {
public:
    int count() const { return count_.load(); }
    void add(const QString &folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folders_.push_back(folder);
        count_.store(int(folders_.size()));
    }
    void remove(const QString &folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = std::find(folders_.begin(), folders_.end(), folder);
        if (found != folders_.end())
            folders_.erase(found);
        count_.store(int(folders_.size()));
    }
    bool hold(const QString &folder) const
    {
        if (count_.load() == 0)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(folders_.begin(), folders_.end(),
                           [&folder](const QString &held) { return within(folder, held); });
    }

private:
    mutable std::mutex mutex_;
    std::vector<QString> folders_;
    std::atomic<int> count_{0};
};

HeldThreads &held()
{
    static HeldThreads *const threads = new HeldThreads;
    return *threads;
}

// One helper thread's part in a run. Guarded by the run's mutex.
struct Crew {
    bool let_go = false;  // its item did not answer in time: it ends once it returns
    QString folder;       // that item's folder, once let go
};

struct RunState {
    std::shared_ptr<Work> work;
    std::size_t count = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;           // the next item to hand out
    std::size_t under_way = kNone;  // the item the current thread works on
    std::vector<char> done;         // per item: worked out while the caller waited
    std::size_t answered = 0;
    std::shared_ptr<Crew> current;  // the thread now working, if any
    bool finished = false;          // every item was handed out, and worked out or passed over
    bool over = false;              // the caller has left

    // Whether an item lies where a held thread waits.
    bool held_up(std::size_t item) const { return held().count() > 0 && held().hold(work->folder(item)); }
};

void work_on(const std::shared_ptr<RunState> &run, const std::shared_ptr<Crew> &crew)
{
    const std::function<void(std::size_t)> worker = run->work->worker();
    std::unique_lock<std::mutex> lock(run->mutex);
    for (;;) {
        if (crew->let_go || run->over)
            break;
        while (run->next < run->count && run->held_up(run->next))
            ++run->next;
        if (run->next == run->count) {
            run->finished = true;
            run->under_way = kNone;
            run->changed.notify_all();
            break;
        }
        const std::size_t item = run->next++;
        run->under_way = item;
        lock.unlock();
        worker(item);
        lock.lock();
        if (crew->let_go || run->over)
            break;  // given up on: its answer is not read
        run->done[item] = 1;
        ++run->answered;
        run->under_way = kNone;
        run->changed.notify_all();
    }
    // Its path answered at last: its folder may be asked about again.
    if (crew->let_go)
        held().remove(crew->folder);
}

// Starts a helper thread as the run's current one (the run's mutex held).
// The thread takes no signal: one held by a share would never handle it.
bool start_thread(const std::shared_ptr<RunState> &run)
{
    auto crew = std::make_shared<Crew>();
#ifdef Q_OS_UNIX
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
    bool started = true;
    try {
        std::thread(work_on, run, crew).detach();
    } catch (const std::system_error &) {
        started = false;
    }
#ifdef Q_OS_UNIX
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    if (started)
        run->current = std::move(crew);
    return started;
}

// Asks one question about each path.
class PathQuery : public Work {
public:
    PathQuery(const QStringList &paths, std::function<int(const QString &)> ask)
        : paths_(paths), ask_(std::move(ask)), answers_(std::size_t(paths.size()), 0)
    {
    }
    std::size_t size() const override { return answers_.size(); }
    QString folder(std::size_t i) const override { return folder_of(paths_.at(qsizetype(i))); }
    std::function<void(std::size_t)> worker() override
    {
        return [this](std::size_t i) { answers_[i] = ask_(paths_.at(qsizetype(i))); };
    }
    int answer(std::size_t i) const { return answers_[i]; }

private:
    QStringList paths_;
    std::function<int(const QString &)> ask_;
    std::vector<int> answers_;
};

} // namespace

QString folder_of(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return absolute;
    return slash == 0 ? absolute.left(1) : absolute.left(slash);
}

std::vector<bool> run(const std::shared_ptr<Work> &work, int budget_ms)
{
    const std::size_t count = work->size();
    std::vector<bool> result(count, false);
    if (count == 0)
        return result;
    auto state = std::make_shared<RunState>();
    state->work = work;
    state->count = count;
    state->done.assign(count, 0);

    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (!state->current) {
            // While enough threads are held already, nothing more is asked.
            if (held().count() >= kMaxHeldThreads || !start_thread(state))
                break;
        }
        const std::size_t before = state->answered;
        const bool moved = state->changed.wait_for(lock, std::chrono::milliseconds(budget_ms), [&state, before] {
            return state->finished || state->answered != before;
        });
        if (state->finished)
            break;
        if (moved)
            continue;
        // No answer in time: the item under way waits on its share. Its
        // thread is let go, and the rest goes on without its folder.
        Crew &crew = *state->current;
        if (state->under_way != kNone)
            crew.folder = work->folder(state->under_way);
        crew.let_go = true;
        held().add(crew.folder);
        state->current.reset();
        state->under_way = kNone;
    }
    state->over = true;
    for (std::size_t i = 0; i < count; ++i)
        result[i] = state->done[i] != 0;
    return result;
}

std::vector<std::optional<PathKind>> kinds(const QStringList &paths, int budget_ms)
{
    auto query = std::make_shared<PathQuery>(paths, [](const QString &path) { return int(path_kind(path)); });
    const std::vector<bool> answered = run(query, budget_ms);
    std::vector<std::optional<PathKind>> out(answered.size());
    for (std::size_t i = 0; i < answered.size(); ++i)
        if (answered[i])
            out[i] = PathKind(query->answer(i));
    return out;
}

std::vector<std::optional<bool>> exist(const QStringList &paths, int budget_ms)
{
    auto query = std::make_shared<PathQuery>(paths, [](const QString &path) { return int(QFileInfo::exists(path)); });
    const std::vector<bool> answered = run(query, budget_ms);
    std::vector<std::optional<bool>> out(answered.size());
    for (std::size_t i = 0; i < answered.size(); ++i)
        if (answered[i])
            out[i] = query->answer(i) != 0;
    return out;
}

int held_threads() { return held().count(); }

bool held_up(const QString &path)
{
    if (held().count() == 0)
        return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return held().hold(slash <= 0 ? path.left(1) : path.left(slash));
}

} // namespace saved_paths
