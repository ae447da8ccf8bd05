#pragma once
// The media back end's first use is slow: GStreamer reads its registry and
// loads the plugins of its device monitor, its audio output and its
// pipeline. A first copy starts that work on a thread of its own at once, so
// it runs while the GUI thread brings up the application; the back end then
// finds it done.
#include <thread>

class MediaWarmup {
public:
    MediaWarmup();
    // Waits for the loading to finish (it never blocks on anything else).
    ~MediaWarmup();
    MediaWarmup(const MediaWarmup &) = delete;
    MediaWarmup &operator=(const MediaWarmup &) = delete;

private:
    std::thread _thread;
};
