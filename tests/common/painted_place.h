#pragma once
// The place in the file (ms) of the frame the window's surface painted: its
// time less the file's frame offset as the container's check told it; -1
// while either is not known.
#include "ui/player/window.h"
#include "ui/widgets/video_surface.h"

namespace lumora_test {

inline qint64 painted_place(const VideoPlayer &w)
{
    const qint64 start_us = w.video_widget->image_start_us();
    if (start_us < 0 || !w.picture_facts || !w.picture_facts->frame_offset_us)
        return -1;
    return (start_us - *w.picture_facts->frame_offset_us) / 1000;
}

} // namespace lumora_test
