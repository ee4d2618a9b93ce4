// Starting a command from a launcher-sized process: the run's own spawn (a child that borrows the caller's memory) beside posix_spawn and fork, in one run, each round in turn.
#include "reaper.h"
#include "spawn.h"
#include "spawnanchors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since_us(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Until the shell runs, as the launcher waits for it; then reaped.
double own_spawn()
{
    const auto start = Clock::now();
    const pid_t pid = Spawn::shell("exit 0", Spawn::Setup{});
    const double us = since_us(start);
    if (pid > 0)
        Reaper::wait(pid);
    return us;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 300;
    size_t resident_mb = 120; // about the windowed launcher's own
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short"))
            rounds = 20;
    }
    // a process the size of the launcher with its toolkit loaded: its pages
    // are what a fork copies the tables of
    std::vector<char> resident(resident_mb << 20);
    for (size_t at = 0; at < resident.size(); at += 4096)
        resident[at] = 1;
    std::vector<double> own, spawned, set_up, forks;
    for (int i = 0; i < rounds; ++i) {
        own.push_back(own_spawn());
        spawned.push_back(posix());
        set_up.push_back(posix_set_up());
        forks.push_back(forked());
    }
    std::printf("start of /bin/sh -c from a process with %zu MiB resident, %d rounds in turn, median µs until exec:\n",
                resident_mb, rounds);
    std::printf("  the run's own spawn (clone, CLONE_VM | CLONE_VFORK): %8.1f\n", median(own));
    std::printf("  posix_spawn, bare:                                     %8.1f\n", median(spawned));
    std::printf("  posix_spawn, the same setup but the death signal:      %8.1f\n", median(set_up));
    std::printf("  fork, then exec:                                       %8.1f\n", median(forks));
    return 0;
}
