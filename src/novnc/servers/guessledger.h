// The places in the guessing budget that every run of this user took lately: a file in ~/.vnc that each run's launcher reads and writes under a lock, so that all the runs together keep to one budget.
#pragma once

#include <deque>
#include <string>
#include <sys/types.h>
#include <unistd.h>

class GuessLedger {
public:
    // This run's places only, kept in memory.
    GuessLedger() = default;
    // Shared with every run that uses the same file. Times are the
    // monotonic clock's, the same in every process of the machine.
    // `run` tells this run's places from the others'.
    explicit GuessLedger(std::string path, pid_t run = ::getpid()) : path(std::move(path)), run(run) {}

    // The places taken in the `window_ms` before `now_ms`, by every run.
    int count(long long now_ms, long long window_ms);
    // Takes a place at `now_ms` when fewer than `limit` were taken in the
    // window before; false when none was left.
    bool take_if_fewer(int limit, long long now_ms, long long window_ms);
    // Gives back this run's place taken at `taken_ms`.
    void give_back(long long taken_ms);

private:
    struct Place {
        long long at_ms;
        pid_t run;
    };
    // Reads the file under its lock (this run's own places when it cannot
    // be), lets `change` edit the places taken after `since_ms` and up to
    // `until_ms` (the others are forgotten: older ones, and a line no run
    // wrote), and writes them back when it returns true.
    template <typename Change> void update(long long since_ms, long long until_ms, Change change);

    std::string path; // empty: this run's places only
    std::deque<Place> own;
    pid_t run = ::getpid();
};
