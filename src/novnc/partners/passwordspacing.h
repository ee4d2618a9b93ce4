// When the password may change: at most once a minute, so that a partner just told it can still type it, and a wrong password soon after a change may be the one told before.
#pragma once

#include <climits>
#include <set>
#include <string>

class PasswordSpacing {
public:
    static constexpr long long SPACING_MS = 60000;
    // The first wrong password of an address this soon after a change is a
    // partner typing the password told before: not counted as a guess.
    static constexpr long long OLD_PASSWORD_GRACE_MS = 60000;

    // The guessing calls for a new password.
    void call_for() { called_for = true; }
    // True once a change called for may be made now; it counts as made.
    bool take_due(long long now_ms);
    // The password was replaced.
    void changed(long long now_ms)
    {
        last_change_ms = now_ms;
        forgiven.clear();
    }
    // Whether a wrong password now from `group` may be the one told before
    // a change: once for each group after each change.
    bool forgive(const std::string &group, long long now_ms)
    {
        return now_ms - last_change_ms < OLD_PASSWORD_GRACE_MS && forgiven.insert(group).second;
    }
    // When take_due() will say yes; -1 when no change is called for.
    long long next_due() const { return called_for ? last_change_ms + SPACING_MS : -1; }

private:
    long long last_change_ms = LLONG_MIN / 2;
    bool called_for = false;
    std::set<std::string> forgiven;
};
