// The heap's arenas and their trimming (see heap.h); only the GNU C library
// has them.
#include "core/heap.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtGlobal>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

// Threads seldom allocate at the same moment here (the decoders allocate per
// frame, not per pixel, and reuse their frames): more arenas only hold more
// freed memory.
constexpr int kArenaCap = 2;

// A trim holds each arena's lock while it walks it, the main arena's too:
// run at a change of file, it would stall the window's thread, which
// allocates most then. It waits until the next file has started.
constexpr int kTrimDelayMs = 4000;

std::atomic<bool> trim_waiting{false};

} // namespace
#endif

void limit_heap_arenas()
{
#if defined(__GLIBC__)
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kArenaCap);
#endif
}

void return_freed_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void return_freed_memory_soon()
{
#if defined(__GLIBC__)
    if (trim_waiting.exchange(true))
        return;
    const auto trim = [] {
        QThreadPool::globalInstance()->start([] {
            trim_waiting = false;
            return_freed_memory();
        });
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QTimer::singleShot(kTrimDelayMs, app, trim);
    else
        trim();
#endif
}
