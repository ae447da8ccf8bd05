#!/bin/sh
# Installs what is missing, builds, and starts the player. With no argument
# it plays a small generated sample clip.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-release -j"$(nproc)" --target lumora lumora_assets
if [ "$#" -eq 0 ]; then
    sh scripts/make-test-media.sh build-release/sample
    set -- "$(pwd)/build-release/sample/clip_a.mp4"
fi
exec build-release/bin/lumora "$@"
