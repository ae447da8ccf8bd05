#!/bin/sh
# Starts a first copy (offscreen, private settings and sockets), then STARTS
# later starts GAP_MS apart, each with its own copy of a 20 s clip, with the
# choice "open" remembered, as a file manager does when many files are opened
# at once. Prints how many handed their file over, how many became extra
# windows, whether the first copy's socket was replaced, and which file plays
# afterwards; ends with code 0 when there is one window, the same socket and
# the last start's file playing.
# Usage: bench/run-ipc-burst.sh [BUILD_FOLDER] [STARTS] [GAP_MS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
starts=${2:-60}
gap=${3:-10}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lumora bench_ipc_burst -j3
clip=$build/test-media/long_a.mp4
[ -s "$clip" ] || sh "$root/scripts/make-test-media.sh" "$build/test-media"
"$build/bin/bench_ipc_burst" "$build/bin/lumora" "$clip" "$starts" "$gap"
