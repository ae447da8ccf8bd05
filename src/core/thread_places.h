#pragma once
// Threads for work that may wait on a file system, shared out by file
// system (as mount_table names it): at most `per_file_system` at once on
// each. `in_all` bounds every place but a file system's first: a file system
// with nothing under way always gets a place at once, whatever the others
// hold (so the threads in all pass `in_all` by at most one for each further
// file system with work under way). Work for a file system whose places are
// taken waits in its own queue, without a thread, so shares that stop
// answering, however many, hold their own places only and every other file
// system goes on.
//
// A task learns where its work really goes only on its thread (a path's
// links may lead onto another file system): it may then move there, giving
// its place back and queueing again under that file system.
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

class ThreadPlaces {
public:
    // Runs on a thread that holds a place of `file_system`. Returns an empty
    // string once its work is done, or (while `may_move`) the file system it
    // moves to: it is queued there and run again there.
    using Task = std::function<QString(const QString &file_system, bool may_move)>;

    // A task moves at most this often; then it runs where it is.
    static constexpr int kMovesPerTask = 8;

    ThreadPlaces(int per_file_system, int in_all);
    ThreadPlaces(const ThreadPlaces &) = delete;
    ThreadPlaces &operator=(const ThreadPlaces &) = delete;

    void submit(const QString &file_system, quint64 number, Task task);
    // Drops the task numbered `number` if it waits for a place; true when it did.
    bool cancel(quint64 number);
    // Threads at work, or waiting in the kernel: in all, or on one file system.
    int under_way();
    int under_way(const QString &file_system);

private:
    struct Queued {
        quint64 number = 0;
        int moves = 0;
        Task task;
    };
    void start_threads_locked();
    bool take_locked(const QString &file_system, Queued &job);
    void work_on(QString file_system, Queued job);

    const int _per_file_system;
    const int _in_all_bound;
    std::mutex _mutex;
    std::map<QString, std::deque<Queued>> _queued;
    std::map<QString, int> _running;
    int _in_all = 0;
};
