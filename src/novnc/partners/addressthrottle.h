// How many passwords each partner address may have judged: the guessing limit per address, a ceiling over all of them that holds back only addresses that failed, and a new password after every tenth failure of the run.
#pragma once

#include "throttle.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class AddressThrottle {
public:
    // Wrong passwords over all addresses in any minute before the addresses
    // that failed are held back.
    static constexpr int CEILING = 30;
    static constexpr long long CEILING_WINDOW_MS = 60000;
    static constexpr int FAILURES_BEFORE_NEW_PASSWORD = 10;

    // A connection from `group` (PeerAddress::group()) asks to reach the
    // password step. A fresh address is refused only when the user shut it out.
    bool admit(const std::string &group, long long now_ms);
    // What admit() would answer now, without admitting.
    bool would_admit(const std::string &group, long long now_ms) const;
    // The groups admit() would refuse now, in order.
    std::vector<std::string> turned_away(long long now_ms) const;
    void succeeded(const std::string &group);
    void left(const std::string &group, bool failed, long long now_ms);
    // Never let in again for the rest of the run.
    void shut_out(const std::string &group) { shut.insert(group); }
    bool is_shut_out(const std::string &group) const { return shut.count(group) != 0; }

    // The pause that group's last failure started, or 0; cleared when read.
    long long take_new_pause(const std::string &group);
    // Set by the failure that calls for a new password; cleared when read.
    bool take_new_password_due();
    int failures_of(const std::string &group) const;
    int failures_of_run() const { return run_failures; }
    // Forgets the addresses whose throttle went idle: the list stays as
    // small as the addresses that guessed lately.
    void forget_idle(long long now_ms);
    // When the soonest running pause ends (the list of turned-away
    // addresses then changes); 0 when none runs.
    long long next_change(long long now_ms) const;

private:
    void forget_old_failures(long long now_ms);
    bool over_ceiling(const Throttle &throttle, long long now_ms) const;

    std::map<std::string, Throttle> throttles;
    std::set<std::string> shut;
    std::deque<long long> recent_failures;
    int run_failures = 0;
    bool new_password_due = false;
};
