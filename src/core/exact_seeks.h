#pragma once
// Seeks of the media back end land on the very place asked for.
//
// Qt's GStreamer back end seeks with the flush flag alone. The MPEG
// transport stream demuxer then starts at a byte offset it estimates before
// the target and sends from there whatever frame lies there: paused, the
// picture is decoded from a frame that is not a key frame (grey, smeared,
// with stray blocks) and stands up to a few seconds before the place, which
// the back end then reports as its position. Other demuxers start at the key
// frame before the target and leave the frames before it to be dropped, or
// show that key frame. An accurate seek has every demuxer start early enough
// and the decoder drop what lies before the target, so the first frame after
// a seek is the one at its place.
//
// The back end calls GStreamer's gst_element_seek from its plugin. The
// program's executable exports a definition of its own under that name,
// which the dynamic linker finds first: it adds the accurate flag to every
// flushing seek and hands the seek on to GStreamer's own function.
namespace exact_seeks {

// Whether the back end's seeks reach the definition here (the executable
// exports it, and the symbol found for the name is this one). Calling it
// also links the definition into the program.
bool in_effect();

// What the definition does to a seek's flags, for the tests.
int flags_for(int flags);

} // namespace exact_seeks
