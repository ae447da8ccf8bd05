// Closes descriptors off the caller's thread (see file_closer.h).
#include "core/file_closer.h"

#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace file_closer {
namespace {

struct Queue {
    std::deque<int> waiting;
    int threads = 0;
};

struct State {
    std::mutex mutex;
    std::map<quint64, Queue> by_device;
    int threads = 0;
    int under_way = 0;  // handed over, not yet closed
};

State &state()
{
    static State *s = new State;  // threads held in the kernel may still use it at exit
    return *s;
}

void start_threads(State &s);

// One closer's thread: closes its file system's queue until it is empty.
void close_queue(quint64 device)
{
    State &s = state();
    for (;;) {
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            Queue &queue = s.by_device[device];
            if (queue.waiting.empty()) {
                --queue.threads;
                --s.threads;
                if (queue.threads == 0)
                    s.by_device.erase(device);
                // A place came free: a queue held back by the bound in all
                // may start now.
                start_threads(s);
                return;
            }
            fd = queue.waiting.front();
            queue.waiting.pop_front();
        }
#ifdef Q_OS_UNIX
        // Never retried on EINTR: the descriptor is gone whatever it says.
        ::close(fd);
#endif
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.under_way;
    }
}

// Gives each queue with closes waiting the threads the bounds allow
// (under the lock). A queue with no thread always gets one: the bound in
// all holds back only a file system's further threads, so closes held by
// shares that stopped answering, however many, never keep the close of a
// file elsewhere waiting.
void start_threads(State &s)
{
    for (auto &[device, queue] : s.by_device) {
        while (queue.threads < kThreadsPerDevice && int(queue.waiting.size()) > queue.threads
               && (queue.threads == 0 || s.threads < kThreadsInAll)) {
            try {
                std::thread(close_queue, device).detach();
            } catch (const std::system_error &) {
                // No thread to be had now: the close waits for one that ends.
                return;
            }
            ++queue.threads;
            ++s.threads;
        }
    }
}

} // namespace

void close_later(int fd, quint64 device)
{
    if (fd < 0)
        return;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.by_device[device].waiting.push_back(fd);
    ++s.under_way;
    start_threads(s);
}

int closes_under_way()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.under_way;
}

} // namespace file_closer
