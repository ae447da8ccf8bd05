#!/bin/sh
# Installs what is missing, builds, and starts the player. With no argument
# it plays a small generated sample clip.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
[ -x build/bin/lumora ] || { echo "Built; the player window is not part of this build yet."; exit 0; }
if [ "$#" -eq 0 ]; then
    sh scripts/make-test-media.sh build/sample
    set -- "$(pwd)/build/sample/clip_a.mp4"
fi
exec build/bin/lumora "$@"
