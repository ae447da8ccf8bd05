// Playback of the main window: the file's own time line. What the user
// sees, a saved place, a seek's target and the frame judged at a place are
// the file's time; the players hand their positions and length through the
// time line its container's check told (core/media_time_line.h). A place
// handed to the back end before that is known would be counted on the back
// end's time line instead, so the start and its seek wait for it.
#include "ui/player/window.h"

#include <QTimer>

namespace {

// How long a loaded file's start waits for its container's check to tell
// its time line. The check reads a local file in milliseconds; one that
// waits this long waits behind checks held by a share that stopped
// answering, and the file then starts on the back end's count (the time
// line still comes with the check's answer, should it come).
constexpr int kTimeLineWaitMs = 3000;

} // namespace

bool PlaybackMixin::time_line_known()
{
    auto &w = self();
    if (w.picture_facts)
        return true;
    if (!w._load)
        return false;
    const quint64 load = w._load->number();
    if (w._time_line_waited_out == load)
        return true;
    if (w._time_line_wait_load != load) {
        w._time_line_wait_load = load;
        QTimer::singleShot(kTimeLineWaitMs, &w, [&w, load] {
            if (!w._load || w._load->number() != load || w.picture_facts)
                return;
            w._time_line_waited_out = load;
            w.start_after_time_line();
        });
    }
    return false;
}

void PlaybackMixin::take_time_line(const std::optional<PictureFacts> &facts)
{
    auto &w = self();
    // Both players take places on it: the window's and the seek preview's.
    const MediaTimeLine line = facts ? facts->time_line : MediaTimeLine();
    if (w.player)
        w.player->set_time_line(line);
    if (w.preview_player)
        w.preview_player->set_time_line(line);
    if (facts)
        start_after_time_line();
}

void PlaybackMixin::start_after_time_line()
{
    auto &w = self();
    // A start that waited for the file's places goes now, if the file has
    // loaded (otherwise its load's own report starts it).
    if (!w.awaiting_ready || !w._load || w._load_abandoned || !w._load->reached_media()
        || !has_loaded(w.player->mediaStatus()))
        return;
    QTimer::singleShot(0, &w, [&w, load = w._load->number()] {
        if (w._load && w._load->number() == load)
            w.finish_pending_media_start();
    });
}
