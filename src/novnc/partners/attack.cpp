// The networks an attack from many addresses comes from, and the one network let through while it has spent the guesses: of those at the gate lately that never sent a wrong password, the one that comes back soonest.
#include "attack.h"

#include <algorithm>
#include <tuple>

void Attack::seen(const std::string &network, long long now_ms)
{
    const auto found = networks.find(network);
    if (found == networks.end())
        networks[network] = {++arrivals, now_ms, 0, 0, 0};
    else
        found->second.last_seen_ms = now_ms;
}

void Attack::asked(const std::string &network, long long now_ms, bool let_through)
{
    seen(network, now_ms);
    Network &entry = networks[network];
    entry.asked_before_ms = entry.asked_ms;
    entry.asked_ms = now_ms;
    if (let_through)
        entry.let_through_ms = now_ms;
}

void Attack::failed(const std::string &network, long long now_ms)
{
    failures[network] = now_ms;
}

void Attack::slipped(const std::string &network, long long now_ms)
{
    if (!forgiven.emplace(network, now_ms).second)
        failed(network, now_ms);
}

void Attack::begin(long long now_ms)
{
    if (!since_ms)
        since_ms = now_ms;
}

void Attack::end()
{
    since_ms = 0;
}

bool Attack::lately(const Network &network, long long now_ms) const
{
    return network.asked_ms && now_ms - network.asked_ms < COME_BACK_MS;
}

std::string Attack::turn(long long now_ms, const std::set<std::string> &busy) const
{
    if (!running())
        return {};
    // sooner back first; the newest of those that came once
    const auto rank = [](const Network &network) {
        const long long back_after = network.asked_ms - network.asked_before_ms;
        const bool keeps_coming = network.asked_before_ms && back_after <= COME_BACK_MS;
        return std::make_tuple(keeps_coming, keeps_coming ? -back_after : 0, network.arrival);
    };
    const std::pair<const std::string, Network> *first = nullptr;
    for (const auto &entry : networks) {
        if (lately(entry.second, now_ms) && !failures.count(entry.first) && !busy.count(entry.first) &&
            (!first || rank(entry.second) > rank(first->second)))
            first = &entry;
    }
    return first ? first->first : std::string();
}

bool Attack::newcomer(const std::string &network, long long now_ms, const std::set<std::string> &busy) const
{
    if (!running() || failures.count(network) || busy.count(network))
        return false;
    // the turn may pass on between the gate and the server's question
    const auto found = networks.find(network);
    const bool let_through = found != networks.end() && found->second.let_through_ms &&
                             now_ms - found->second.let_through_ms < COME_BACK_MS;
    return let_through || turn(now_ms, busy) == network;
}

long long Attack::next_change(long long now_ms) const
{
    long long next = -1;
    if (!running())
        return next;
    for (const auto &entry : networks) {
        if (lately(entry.second, now_ms) && !failures.count(entry.first)) {
            const long long lapse = entry.second.asked_ms + COME_BACK_MS;
            next = next < 0 ? lapse : std::min(next, lapse);
        }
    }
    return next;
}

void Attack::forget(long long now_ms)
{
    for (auto it = networks.begin(); it != networks.end();)
        it = it->second.last_seen_ms <= now_ms - MEMORY_MS ? networks.erase(it) : std::next(it);
    if (running())
        return; // a network that failed stays out while the attack runs
    for (auto *times : {&failures, &forgiven}) {
        for (auto it = times->begin(); it != times->end();)
            it = it->second <= now_ms - MEMORY_MS ? times->erase(it) : std::next(it);
    }
}
