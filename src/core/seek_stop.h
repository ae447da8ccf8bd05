#pragma once
// A forward seek of the media back end plays on to the end of the file.
//
// Qt's GStreamer back end gives every seek a stop: for forward play, the
// length it knows of the file at that moment. That length is the demuxer's
// first guess, and a guess can be short. The MP4 demuxer takes a fragmented
// file's length from its index of fragments, which says where the last
// fragment starts, not where it ends; the transport stream demuxer counts
// a file's length from its clock, whose readings run behind the pictures.
// Told to stop there, a demuxer ends the file early (the last fragment, the
// last 0.7 s of a transport stream are never shown) and refuses a seek
// beyond it. The program never asks for a stop of its own, so a forward
// seek's stop is dropped (core/exact_seeks.cpp hands the seeks on through
// here): playback goes on to the end of the file's data.
#include <QtGlobal>

namespace seek_stop {

// GStreamer's seek types (GstSeekType).
enum Type { None = 0, Set = 1, End = 2 };

struct Stop {
    int type = None;
    qint64 at = -1;  // ns; -1 is no stop
};

// The stop a seek at `rate` goes on to GStreamer with, for the one asked.
Stop for_seek(double rate, Stop asked);

} // namespace seek_stop
