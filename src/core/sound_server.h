#pragma once
// Qt's list of audio devices is one object for the whole process, made the
// first time anything asks for a device: a device list, the default output,
// or an audio output made without naming its device. With PulseAudio (or
// PipeWire speaking its protocol) making it connects to the sound server
// and waits for the server's answer, and a server that takes the connection
// and never answers (a frozen one) holds that thread for half a minute per
// attempt, retried every few seconds. GStreamer's device monitor, which the
// back end starts when it makes its first media object (the window's video
// sink among them), connects to the server the same way.
//
// So the server is looked at first, once per process, by a client of our
// own on a thread of its own, with a bound; only where it answers in time
// (or where there is none, which is known at once) is Qt's list made, on
// that same thread. A server that does not answer in time is passed over
// for the rest of the run: nothing makes Qt's list, no audio output is
// made, and video plays without sound. The back end's device monitor is
// kept off sound servers altogether: this program takes its devices from
// Qt's list, and names a chosen one to the sink itself.
//
// A server that answered and later goes away (it ended, or a restart of the
// sound system ended it) is another matter than a frozen one: it refuses at
// once rather than holding anyone, and it may well come back. Playback goes
// on without sound, and the next start of playback looks for it again.
#include <chrono>
#include <functional>

namespace sound_server {

// How long the server may take to answer a client.
inline constexpr std::chrono::milliseconds kAnswerBound{3000};

enum class Answer {
    Answered,  // a client connected and the server took it
    None,      // no server to connect to, or it refused: known at once
    Silent,    // no answer within the bound
};

// Connects a client to the server this process would use ($PULSE_SERVER,
// the client configuration, else the user's own socket) and waits for it at
// most `bound`; never starts a server. The client is let go either way, so
// nothing of it outlives the call. None where libpulse is not installed.
Answer probe(std::chrono::milliseconds bound);

// A client of our own, kept connected while a player sends sound to the
// server. The back end's failures do not say reliably which of its parts
// failed; whether this connection still stands is read from the server
// itself: a server that ended, or was started anew, has cut it, and one
// that froze does not answer on it. For a thread that may wait.
class Link {
public:
    // Connects, waiting at most `bound`; never starts a server.
    explicit Link(std::chrono::milliseconds bound);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    Answer answer() const { return _answer; }
    // Whether the server still answers on this connection: one question,
    // waiting at most `bound` for its answer. Once false, false for good.
    bool holds(std::chrono::milliseconds bound);

private:
    void *_loop = nullptr;
    void *_context = nullptr;
    Answer _answer = Answer::None;
};

// A server that took a player's sound and then went away (it ended, or was
// started anew) is not passed over as a silent one is: playback goes on
// without sound, and the next start of playback looks for a server again.
// Set when one has gone, cleared when one answers again; any thread.
void set_gone(bool gone);
bool gone();

enum class Verdict {
    Pending,     // still looking
    Usable,      // Qt's device list is made: asking it never waits on the server
    PassedOver,  // the server did not answer in time: no sound in this run
};

// Starts the look, once per process (later calls do nothing), on a thread of
// its own: probe() with kAnswerBound, then, unless the server was silent,
// `make_devices` on that thread, which makes Qt's device list. The verdict
// is Usable once it has returned within the bound.
void look(const std::function<void()> &make_devices);

// The verdict now; never waits. Passed over once the bound has run out
// without one. Pending before look().
Verdict verdict_now();

// The verdict, waiting at most until the bound has run out since look():
// for a thread of its own, never the window's. Pending before look().
Verdict await_verdict();

// Keeps GStreamer's device monitor from connecting to a sound server: their
// device providers get the rank none, which the monitor does not start.
// Once per process, before the back end makes its first media object; any
// thread, as often as it likes (later calls wait for the first).
void keep_device_monitor_off();

} // namespace sound_server
