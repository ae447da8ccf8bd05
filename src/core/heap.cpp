// The heap's arenas and their trimming (see heap.h); only the GNU C library
// has them.
#include "core/heap.h"

#include <QThreadPool>
#include <QtGlobal>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>

namespace {

// Threads seldom allocate at the same moment here (the decoders allocate per
// frame, not per pixel, and reuse their frames): more arenas only hold more
// freed memory.
constexpr int kArenaCap = 2;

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
    QThreadPool::globalInstance()->start([] {
        trim_waiting = false;
        return_freed_memory();
    });
#endif
}
