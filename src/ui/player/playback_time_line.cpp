// Playback of the main window: the file's own time line. What the user
// sees, a saved place, a seek's target and the frame judged at a place are
// the file's time; the player hands its positions and length through the
// time line its container's check told (core/media_time_line.h). A place
// handed to the back end before that is known would be counted on the back
// end's time line instead, so the start and its seek wait for it.
#include "ui/player/window.h"

#include <QTimer>

namespace {

// How long a loaded file's start waits for its container's check to tell
// its time line. The check reads a local file in milliseconds; one that
// waits this long waits behind checks held by a share that stopped
// answering, and the file then starts on the back end's count.
constexpr int kTimeLineWaitMs = 3000;

} // namespace

bool PlaybackMixin::time_line_known()
{
    auto &w = self();
    if (w.picture_facts)
        return true;
    if (!w._load || w._time_line_wait_load == w._load->number())
        return false;
    const quint64 load = w._load->number();
    w._time_line_wait_load = load;
    QTimer::singleShot(kTimeLineWaitMs, &w, [&w, load] {
        if (w._load && w._load->number() == load && !w.picture_facts)
            w.take_picture_facts(PictureFacts());  // the back end's own count; a later answer still counts
    });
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
    // A start that waited for the file's places goes now, if the file has
    // loaded (otherwise its load's own report starts it).
    if (facts && w.awaiting_ready && w._load && !w._load_abandoned && w._load->reached_media()
        && has_loaded(w.player->mediaStatus()))
        QTimer::singleShot(0, &w, [&w, load = w._load->number()] {
            if (w._load && w._load->number() == load)
                w.finish_pending_media_start();
        });
}
