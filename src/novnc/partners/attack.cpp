// The networks an attack from many addresses comes from, and the one network let through while it has spent the guesses: of those that keep coming back to the gate and never sent a wrong password, the one that comes back soonest.
#include "attack.h"

#include <algorithm>
#include <utility>

void Attack::seen(const std::string &network, long long now_ms)
{
    const auto found = networks.find(network);
    // An arrival number is given once per entry, counted from 1, so no two networks share one. A
    // network that forget() erased gets a new, higher number when it is seen again.
    if (found == networks.end())
        networks[network] = {++arrivals, now_ms, 0, 0, 0};
    else
        found->second.last_seen_ms = now_ms;
}

void Attack::asked(const std::string &network, long long now_ms, bool let_through)
{
    // Must come first: it creates a missing entry with its arrival number, which the lookup below
    // would leave at 0.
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
    // emplace leaves an existing entry alone, so the second slip doesn't renew the time of the
    // first; it goes into the failures instead.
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
    // The failures stay until forget() finds them old enough, so an attack that begins again soon
    // still shuts those networks out.
    since_ms = 0;
}

bool Attack::keeps_coming(const Network &network, long long now_ms) const
{
    // Asked at 20000 and again at 26000, the gap of 6000 counts, and the network keeps coming
    // until just before 36000. One that asked only once has 0 as its time before and doesn't
    // count.
    return network.asked_before_ms && network.asked_ms - network.asked_before_ms <= COME_BACK_MS &&
           now_ms - network.asked_ms < COME_BACK_MS;
}

bool Attack::spaced(long long now_ms) const
{
    return !place_taken_ms || now_ms - place_taken_ms >= NEWCOMER_SPACING_MS;
}

std::string Attack::turn(long long now_ms, const std::set<std::string> &busy) const
{
    if (!running())
        return {};
    // sooner back first, then the newest
    const auto rank = [](const Network &network) {
        // The gap is negated so that the greater rank wins: back after 2000 gives -2000, which
        // beats -8000.
        return std::make_pair(network.asked_before_ms - network.asked_ms, network.arrival);
    };
    const std::pair<const std::string, Network> *first = nullptr;
    for (const auto &entry : networks) {
        if (keeps_coming(entry.second, now_ms) && !failures.count(entry.first) && !busy.count(entry.first) &&
            (!first || rank(entry.second) > rank(first->second)))
            first = &entry;
    }
    return first ? first->first : std::string();
}

std::string Attack::let_through(long long now_ms, const std::set<std::string> &busy) const
{
    return spaced(now_ms) ? turn(now_ms, busy) : std::string();
}

bool Attack::newcomer(const std::string &network, long long now_ms, const std::set<std::string> &busy) const
{
    // These refusals also hold for a network the gate has just let through: a wrong password or a
    // place taken since then overrules it.
    if (!running() || !spaced(now_ms) || failures.count(network) || busy.count(network))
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
    const auto sooner = [&](long long at) { next = next < 0 ? at : std::min(next, at); };
    for (const auto &entry : networks) {
        // Networks that are busy count here too, so the turn may turn out unchanged at the time
        // returned, which is a clock time and not a wait.
        if (keeps_coming(entry.second, now_ms) && !failures.count(entry.first))
            sooner(entry.second.asked_ms + COME_BACK_MS);
    }
    if (!spaced(now_ms))
        sooner(place_taken_ms + NEWCOMER_SPACING_MS);
    return next;
}

void Attack::forget(long long now_ms)
{
    for (auto it = networks.begin(); it != networks.end();)
        it = it->second.last_seen_ms <= now_ms - MEMORY_MS ? networks.erase(it) : std::next(it);
    // Networks are dropped even during an attack; as failures are kept apart from them, one that
    // comes back is still known to have failed.
    if (running())
        return; // a network that failed stays out while the attack runs
    for (auto *times : {&failures, &forgiven}) {
        for (auto it = times->begin(); it != times->end();)
            it = it->second <= now_ms - MEMORY_MS ? times->erase(it) : std::next(it);
    }
}
