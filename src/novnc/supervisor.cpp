// When to start a server again that ended while the sharing runs: a growing pause, and a limit to failures in a row.
#include "supervisor.h"

#include "deadline.h"

#include <algorithm>

void Supervisor::started()
{
    started_at = Deadline::now_ms();
    restart_at = -1;
}

bool Supervisor::ended()
{
    const long long now = Deadline::now_ms();
    if (now - started_at >= STABLE_MS)
        failures = 0;
    if (++failures > RESTARTS_IN_A_ROW)
        return false;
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
