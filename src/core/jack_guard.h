#pragma once
// GStreamer's automatic audio output falls through to its JACK sink wherever
// it finds no PulseAudio, PipeWire or ALSA device: on every headless machine
// and on JACK-only desktops. JACK's client library then opens its metadata
// store, a Berkeley DB folder in /dev/shm named jack_db-<uid>, on whichever
// thread makes the audio output: the window's. /dev/shm is writable by every
// account, so another account can put a FIFO there that the open reads
// forever, and a start killed while it held the store's lock leaves that lock
// held: either way no window would ever show. So the JACK sink is offered to
// GStreamer only where a JACK server of this user runs, the store is this
// user's own, and a client of the server opens within a bound; elsewhere it
// ranks below anything the automatic output tries and libjack is never
// reached. A JACK user with a running server keeps their sound.
#include <QByteArray>

namespace jack_guard {

// Where and for whom JACK's files are judged.
struct Place {
    QByteArray folder;       // where JACK keeps its sockets and store (/dev/shm)
    unsigned uid = 0;        // the user: names the socket and the store
    unsigned gid = 0;        // the user's own group, which the store may let write
    QByteArray server_name;  // the server's name ($JACK_DEFAULT_SERVER or "default")
};

enum class Verdict {
    Usable,             // a server of the user answers, the store is theirs (or not made yet)
    NoServer,           // no socket of a server run by the user
    StoreNotOurs,       // jack_db-<uid> is no folder of the user's only
    StoreEntryNotOurs,  // the store holds something that is no file of the user's
};

// Judges the files alone. Only names are looked at, without following a
// link; nothing but folders is opened, and the server's socket is only
// connected to (never written), so nothing here can wait.
Verdict judge(const Place &place);

// This process's place: /dev/shm, its own user and group, the server's name.
Place this_users_place();

// Once per process, before any audio output is made: unless judge() says
// Usable and a JACK client opens within a bound (tried on a thread of its
// own), the GStreamer elements that reach libjack (JACK's own, and
// OpenAL's, which tries JACK itself) get the rank none, so no automatic
// choice ever tries them. Any thread may call it, as often as it
// likes: later calls wait for the first one and return. True when the JACK
// sink stays available.
bool keep_jack_only_where_ours();

// Whether the GStreamer plugin of this name may open a JACK client: its
// elements are the ones ranked out, and it is not loaded where they are.
bool reaches_jack(const char *plugin);

// JACK is never tried in this process, whatever runs: for a process that
// must not share the user's JACK store (a test). Decides in place of the
// call above if it comes first, and does nothing after it.
void keep_jack_out();

} // namespace jack_guard
