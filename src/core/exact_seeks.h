#pragma once
// Seeks of the media back end land on the very place asked for, and a newer
// seek never waits for an older one's picture.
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
//
// Before each seek the back end also waits, up to a second, for the pipeline
// to finish the state change under way: the picture of the seek before. In a
// file whose key frames lie seconds apart that picture takes as long to
// decode, so quick seeks (a key held down, a pointer moving over the slider)
// queue behind each other's pictures. A flushing seek made meanwhile simply
// replaces the older one in GStreamer, so within a NewestSeekWins scope the
// program's own gst_element_get_state does not wait on a pipeline that has
// prerolled once (paused or playing) and is only settling an older seek. A
// pipeline still loading its file is waited for as before: a seek before its
// first preroll is lost.
#include <QtGlobal>

namespace exact_seeks {

// Whether the back end's seeks reach the definitions here (the executable
// exports them, and the symbols found for the names are these). Calling it
// also links the definitions into the program.
bool in_effect();

// What the definition does to a seek's flags, for the tests.
int flags_for(int flags);

// GStreamer's own definition of `name`: the one in the library the back end
// loaded, or else the next one after the program's in the lookup order;
// never `ours`, the program's own. Null (said once on the error output, for
// each name) when there is none.
void *gstreamer_function(const char *name, const void *ours = nullptr);

// How many seeks have gone through the definition here, and the flags the
// latest went on to GStreamer with; for the tests.
quint64 seeks_made();
int last_flags();

// While one lives on a thread, the back end's seeks made on that thread do
// not wait for an older seek's picture (see above).
class NewestSeekWins {
public:
    NewestSeekWins();
    ~NewestSeekWins();
    NewestSeekWins(const NewestSeekWins &) = delete;
    NewestSeekWins &operator=(const NewestSeekWins &) = delete;

private:
    bool _was;
};

// How many waits for an older seek's picture a NewestSeekWins scope has
// passed over; for the tests.
quint64 waits_passed_over();

} // namespace exact_seeks
