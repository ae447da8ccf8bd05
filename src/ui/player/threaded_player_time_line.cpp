// The window's media player: the file's own time line, through which its
// positions and length reach the window and its seeks reach the back end
// (see threaded_player.h and core/media_time_line.h).
#include "ui/player/threaded_player.h"

#include <algorithm>
#include <utility>

qint64 ThreadedPlayer::position() const
{
    // At the end the back end reads its own length, which can run past the
    // file's (a Matroska file's whose timestamps start late): no place lies
    // past the file's length.
    const qint64 place = _line.place_ms(_now.position);
    const qint64 length = duration();
    return length > 0 ? std::min(place, length) : place;
}

void ThreadedPlayer::set_time_line(const MediaTimeLine &line)
{
    if (line == _line)
        return;
    // What the window was told is told again on the new time line.
    const qint64 was_duration = duration();
    const qint64 was_position = position();
    const MediaTimeLine was_line = std::exchange(_line, line);
    // Paused, the player stands where it was sent, and shows that place's
    // frame. Sent before the file's time line was known (its container's
    // check answered late), it went there on the back end's count, which
    // is another place of the file (a transport stream's shift earlier):
    // it is sent to the place again, now on the file's time line.
    if (_sent_place && _now.state == QMediaPlayer::PausedState
        && line.back_end_ms(*_sent_place) != was_line.back_end_ms(*_sent_place))
        setPosition(*_sent_place);
    if (duration() != was_duration)
        emit durationChanged(duration());
    if (position() != was_position)
        emit positionChanged(position());
}
