#pragma once
// Closes descriptors of the user's files off the caller's thread.
//
// A close can wait for good: on a network or FUSE share that stops
// answering, close() sends the share a flush and waits for its answer. The
// window's thread, and a media player's, must never wait so. A descriptor
// handed over here (with its ownership: the caller never uses its number
// again) is closed on a thread of the closer's own.
//
// The threads are bounded: at most kThreadsPerDevice close files of one file
// system at once, and kThreadsInAll bounds every thread but a file system's
// first: a file system with no close under way always gets a thread at once,
// whatever the others hold (so the threads in all pass kThreadsInAll by at
// most one for each further file system with closes under way). A close
// beyond the bounds waits in its file system's queue, without a thread, and
// is made once an earlier close there returns (or a thread comes free).
// Shares that stop answering therefore hold only their own places, however
// many of them there are: a local file's close still happens at once.
//
// Nothing here is ever torn down: a thread held in the kernel at the
// program's end uses only what stays, and closes still queued then are left
// to the system's own end of the process.
#include <QtGlobal>

namespace file_closer {

constexpr int kThreadsPerDevice = 2;
constexpr int kThreadsInAll = 8;

// Closes `fd` on a closer's thread; `device` is the file system it is on
// (st_dev, as the opener read it), which decides its queue. Never waits.
// A negative `fd` is ignored.
void close_later(int fd, quint64 device);

// How many closes were handed over and have not returned yet.
int closes_under_way();

} // namespace file_closer
