#pragma once
// Where the video sink's frames wait for the window's thread. The sink's
// thread puts each frame in; the window's thread takes the latest out when
// the delivery it was told of runs. Frames the window's thread has no time
// for are replaced, never piled up.
//
// One rule decides what may still be shown, for the surface's clear() and
// for its end alike: a frame put in before clear() (or close()) is never
// taken out, even by a delivery already on its way.
//
// The frames of a source being let go may still come after the clear: the
// player lets it go on a thread of its own, later. A shut mailbox drops
// every frame put in until it is reopened with the number its shut gave,
// once that source is gone; a later shut outlasts an earlier one's reopen.
// Each frame also names the sink (the feed) it came from: a sink left with
// a player that no longer answers is no longer the surface's, and its frames
// are dropped.
//
// A hold keeps back the frames that start before a given time (a file
// resumed at its saved place shows nothing of its beginning first): the
// first frame at or after that time ends it, and so does end_hold(), which
// hands over the latest frame kept back. Frames without a start time are
// never kept back.
#include <QMutex>
#include <QVideoFrame>

class FrameMailbox {
public:
    // On the sink's thread. True when the window's thread must be told: a
    // frame now waits and no delivery is on its way. Dropped while shut, or
    // when `feed` is not the one taken from.
    bool put(const QVideoFrame &frame, quint64 feed = 0);
    // On the window's thread: the frame waiting, if any. The delivery that
    // calls this is over; the next frame put in asks for another.
    QVideoFrame take();
    // Drops the frame waiting and the frames kept back, and ends a hold.
    void clear();
    // clear(), and no frame is put in from now on: the surface is going.
    void close();
    // clear(), and no frame is put in until reopen() is given the number
    // this returns.
    quint64 clear_and_shut();
    // Frames are put in again, unless the mailbox was shut again since.
    void reopen(quint64 shut);
    bool shut() const;
    // From now on only the frames of `feed` are put in.
    void take_from(quint64 feed);

    // Frames starting before `start_us` are kept back from now on; a frame
    // waiting already is kept back too when it starts before. A hold already
    // on moves to the new time and keeps what it kept back.
    void hold_before(qint64 start_us);
    // Ends a hold: the latest frame kept back waits as if just put in. True
    // when such a frame now waits.
    bool end_hold();
    bool holding() const;

private:
    // Whether a hold keeps `frame` back; _mutex held.
    bool _kept_back(const QVideoFrame &frame) const;

    mutable QMutex _mutex;
    QVideoFrame _frame;
    QVideoFrame _kept;            // the latest frame a hold kept back
    qint64 _hold_before_us = -1;  // -1: no hold
    bool _delivery_posted = false;
    bool _closed = false;
    bool _shut = false;
    quint64 _shut_number = 0;  // the latest shut's
    quint64 _feed = 0;
};
