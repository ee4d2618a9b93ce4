// The System V shared memory that an ended x11vnc left behind, freed.
#pragma once

#include "reaper.h"

#include <sys/types.h>

// x11vnc removes its segments (the screen, a scanline, a row of tiles for
// each tile width: a few dozen) only when it ends on a signal it catches
// once it has started up. One that is killed, crashes, or is asked to end
// before its handlers are set leaves them all, and after some dozens of
// such ends no new x11vnc can make its own.
class ServerMemory {
public:
    // Frees the segments of the server `pid` if it has ended and is not yet
    // reaped, while its id cannot name another process.
    static void free_if_ended(pid_t pid);
    // Reaps the server `pid` if it has ended, freeing its segments first.
    static Reaper::Outcome reap(pid_t pid);
    // Marks for removal each segment of this user that `creator` made since
    // it started (not one an earlier process of the same id made); the
    // kernel frees it once the X server lets go of it too. How many.
    static int free_left_by(pid_t creator);
    // The same, for segments made at `made_since` (seconds of the epoch) or
    // later.
    static int free_left_by(pid_t creator, long long made_since);
};
