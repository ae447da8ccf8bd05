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
// A hold keeps back the frames shown before a given place in the file (a
// file resumed at its saved place shows nothing of its beginning first):
// the first frame at or after that place ends it, and so does end_hold(),
// which hands over the latest frame kept back. A frame's start time is the
// back end's, which runs the file's frame offset ahead of the place it is
// shown at (see set_offset). While that offset is not known, every frame
// with a time is kept back, until a seek the hold follows has landed: then
// the frames tell it (see hold_seek_sent). Frames without a start time
// never are.
#include <QMutex>
#include <QVideoFrame>

#include "ui/widgets/seek_progress.h"

#include <memory>
#include <optional>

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

    // Frames shown before the place `place_us` are kept back from now on; a
    // frame waiting already is kept back too when it is shown before. A hold
    // already on moves to the new place and keeps what it kept back, unless
    // that frame is at or after the new place: then it ends the hold. True
    // when a frame now waits that did not.
    bool hold_before(qint64 place_us);
    // Ends a hold: the latest frame kept back waits as if just put in. True
    // when such a frame now waits.
    bool end_hold();
    bool holding() const;

    // The player's progress with the seeks asked of it, shared with its
    // thread (see seek_progress.h).
    void follow_seeks(std::shared_ptr<const SeekProgress> progress);
    // The seek numbered `number` was asked of the player: a frame rendered
    // before the back end began it shows a place the seek leaves behind
    // (frames in flight as it was asked, the picture of an earlier seek of
    // a quick run) and is dropped, the one waiting now included. A frame
    // that comes while the back end makes it is kept until the seek is made,
    // when it shows unless a later one came; from then on every frame shows.
    // The back end may have begun the seek before it is told here: a frame
    // put in since then is kept all the same.
    // The back end renders the frames it has in hand until its flush
    // reaches the sink, after it began the seek: a frame that comes while
    // the seek is made is kept only when it is at the seek's place
    // `place_us` (the file's, as the hold's; see kSeekPlaceSlackUs), where
    // that and the offset are known.
    void seek_to(quint64 number, std::optional<qint64> place_us = std::nullopt);
    // How far from a seek's place a frame that comes while the seek is made
    // may lie and still be of it: the seek lands on the frame its place
    // lies in, and a playing player may render a few more before the seek
    // counts as made (a frame of the seek left out here is followed by
    // others). Frames in flight from the place left lie further.
    static constexpr qint64 kSeekPlaceSlackUs = 500000;
    // The player's thread has run the seek `number` (told later than the
    // progress): a frame kept for it waits as if just put in. True when a
    // frame now waits.
    bool seek_made(quint64 number);

    // The back end's time of a frame minus the place in the file it is
    // shown at (µs), for the file whose frames come now; none while it is
    // not known (an offset the frames told is forgotten; what a seek's
    // frames told so far stays, see hold_seek_sent). 0 until told. A frame
    // kept back that the offset now shows to be at or after the held place
    // ends the hold: true when it now waits.
    bool set_offset(std::optional<qint64> offset_us);
    // Whether the offset is one the frames told (see hold_seek_sent).
    bool offset_learned() const;

    // While the offset is not known, a hold would keep every frame back for
    // good. But a seek lands on the frame at its place (the back end's
    // seeks are accurate), so a seek that has landed tells the offset: its
    // first frame's time less the place it went to. A seek to `place_us`
    // is about to go to the player; returns its number. A seek sent again
    // to the same place (the player seemed not to have taken the one
    // before) counts as the same seek.
    quint64 hold_seek_sent(qint64 place_us);
    // The seek numbered `seek`, the latest sent, has landed and the player
    // has run it: every frame put in from now on is of it. The first such
    // frame tells the offset: it goes on, as playing goes on, from the
    // seek's first frame, which began the run of frames it is in (the
    // frames the player was still handing over as the seek came, or those
    // it showed before it made the seek, do not go on into it). Should that
    // run have begun before the seek was sent (it landed where the player
    // stood), its frames pass.
    void hold_seek_landed(quint64 seek);
    // The place (µs) of a landed seek whose next frame the hold waits for:
    // a paused player shows one only when sent to its place again.
    std::optional<qint64> hold_landed_place() const;

private:
    // Whether a hold keeps `frame` back; _mutex held.
    bool _kept_back(const QVideoFrame &frame) const;
    // Whether a seek under way takes `frame` from the way (dropped, or kept
    // until the seek is made); _mutex held.
    bool _seek_takes(const QVideoFrame &frame);
    // Whether `frame`, come while the seek under way is made, may be of its
    // place; _mutex held.
    bool _may_be_of_seek(const QVideoFrame &frame) const;
    // The seek under way has been made: the frame kept for it, if no later
    // one came, waits; _mutex held. True when a frame now waits.
    bool _end_seek();
    // The kept frame, when it no longer is kept back, ends the hold and
    // waits; _mutex held. True when it now waits.
    bool _release_kept();
    // What `frame`, put in while a seek's frames are looked at, tells of
    // the offset; _mutex held, before it is judged.
    void _learn_from(const QVideoFrame &frame);

    mutable QMutex _mutex;
    QVideoFrame _frame;
    // The latest seek the back end had begun when the frame waiting was put
    // in (0 for a frame a hold kept back: when it came is not told).
    quint64 _frame_begun = 0;
    QVideoFrame _kept;            // the latest frame a hold kept back
    qint64 _hold_before_us = -1;  // the held place; -1: no hold
    std::optional<qint64> _offset_us = 0;
    std::shared_ptr<const SeekProgress> _seeks;
    quint64 _seek_number = 0;  // of the seek under way; 0: none
    std::optional<qint64> _seek_place_us;  // its place, where told
    QVideoFrame _seek_frame;   // a frame that came while it was being made
    quint64 _seek_frame_begun = 0;  // as _frame_begun, for that frame
    bool _offset_learned = false;
    // The latest seek sent while the offset was not known, and what its
    // frames have told so far. Forgotten once the offset is known, the hold
    // ends, or the frames are cleared.
    struct HeldSeek {
        quint64 number = 0;  // the latest seek sent to the place
        qint64 place_us = 0;
        bool landed = false;
        // The first frame of the run of frames the latest one is in, when
        // that run began since the seek was sent.
        std::optional<qint64> run_start_us;
    };
    std::optional<HeldSeek> _held_seek;
    quint64 _held_seeks_sent = 0;
    bool _delivery_posted = false;
    bool _closed = false;
    bool _shut = false;
    quint64 _shut_number = 0;  // the latest shut's
    quint64 _feed = 0;
};
