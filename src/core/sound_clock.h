#pragma once
// The player's sound keeps playing after a seek.
//
// Qt's GStreamer back end runs its pipeline on the system clock, not on the
// clock of the sound output, so the audio sink follows the pipeline's clock
// by itself. By default it does so by comparing the sound server's clock
// with the pipeline's as it plays and moving its playing point by whatever
// they differ ("skew" following). After a flushing seek a PulseAudio
// stream's clock reads garbage, a count hours away that stands still for
// the rest of the file, and the sink takes that for hours of skew: it moves
// its playing point by hours, every sample after is written far outside
// what the server plays, and the sound is gone until the sink is made anew
// (the next file), while the picture and the clock play on. No following
// of that clock can work once it reads so.
//
// The sound is placed by the pipeline's clock alone instead: a sample plays
// where its time on that clock says, counted from where the sink's playing
// point stood when playback started (that reading is taken before the
// server is asked to play, and is sound). Each play, pause and seek takes
// that reading anew; between them, what the sound card's clock drifts from
// the system's (crystals differ by tens of parts per million) is
// not followed.
//
// The back end pins the pipeline's clock with gst_pipeline_use_clock, called
// from its plugin. The program's executable exports a definition of its own
// under that name, which the dynamic linker finds first: it hands the call
// on to GStreamer's own function, and from then on every audio sink that
// pipeline holds, or is given later, follows its clock without skew.

namespace sound_clock {

// Whether the back end's gst_pipeline_use_clock reaches the definition here
// (the executable exports it). Calling it also links the definition into
// the program.
bool in_effect();

} // namespace sound_clock
