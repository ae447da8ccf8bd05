#pragma once
// How the C library's heap hands freed memory back to the system.
//
// The media back end starts and ends many short-lived decoding threads and
// allocates its frames in blocks of megabytes. The GNU C library gives a
// thread that allocates while another holds the heap an arena of its own (up
// to eight per core), and memory freed in an arena is mostly kept there for
// later use: the freed frames of every file played so far stay resident in
// one arena or another, and the resident size only climbs over a long
// session, although nothing leaks. Elsewhere these are no-ops.

// Caps the number of arenas. Call it first thing in main(), before any
// thread starts. A cap the user set (MALLOC_ARENA_MAX) is left alone.
void limit_heap_arenas();

// Hands the freed memory of every arena back to the system. It takes tens of
// milliseconds with a player's heap: call it off the GUI thread, or use
// return_freed_memory_soon().
void return_freed_memory();

// Runs return_freed_memory() on a worker thread, once for any number of
// calls made while one is waiting. Called on the application's thread, it
// runs a few seconds later, once what called it (a change of file) is over.
void return_freed_memory_soon();
