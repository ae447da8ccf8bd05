#!/bin/sh
# Installs the Debian 12 packages Lumora needs to build, run and test.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    cmake make g++ pkg-config \
    qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev \
    qt6-translations-l10n \
    nlohmann-json3-dev \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav \
    libswscale-dev libavutil-dev libavformat-dev libgstreamer1.0-dev \
    ffmpeg fonts-dejavu-core fonts-noto-color-emoji \
    libxcb1-dev \
    fuse3 libfuse3-dev \
    xvfb xauth openbox \
    pulseaudio pulseaudio-utils
