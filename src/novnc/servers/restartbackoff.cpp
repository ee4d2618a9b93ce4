// When to start again a server that ended while the sharing runs: a growing pause, and a limit to failures in a row.
#include "restartbackoff.h"

#include <algorithm>

void RestartBackoff::started(long long now_ms)
{
    started_at = now_ms;
    restart_at = -1;
}

bool RestartBackoff::ended(long long now_ms)
{
    if (now_ms - started_at >= STABLE_MS)
        failures = 0;
    if (++failures > RESTARTS_IN_A_ROW)
        return false;
    restart_at = now_ms + std::min(LONGEST_PAUSE_MS, FIRST_PAUSE_MS << (failures - 1));
    return true;
}

bool RestartBackoff::due(long long now_ms) const
{
    return restart_at >= 0 && now_ms >= restart_at;
}

long long RestartBackoff::ms_until_due(long long now_ms) const
{
    return restart_at < 0 ? -1 : std::max(0LL, restart_at - now_ms);
}

long long RestartBackoff::sooner(const RestartBackoff &first, const RestartBackoff &second, long long now_ms)
{
    const long long a = first.ms_until_due(now_ms), b = second.ms_until_due(now_ms);
    return a < 0 || b < 0 ? std::max(a, b) : std::min(a, b);
}
