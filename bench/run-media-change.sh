#!/bin/sh
# Builds the player in a Release folder and prints how long the window takes
# to answer while files are handed over to it, alternating a 1080p and a
# 2160p clip (bench_media_change window), then the time each call of the bare
# back end holds its thread at a change of file (bench_media_change backend),
# then how long a damaged file (a 5 s 1080p clip cut off after 100 000 bytes)
# holds the window as a folder plays through it, over ROUNDS rounds
# (bench_media_change damaged).
# Without a DISPLAY it runs on its own Xvfb screen; QT_XCB_GL_INTEGRATION=none
# (an X display without a GPU) unless set.
# Usage: bench/run-media-change.sh [window|backend|damaged] [BUILD_FOLDER] [CLIP_1080P] [CLIP_2160P] [HANDOVERS] [ROUNDS]
# (a first word runs that part alone; without one, all three run)
set -eu
part=all
case "${1:-}" in window | backend | damaged) part=$1; shift ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
clip=${2:-${TMPDIR:-/tmp}/lumora-bench-1080p30-20s-av.mp4}
clip4k=${3:-${TMPDIR:-/tmp}/lumora-bench-2160p30-10s-av.mp4}
count=${4:-16}
rounds=${5:-20}
short=${TMPDIR:-/tmp}/lumora-bench-1080p30-5s-av.mp4
make_clip() { # out size seconds
    [ -s "$1" ] && return 0
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=30:duration=$3" \
        -f lavfi -i "sine=frequency=440:duration=$3" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -c:a aac -shortest "$1.part.mp4"
    mv "$1.part.mp4" "$1"
}
make_clip "$clip" 1920x1080 20
make_clip "$clip4k" 3840x2160 10
make_clip "$short" 1920x1080 5
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --target bench_media_change -j3
export QT_XCB_GL_INTEGRATION="${QT_XCB_GL_INTEGRATION:-none}"
run() {
    if [ -z "${DISPLAY:-}" ]; then
        xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/bench_media_change" "$@"
    else
        "$build/bin/bench_media_change" "$@"
    fi
}
wanted() { [ "$part" = all ] || [ "$part" = "$1" ]; }
if wanted window; then run window "$clip" "$clip4k" "$count"; fi
if wanted backend; then run backend "$clip" "$clip4k" "$count"; fi
if wanted damaged; then run damaged "$short" "$rounds"; fi
