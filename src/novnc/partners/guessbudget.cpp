// How many passwords all addresses together may have judged in a minute, fresh addresses included: many addresses cannot multiply the guesses; a share kept for newcomers lets the real partner in while others spend the rest.
#include "guessbudget.h"

#include <iterator>

void GuessBudget::forget(long long now_ms)
{
    for (auto it = last_failure.begin(); it != last_failure.end();)
        it = it->second <= now_ms - WINDOW_MS ? last_failure.erase(it) : std::next(it);
}

bool GuessBudget::available(long long now_ms, bool newcomer)
{
    return ledger.count(now_ms, WINDOW_MS) < PER_MINUTE - (newcomer ? 0 : NEWCOMERS_RESERVE);
}

bool GuessBudget::take(long long now_ms, bool newcomer)
{
    // counted and taken under one lock: two runs never both take the last
    return ledger.take_if_fewer(PER_MINUTE - (newcomer ? 0 : NEWCOMERS_RESERVE), now_ms, WINDOW_MS);
}

void GuessBudget::give_back(long long taken_ms)
{
    ledger.give_back(taken_ms);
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
