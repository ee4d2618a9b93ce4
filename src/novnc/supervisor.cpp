// When to start a server again that ended while the sharing runs: a growing pause, and a limit to failures in a row.
#include "supervisor.h"

#include "deadline.h"

#include <algorithm>
#include <sys/wait.h>

void Supervisor::started()
{
    started_at = Deadline::now_ms();
    // Clears the planned restart, so due() stays false until the next ended().
    restart_at = -1;
}

bool Supervisor::ended()
{
    const long long now = Deadline::now_ms();
    // A run that lasted at least STABLE_MS wipes the earlier failures, so this end counts as the
    // first.
    if (now - started_at >= STABLE_MS)
        failures = 0;
    if (++failures > RESTARTS_IN_A_ROW)
        return false;
    // The pause doubles with each failure up to LONGEST_PAUSE_MS: the first waits FIRST_PAUSE_MS,
    // the third four times that.
    restart_at = now + std::min(LONGEST_PAUSE_MS, FIRST_PAUSE_MS << (failures - 1));
    return true;
}

bool Supervisor::due() const
{
    return restart_at >= 0 && Deadline::now_ms() >= restart_at;
}

long long Supervisor::ms_until_due() const
{
    return restart_at < 0 ? -1 : std::max(0LL, restart_at - Deadline::now_ms());
}

Supervisor::GaveUp Supervisor::reap(pid_t &server, Supervisor &server_watch, pid_t &proxy, Supervisor &proxy_watch)
{
    for (;;) {
        int status = 0;
        // One SIGCHLD may stand for several children, so this loops until none is left to collect,
        // without blocking.
        const pid_t ended = ::waitpid(-1, &status, WNOHANG);
        if (ended <= 0)
            return GaveUp::None;
        if (ended == server) {
            // Zeroed before the verdict, so the caller never keeps the number of a reaped process.
            server = 0;
            if (!server_watch.ended())
                return GaveUp::Server;
        } else if (ended == proxy) {
            proxy = 0;
            if (!proxy_watch.ended())
                return GaveUp::Proxy;
        }
    }
}

long long Supervisor::sooner(const Supervisor &first, const Supervisor &second)
{
    const long long a = first.ms_until_due(), b = second.ms_until_due();
    // -1 means nothing is planned, so the larger value wins then: -1 and 500 give 500, while 200
    // and 500 give 200.
    return a < 0 || b < 0 ? std::max(a, b) : std::min(a, b);
}
