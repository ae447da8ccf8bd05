// The window's media player: the file's own time line, through which its
// positions and length reach the window and its seeks reach the back end
// (see threaded_player.h and core/media_time_line.h).
#include "ui/player/threaded_player.h"

void ThreadedPlayer::set_time_line(const MediaTimeLine &line)
{
    if (line == _line)
        return;
    // What the window was told is told again on the new time line.
    const qint64 was_duration = duration();
    const qint64 was_position = position();
    _line = line;
    if (duration() != was_duration)
        emit durationChanged(duration());
    if (position() != was_position)
        emit positionChanged(position());
}
