// Threads shared out by file system (see thread_places.h).
#include "core/thread_places.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

ThreadPlaces::ThreadPlaces(int per_file_system, int in_all) : _per_file_system(per_file_system), _in_all_bound(in_all) {}

void ThreadPlaces::submit(const QString &file_system, quint64 number, Task task)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queued[file_system].push_back(Queued{number, 0, std::move(task)});
    start_threads_locked();
}

bool ThreadPlaces::cancel(quint64 number)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto &entry : _queued) {
        auto &queue = entry.second;
        const auto found =
            std::find_if(queue.begin(), queue.end(), [number](const Queued &job) { return job.number == number; });
        if (found != queue.end()) {
            queue.erase(found);
            return true;
        }
    }
    return false;
}

int ThreadPlaces::under_way()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _in_all;
}

int ThreadPlaces::under_way(const QString &file_system)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _running.find(file_system);
    return found == _running.end() ? 0 : found->second;
}

void ThreadPlaces::start_threads_locked()
{
    for (auto &entry : _queued) {
        Queued job;
        while (take_locked(entry.first, job)) {
            auto held = std::make_shared<Queued>(std::move(job));
            job = Queued();
            try {
                std::thread([this, file_system = entry.first, held] { work_on(file_system, std::move(*held)); })
                    .detach();
            } catch (const std::system_error &) {
                // No thread to be had now: the job waits for the next one that ends.
                --_running[entry.first];
                --_in_all;
                entry.second.push_front(std::move(*held));
                return;
            }
        }
    }
}

bool ThreadPlaces::take_locked(const QString &file_system, Queued &job)
{
    auto found = _queued.find(file_system);
    if (found == _queued.end() || found->second.empty())
        return false;
    int &running = _running[file_system];
    // The bound in all holds back only further places of a file system: one
    // with nothing under way always gets its first, so work held on shares
    // that stopped answering never keeps another file system waiting.
    if (running >= _per_file_system || (running > 0 && _in_all >= _in_all_bound))
        return false;
    job = std::move(found->second.front());
    found->second.pop_front();
    ++running;
    ++_in_all;
    return true;
}

void ThreadPlaces::work_on(QString file_system, Queued job)
{
    for (;;) {
        const QString moves_to = job.task(file_system, job.moves < kMovesPerTask);
        std::lock_guard<std::mutex> lock(_mutex);
        --_running[file_system];
        --_in_all;
        if (!moves_to.isEmpty() && moves_to != file_system) {
            ++job.moves;
            _queued[moves_to].push_back(std::move(job));
            // It may have room there now: were this thread to go on with
            // work of its own file system (which may wait on a share for
            // good), the moved job would wait for a thread that never ends.
            start_threads_locked();
        }
        job = Queued();
        // Work that waited on this file system first, then on any other
        // (it may have waited for room overall).
        if (take_locked(file_system, job))
            continue;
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
        // More may have room now (a moved job on an idle file system).
        start_threads_locked();
    }
}
