// When to start again a server that ended while the sharing runs: a growing pause, and a limit to failures in a row.
#pragma once

class RestartBackoff {
public:
    static constexpr long long FIRST_PAUSE_MS = 250;
    static constexpr long long LONGEST_PAUSE_MS = 4000;
    // Restarts in a row before the sharing is given up.
    static constexpr int RESTARTS_IN_A_ROW = 5;
    // A server that ran this long before it ended has not failed to start.
    static constexpr long long STABLE_MS = 10000;

    // The process was (re)started at `now_ms`.
    void started(long long now_ms);
    // The process ended at `now_ms`; false when it has failed too often in a row.
    bool ended(long long now_ms);
    // True once a restart is owed and its pause is over.
    bool due(long long now_ms) const;
    // Milliseconds until a restart is due, or -1 when none is owed.
    long long ms_until_due(long long now_ms) const;
    // Milliseconds until the sooner of two restarts is due; -1 for neither.
    static long long sooner(const RestartBackoff &first, const RestartBackoff &second, long long now_ms);

private:
    long long started_at = 0;
    long long restart_at = -1;
    int failures = 0;
};
