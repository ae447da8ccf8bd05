#pragma once
// The window's notice for a file named at start-up that it cannot open at
// all: nothing is at that name, the name cannot be decoded, or it is too long. The window
// shows what it shows for a file it could not play, with the reason, in
// place of the drop hint, so the start does not end in an empty window
// that says nothing.
#include <QString>

class VideoPlayer;

enum class StartRefusal {
    Missing,     // nothing at the name
    Undecodable, // the name is no text this system can decode
    TooLong,     // the name is longer than the system takes
    NotRegular,  // a FIFO, a device, a socket or a link that leads nowhere
};

// The key of the text that says why (translations).
QString start_refusal_reason_key(StartRefusal refusal);

void show_start_refusal_notice(VideoPlayer &window, const QString &name, StartRefusal refusal);
