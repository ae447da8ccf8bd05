#!/bin/sh
# Builds the player in a Release folder and prints how quickly the picture
# follows quick seeks in files whose key frames lie 10 s apart (a 1080p25 and
# a 2160p25 clip, made here and kept in the temporary folder):
#   - N Right presses ~50 ms apart, sent through the platform window, while
#     playing and while paused: the time from the last press to the first
#     painted picture of the place last asked for, and how many pictures of
#     places already left behind were painted after that press;
#   - the seek preview, the pointer moved steadily along the position slider
#     from 50% to 90% and left there: the time from its rest to the preview's
#     picture of the resting place;
#   - paired in the same run, the reference player (mpv, installed here when
#     missing) on the same clip and window size, sent N relative seeks of 10 s
#     the same way through its JSON IPC, exact (--hr-seek=yes) and to key
#     frames: the time from the last seek command to its `playback-restart`,
#     which it sends once the first picture of that seek is on the screen.
# Without a DISPLAY it runs on its own Xvfb screen; QT_XCB_GL_INTEGRATION=none
# (an X display without a GPU) unless set. BENCH_PAIRS=N sets the pairs per
# clip and state (3), BENCH_SEEKS the presses (20), BENCH_SEEK_GAP_MS their
# spacing (50), BENCH_START_MS where they start (5000: halfway between two key
# frames), BENCH_MOVE_MS the pointer's move (3000), BENCH_ONLY=1080p or 2160p
# one clip alone, BENCH_VERBOSE=1 what each run painted and when.
# Usage: bench/run-seeks.sh [BUILD_FOLDER] [CLIP_1080P] [CLIP_2160P]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
clip=${2:-${TMPDIR:-/tmp}/lumora-bench-1080p25-keys10s-240s-av.mp4}
clip4k=${3:-${TMPDIR:-/tmp}/lumora-bench-2160p25-keys10s-240s-av.mp4}
if ! command -v mpv >/dev/null 2>&1; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get install -y --no-install-recommends mpv || echo "mpv could not be installed: no pairs" >&2
fi
# A key frame every 250 frames (10 s at 25 fps) and none elsewhere, as many
# encodes and recordings have: an exact seek decodes up to 10 s of frames.
make_clip() { # out size seconds
    [ -s "$1" ] && return 0
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=25:duration=$3" \
        -f lavfi -i "sine=frequency=440:duration=$3" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p \
        -x264-params keyint=250:min-keyint=250:scenecut=0 -c:a aac -shortest "$1.making.mp4"
    mv "$1.making.mp4" "$1"
}
make_clip "$clip" 1920x1080 240
make_clip "$clip4k" 3840x2160 240
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" --target lumora_assets bench_seeks -j3
export QT_XCB_GL_INTEGRATION="${QT_XCB_GL_INTEGRATION:-none}"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bin/bench_seeks" all "$clip" "$clip4k"
fi
exec "$build/bin/bench_seeks" all "$clip" "$clip4k"
