#pragma once
// The edit list of an MP4 or MOV file's first video track, read from the
// file's boxes. libavformat applies an edit list to the times it gives but
// does not tell what it was; the media back end's demuxer keeps the track's
// own times on its frames and maps them to positions through the edit list.
// So a frame's time and the position it is shown at differ by what the edit
// list says: a file cut without re-encoding starts its first edit where the
// cut was made (its frames run ahead of the positions), and one whose
// streams start late has an empty edit first (its frames run behind).
#include <QtGlobal>

#include <optional>

// The track's media time at the file's position 0, in µs: where the first
// edit that shows media starts in the track, minus the empty edits before
// it. 0 for a track without an edit list. Nothing when the file holds no
// readable movie box with a video track, when reaching it takes a walk no
// real file needs, or when its edits run past any time that can be
// counted. `fd` is read with pread only.
std::optional<qint64> mp4_video_edit_offset_us(int fd);
