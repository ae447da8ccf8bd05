#pragma once
// Work on the user's paths off the window's thread.
//
// Looking a path up, reading a file's attributes or listing a folder can
// wait in the kernel for good: a network share that stops answering, a
// FUSE daemon that hangs. So such work runs on threads of its own, and its
// answer comes back queued to the thread the worker lives on, where the
// view or load it was for takes it only if it still waits for that job.
//
// The threads are bounded: each file system (by its mount point) gets at
// most kThreadsPerFileSystem at once and the program kThreadsInAll, though
// a file system with no work under way always gets a thread, whatever the
// others hold; more work for a file system whose threads are busy waits in
// its own queue. Shares that stop answering, however many, thus hold their
// own threads only; work asked of them again queues behind them instead of
// spending more, and every other file system goes on. A job is placed by
// its path's text, then follows the path's links on its thread and moves to
// the file system they lead to before its work runs: a path through
// `~/Videos -> /mnt/nas` waits for a place of the share, never one of the
// home folder's file system.
#include "core/regular_file.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class PathWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int kThreadsPerFileSystem = 2;
    static constexpr int kThreadsInAll = 12;

    explicit PathWorker(QObject *parent = nullptr);
    ~PathWorker() override;

    // Runs `work` on a thread for the file system that holds `where`; then
    // `done(number, result)` on this object's thread, queued, unless the
    // job was cancelled or this object is gone by then. The job's number
    // (never 0) is returned before anything of it runs.
    template <typename T>
    quint64 run(const QString &where, std::function<T()> work, std::function<void(quint64, T)> done)
    {
        return post(where, [work = std::move(work), done = std::move(done)]() -> Answer {
            auto result = std::make_shared<T>(work());
            return [done, result](quint64 number) { done(number, std::move(*result)); };
        });
    }
    // Drops the job: its answer is never delivered, and if it has not
    // started yet, it never runs.
    void cancel(quint64 number);
    // Whether the job's answer is still awaited.
    bool awaits(quint64 number) const { return _awaited.contains(number); }
    // Whether no answer is awaited.
    bool idle() const { return _awaited.isEmpty(); }

    // The mount point that holds `path` (made absolute, not resolved: only
    // the text is read), as jobs are first placed; "" where unknown.
    static QString file_system_of(const QString &path);
    // Threads at work, or waiting in the kernel, for every worker now: in
    // all, or for one file system (as file_system_of names it).
    static int threads_under_way();
    static int threads_under_way(const QString &file_system);

    using Answer = std::function<void(quint64)>;
    // What a job's thread shares with its worker.
    struct Link;
    // On this object's thread: hands a job's answer over, if still awaited.
    void deliver_answer(quint64 number, const Answer &answer);

private:
    quint64 post(const QString &where, std::function<Answer()> work);

    std::shared_ptr<Link> _link;
    QSet<quint64> _awaited;
};

// What a path names, looked at off the window's thread: its kind (through
// links), and for a regular file its media key, else why it is refused.
struct PathLook {
    QString path;              // the path looked at
    PathKind kind = PathKind::Missing;
    QString key;               // the media key of a regular file
    Refusal refusal = Refusal::Missing;
    int error = 0;
    int skipped = 0;           // first_regular: the paths before it that name no regular file
};
// Can wait on the path's share: never call it on the window's thread.
PathLook look_at_path(const QString &path);
// The first of `paths` that names a regular file or a folder, looked at in
// order; a look with kind Missing when none does.
PathLook first_existing(const QStringList &paths);
// The first of `paths` that names a regular file or a folder, looked at in
// order; when none does, the look at the first of them (which says why a
// FIFO there is refused).
PathLook first_openable(const QStringList &paths);
// The first of `paths` that names a regular file, looked at in order, with
// how many before it did not; with kind Missing, and all of them counted,
// when none does.
PathLook first_regular(const QStringList &paths);
