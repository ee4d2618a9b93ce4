// The networks an attack from many addresses comes from, and the one network let through while it has spent the guesses: the newest to arrive of those that never sent a wrong password.
#include "attack.h"

#include <tuple>

void Attack::seen(const std::string &network, long long now_ms)
{
    const auto found = networks.find(network);
    if (found == networks.end())
        networks[network] = {++arrivals, now_ms, false};
    else
        found->second.last_seen_ms = now_ms;
}

void Attack::failed(const std::string &network, long long now_ms)
{
    failures[network] = now_ms;
}

void Attack::left_unjudged(const std::string &network)
{
    const auto found = networks.find(network);
    if (found != networks.end())
        found->second.behind = true;
}

void Attack::begin(long long now_ms)
{
    if (!since_ms)
        since_ms = now_ms;
}

std::string Attack::turn() const
{
    if (!running())
        return {};
    const std::pair<const std::string, Network> *newest = nullptr;
    const auto later = [](const Network &a, const Network &b) {
        return std::make_tuple(!a.behind, a.arrival) > std::make_tuple(!b.behind, b.arrival);
    };
    for (const auto &entry : networks) {
        if (!failures.count(entry.first) && (!newest || later(entry.second, newest->second)))
            newest = &entry;
    }
    return newest ? newest->first : std::string();
}

void Attack::forget(long long now_ms)
{
    for (auto it = networks.begin(); it != networks.end();)
        it = it->second.last_seen_ms <= now_ms - MEMORY_MS ? networks.erase(it) : std::next(it);
    if (running())
        return; // a network that failed stays out while the attack runs
    for (auto it = failures.begin(); it != failures.end();)
        it = it->second <= now_ms - MEMORY_MS ? failures.erase(it) : std::next(it);
}
