#!/bin/sh
# Builds the player in a Release folder and prints the whole-window figures:
# start-up to the first painted frame, a second start's hand-over, and a
# 1080p30 clip played for 20 s (frames delivered, painted, CPU time).
# Usage: bench/run-window.sh [BUILD_FOLDER] [CLIP_1080P] (run under xvfb-run for a real X window)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
clip=${2:-${TMPDIR:-/tmp}/lumora-bench-1080p30-20s-av.mp4}
small=${TMPDIR:-/tmp}/lumora-bench-320p.mp4
if [ ! -s "$clip" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=20" \
        -f lavfi -i "sine=frequency=440:duration=20" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -c:a aac -shortest "$clip.part.mp4"
    mv "$clip.part.mp4" "$clip"
fi
if [ ! -s "$small" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30:duration=6" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -an "$small.part.mp4"
    mv "$small.part.mp4" "$small"
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --target lumora lumora_assets bench_window -j3
"$build/bin/bench_window" all "$build/bin/lumora" "$clip" "$small"
