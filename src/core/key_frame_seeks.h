#pragma once
// Seeks in files whose demuxer would start them in the middle of a group of
// pictures start at the key frame before their place, and show the place.
//
// Two kinds of file have the back end's demuxer start a seek there:
// - Matroska and WebM files without cues: it starts at a cluster, and most
//   clusters lie in the middle of a group of pictures
//   (core/matroska_key_frames.h).
// - Fragmented MP4 files whose fragments do not begin at key frames (a
//   recorder that writes a fragment every second): it starts at the
//   fragment that holds the place (core/mp4_fragments.h).
// Paused, the picture is then decoded from missing references (a grey
// smear), or, for VP8 and VP9, is the next key frame seconds after the
// place; playing, it smears, stands still or jumps to the next key frame. A
// seek made on a thread that names the file its player plays (seek_in) is
// made instead to the last key frame at or before its place (to the start
// of the cluster that holds it, for Matroska), where the demuxer starts or
// before, and the segment the demuxer then sends its decoders, told by the
// seek's number, is moved to start at the place itself. The decoders decode
// from the key frame on and drop what lies before the place: the first
// picture is the place's, whole, and the position reads the place.
//
// Other files, seeks the demuxer starts at a key frame by itself, seeks
// that say themselves where to land and seeks made before the demuxer has
// sent anything are left as they are. Every seek made on a player's thread
// counts, the back end's own too (it seeks to where it stands when it plays
// after a pause). The file is read on that thread, never the window's; its
// share may keep that thread waiting.
#include "core/matroska_key_frames.h"
#include "core/mp4_fragments.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

struct _GstElement;

namespace key_frame_seeks {

// The file a player plays, as that player's own thread reads it for seeks.
class SeekFile {
public:
    // The descriptor the player holds for its source, as `source` (the
    // player's own, outliving this) holds it at each seek: this does not
    // keep it open, and reads nothing while the player holds none.
    explicit SeekFile(const std::shared_ptr<const int> *source);
    // A file the player opened by name: opened here, without following a
    // link put in its place, only when a seek first needs it, on that seek's
    // thread; closed off the thread this goes on.
    explicit SeekFile(const QString &path);
    ~SeekFile();
    SeekFile(const SeekFile &) = delete;
    SeekFile &operator=(const SeekFile &) = delete;

    // The demuxers whose seeks start from key frames here.
    enum class Demuxer { Matroska, Mp4 };
    // Where the demuxer `demuxer` is to be sent (the file's own timestamp,
    // ns) for a seek to `target_ns` to decode from the key frame before it;
    // nothing where its own seek does (see MatroskaKeyFrames and
    // Mp4Fragments::key_frame_at_or_before).
    std::optional<qint64> seek_start_before(Demuxer demuxer, qint64 target_ns);

private:
    struct Opened;
    const std::shared_ptr<const int> *_source = nullptr;
    std::weak_ptr<const int> _read;  // the descriptor the readers read
    QString _path;
    std::unique_ptr<Opened> _opened;
    std::unique_ptr<MatroskaKeyFrames> _frames;
    std::unique_ptr<Mp4Fragments> _fragments;
};

// From now on the back end's seeks made on the calling thread are in `file`
// (none: they are left as they are). A player's own thread names the file
// its player plays, and names none before `file` goes.
void seek_in(SeekFile *file);

// How many seeks were started from a key frame, for the tests.
quint64 seeks_from_key_frames();

// Called by the program's gst_element_seek (core/exact_seeks.cpp) with the
// flags it goes on with: when the seek is one to start from a key frame,
// makes it and returns true, with whether it was taken in `taken`.
bool seek_from_key_frame(_GstElement *element, double rate, int format, int flags, int start_type, qint64 start,
                         int stop_type, qint64 stop, bool &taken);

} // namespace key_frame_seeks
