// A forward seek's stop dropped (see seek_stop.h).
#include "core/seek_stop.h"

namespace seek_stop {

Stop for_seek(double rate, Stop asked)
{
    // A backward seek stops where it starts playing back from: that is the
    // place asked for, not a guess at the length.
    if (rate <= 0 || asked.type == None)
        return asked;
    return Stop{Set, -1};
}

} // namespace seek_stop
