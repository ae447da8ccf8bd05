#!/bin/sh
# Builds the player in a Release folder and prints its resident size over a
# long session in the real window: after the first file, after many files
# handed over by second starts, and after resting on the position slider with
# the seek preview on while the files keep changing; and the peak resident
# size while the 1080p bench clip plays to its end. The session is a shortened
# one (a file every second or two); see bench/memory_bench.cpp for its knobs.
# Without a DISPLAY it runs on its own Xvfb screen; QT_XCB_GL_INTEGRATION=none
# (an X display without a GPU) unless set.
# Usage: bench/run-memory.sh [BUILD_FOLDER] [CLIP_1080P]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
clip=${2:-${TMPDIR:-/tmp}/lumora-bench-1080p30-20s-av.mp4}
clips=${TMPDIR:-/tmp}/lumora-bench-memory
make_clip() { # out size seconds pattern
    [ -s "$1" ] && return 0
    ffmpeg -v error -y -f lavfi -i "$4=size=$2:rate=30:duration=$3" \
        -f lavfi -i "sine=frequency=440:duration=$3" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -c:a aac -shortest "$1.part.mp4"
    mv "$1.part.mp4" "$1"
}
mkdir -p "$clips"
make_clip "$clip" 1920x1080 20 testsrc2
make_clip "$clips/720p-a.mp4" 1280x720 30 testsrc
make_clip "$clips/720p-b.mp4" 1280x720 30 smptehdbars
make_clip "$clips/1080p-c.mp4" 1920x1080 30 testsrc2
make_clip "$clips/360p-d.mp4" 640x360 30 rgbtestsrc
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --target lumora_assets bench_memory -j3
export QT_XCB_GL_INTEGRATION="${QT_XCB_GL_INTEGRATION:-none}"
set -- all "$clip" "$clips/720p-a.mp4" "$clips/1080p-c.mp4" "$clips/720p-b.mp4" "$clips/360p-d.mp4"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/bench_memory" "$@"
fi
exec "$build/bin/bench_memory" "$@"
