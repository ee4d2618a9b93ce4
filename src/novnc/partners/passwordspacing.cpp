// When the password may change: at most once a minute, so that a partner just told it can still type it, and a wrong password soon after a change may be the one told before.
#include "passwordspacing.h"

bool PasswordSpacing::take_due(long long now_ms)
{
    if (!called_for || now_ms - last_change_ms < SPACING_MS)
        return false;
    called_for = false;
    last_change_ms = now_ms;
    return true;
}
