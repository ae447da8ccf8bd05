#!/bin/sh
# Builds the player in a Release folder and prints the whole-window figures in
# one run: start-up to the first painted frame, a second start's hand-over,
# and a 1080p30 (20 s) and a 2160p30 (10 s) clip played to their end in the
# real window (frames delivered and painted, CPU time, peak RSS), each run
# paired with the reference player (mpv, installed here when missing) on the
# same clip and window size.
# Without a DISPLAY it runs on its own Xvfb screen; QT_XCB_GL_INTEGRATION=none
# (an X display without a GPU) unless set. BENCH_PAIRS=N sets the pairs per clip.
# Usage: bench/run-window.sh [BUILD_FOLDER] [CLIP_1080P] [CLIP_2160P]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
clip=${2:-${TMPDIR:-/tmp}/lumora-bench-1080p30-20s-av.mp4}
clip4k=${3:-${TMPDIR:-/tmp}/lumora-bench-2160p30-10s-av.mp4}
small=${TMPDIR:-/tmp}/lumora-bench-320p.mp4
if ! command -v mpv >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get install -y --no-install-recommends mpv || echo "mpv could not be installed: no ratios" >&2
fi
make_clip() { # out size seconds
    [ -s "$1" ] && return 0
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=30:duration=$3" \
        -f lavfi -i "sine=frequency=440:duration=$3" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -c:a aac -shortest "$1.part.mp4"
    mv "$1.part.mp4" "$1"
}
make_clip "$clip" 1920x1080 20
make_clip "$clip4k" 3840x2160 10
if [ ! -s "$small" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30:duration=6" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -an "$small.part.mp4"
    mv "$small.part.mp4" "$small"
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --target lumora lumora_assets bench_window -j3
export QT_XCB_GL_INTEGRATION="${QT_XCB_GL_INTEGRATION:-none}"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/bench_window" all "$build/bin/lumora" "$clip" "$clip4k" "$small"
fi
exec "$build/bin/bench_window" all "$build/bin/lumora" "$clip" "$clip4k" "$small"
