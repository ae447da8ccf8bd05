#!/bin/sh
# Builds the settings benchmark in a Release folder and prints, for 1 000 to
# 100 000 saved positions: the load, the window store's load, the GUI
# thread's share of a periodic save (one position changed), and the re-read
# after another copy saved.
# Usage: bench/run-settings.sh [BUILD_FOLDER] [COUNTS... | --load-only]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
[ $# -gt 0 ] && shift
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --target bench_settings -j3
"$build/bin/bench_settings" "$@"
