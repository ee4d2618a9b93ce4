// The anchors of the spawn benchmark, apart from the run's own headers (whose spawn.h would hide the system's).
#pragma once

// Microseconds until /bin/sh -c has exec'd, started with posix_spawn, and
// with fork then exec; each then reaped.
double posix();
double forked();
// posix_spawn with the run's own setup (process group, signals, the root
// directory, descriptors closed) but the parent-death signal, which it cannot give.
double posix_set_up();
