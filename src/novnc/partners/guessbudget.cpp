// How many passwords all addresses together may have judged in a minute, fresh addresses included: many addresses cannot multiply the guesses; a share kept for newcomers lets the real partner in while others spend the rest.
#include "guessbudget.h"

#include <algorithm>

void GuessBudget::forget(long long now_ms)
{
    while (!taken.empty() && taken.front() <= now_ms - WINDOW_MS)
        taken.pop_front();
    for (auto it = last_failure.begin(); it != last_failure.end();)
        it = it->second <= now_ms - WINDOW_MS ? last_failure.erase(it) : std::next(it);
}

bool GuessBudget::available(long long now_ms, bool newcomer)
{
    forget(now_ms);
    return static_cast<int>(taken.size()) < PER_MINUTE - (newcomer ? 0 : NEWCOMERS_RESERVE);
}

bool GuessBudget::take(long long now_ms, bool newcomer)
{
    if (!available(now_ms, newcomer))
        return false;
    taken.push_back(now_ms); // the clock never goes back: the list stays in order
    return true;
}

void GuessBudget::give_back(long long taken_ms)
{
    const auto found = std::find(taken.begin(), taken.end(), taken_ms);
    if (found != taken.end())
        taken.erase(found);
}

void GuessBudget::failed(const std::string &group, long long now_ms)
{
    last_failure[group] = now_ms;
}

int GuessBudget::guessing_addresses(long long now_ms)
{
    forget(now_ms);
    return static_cast<int>(last_failure.size());
}
