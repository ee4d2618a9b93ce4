// How many passwords one guesser may have judged: a pause after failures in a row, growing until a login.
#include "throttle.h"

#include <algorithm>

bool Throttle::would_admit(long long now_ms) const
{
    return now_ms >= paused_until && waiting + failures_in_row < FAILURES_BEFORE_PAUSE;
}

bool Throttle::admit(long long now_ms)
{
    if (!would_admit(now_ms))
        return false;
    ++waiting;
    return true;
}

void Throttle::succeeded()
{
    waiting = std::max(0, waiting - 1);
    failures_in_row = failures_total = pauses = 0;
    paused_until = 0;
}

void Throttle::left(bool failed, long long now_ms)
{
    waiting = std::max(0, waiting - 1);
    if (!failed)
        return; // gone before the password was judged: no guess was made
    last_failure_ms = now_ms;
    ++failures_total;
    if (++failures_in_row < FAILURES_BEFORE_PAUSE)
        return;
    // the pauses grow until a partner logs in, so that the rate stays low
    // however long the guessing goes on
    new_pause = std::min(LONGEST_PAUSE_MS, FIRST_PAUSE_MS << std::min(pauses, 10));
    ++pauses;
    paused_until = now_ms + new_pause;
    failures_in_row = 0;
}

long long Throttle::take_new_pause()
{
    const long long pause = new_pause;
    new_pause = 0;
    return pause;
}

