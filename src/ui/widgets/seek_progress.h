#pragma once
// How far a player on a thread of its own has got with the seeks asked of
// it: each seek is numbered as it is asked (numbers grow), and the player's
// thread tells the number of the seek it has begun, then of the one it has
// made (the back end's flush is done: what it renders from then on is of
// the place it went to). Quick seeks that replaced each other before the
// back end began them are begun and made as one, under the latest number.
// The video surface reads it on the sink's thread to tell the frames of a
// place a seek leaves behind from those of the place it goes to.
#include <QtGlobal>

#include <atomic>

struct SeekProgress {
    std::atomic<quint64> begun{0};
    std::atomic<quint64> made{0};
};
