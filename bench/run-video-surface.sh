#!/bin/sh
# Builds the video-surface benchmark in a Release folder and runs it on a
# 1080p clip (made with ffmpeg when missing), in normal and low-bandwidth mode.
# Usage: bench/run-video-surface.sh [BUILD_FOLDER] [CLIP]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
clip=${2:-${TMPDIR:-/tmp}/lumora-bench-1080p.mp4}
if [ ! -s "$clip" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=10" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -an "$clip.part.mp4"
    mv "$clip.part.mp4" "$clip"
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --target bench_video_surface -j3
"$build/bin/bench_video_surface" "$clip"
"$build/bin/bench_video_surface" "$clip" low-bandwidth
