// When to start a server again that ended while the sharing runs: a growing pause, and a limit to failures in a row.
#pragma once

#include <sys/types.h>

class Supervisor {
public:
    static constexpr long long FIRST_PAUSE_MS = 250;
    static constexpr long long LONGEST_PAUSE_MS = 4000;
    // Restarts in a row before the sharing is given up.
    static constexpr int RESTARTS_IN_A_ROW = 5;
    // A server that ran this long before it ended has not failed to start.
    static constexpr long long STABLE_MS = 10000;

    // The process was (re)started now.
    void started();
    // The process ended; false when it has failed too often in a row.
    bool ended();
    // True once a restart is owed and its pause is over.
    bool due() const;
    // Milliseconds until a restart is due, or -1 when none is owed.
    long long ms_until_due() const;

    enum class GaveUp { None, Server, Proxy };
    // Reaps every ended child (orphans of the servers included); an ended
    // server or proxy has its id zeroed and its end recorded in its watch.
    static GaveUp reap(pid_t &server, Supervisor &server_watch, pid_t &proxy, Supervisor &proxy_watch);
    // Milliseconds until the sooner of two restarts is due; -1 for neither.
    static long long sooner(const Supervisor &first, const Supervisor &second);

private:
    long long started_at = 0;
    long long restart_at = -1;
    int failures = 0;
};
