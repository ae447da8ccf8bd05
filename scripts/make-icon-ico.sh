#!/bin/sh
# Remakes assets/icon.ico from the application icon drawn in code.
# Usage: scripts/make-icon-ico.sh [BUILD_FOLDER]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target make_icon_ico
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bin/make_icon_ico" "$root/assets/icon.ico"
echo "wrote $root/assets/icon.ico"
