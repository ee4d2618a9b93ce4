// How many passwords each partner address may have judged: the guessing limit per address, a ceiling over all of them that holds back only addresses that failed, and a new password after every tenth failure of the run.
#include "addressthrottle.h"

#include <algorithm>

void AddressThrottle::forget_old_failures(long long now_ms)
{
    while (!recent_failures.empty() && recent_failures.front() <= now_ms - CEILING_WINDOW_MS)
        recent_failures.pop_front();
}

bool AddressThrottle::over_ceiling(const Throttle &throttle, long long now_ms) const
{
    // many addresses guessing at once: those that failed wait, a fresh one
    // (the partner) is never held back by the others
    const auto recent = std::count_if(recent_failures.begin(), recent_failures.end(),
                                      [&](long long at) { return at > now_ms - CEILING_WINDOW_MS; });
    return recent >= CEILING && throttle.failures_since_success() > 0;
}

bool AddressThrottle::admit(const std::string &group, long long now_ms)
{
    forget_old_failures(now_ms); // keeps the list to the window
    return would_admit(group, now_ms) && throttles[group].admit(now_ms);
}

bool AddressThrottle::would_admit(const std::string &group, long long now_ms) const
{
    if (is_shut_out(group))
        return false;
    const auto found = throttles.find(group);
    return found == throttles.end() || (!over_ceiling(found->second, now_ms) && found->second.would_admit(now_ms));
}

void AddressThrottle::succeeded(const std::string &group)
{
    throttles[group].succeeded();
}

void AddressThrottle::left(const std::string &group, bool failed, long long now_ms)
{
    Throttle &throttle = throttles[group];
    throttle.left(failed, now_ms);
    if (!failed) {
        // an address that only ever dropped out is remembered no longer
        if (throttle.fresh())
            throttles.erase(group);
        return;
    }
    recent_failures.push_back(now_ms);
    if (++run_failures % FAILURES_BEFORE_NEW_PASSWORD == 0)
        new_password_due = true;
}

long long AddressThrottle::take_new_pause(const std::string &group)
{
    const auto found = throttles.find(group);
    return found == throttles.end() ? 0 : found->second.take_new_pause();
}

bool AddressThrottle::take_new_password_due()
{
    const bool due = new_password_due;
    new_password_due = false;
    return due;
}

int AddressThrottle::failures_of(const std::string &group) const
{
    const auto found = throttles.find(group);
    return found == throttles.end() ? 0 : found->second.failures_since_success();
}

std::vector<std::string> AddressThrottle::turned_away(long long now_ms) const
{
    std::set<std::string> groups(shut.begin(), shut.end());
    for (const auto &entry : throttles) {
        if (!would_admit(entry.first, now_ms))
            groups.insert(entry.first);
    }
    return {groups.begin(), groups.end()};
}

void AddressThrottle::forget_idle(long long now_ms)
{
    for (auto it = throttles.begin(); it != throttles.end();)
        it = it->second.idle(now_ms) ? throttles.erase(it) : std::next(it);
}

long long AddressThrottle::next_change(long long now_ms) const
{
    long long next = 0;
    for (const auto &entry : throttles) {
        const long long ends = entry.second.pause_ends(now_ms);
        if (ends && (!next || ends < next))
            next = ends;
    }
    return next;
}
