// How many passwords all addresses together may have judged in a minute, fresh addresses included: many addresses cannot multiply the guesses; a share kept for newcomers lets the real partner in while others spend the rest.
#pragma once

#include "guessledger.h"

#include <map>
#include <string>

class GuessBudget {
public:
    static constexpr int PER_MINUTE = 30;
    // Of those, kept for newcomers: networks that came only once the rest
    // was spent and have not failed (the partner the user is on the phone
    // with, not the many addresses already guessing).
    static constexpr int NEWCOMERS_RESERVE = 6;
    static constexpr long long WINDOW_MS = 60000;

    // The places are counted over every run that shares `ledger` (all the
    // user's runs), not this run's alone.
    void share(GuessLedger shared) { ledger = std::move(shared); }
    // A connection is about to reach the password step: takes a place in
    // the budget, or false when none is left for it.
    bool take(long long now_ms, bool newcomer = false);
    // Whether a place is left for anyone, or for a newcomer.
    bool available(long long now_ms, bool newcomer = false);
    // A connection that took a place at `taken_ms` left before its password
    // was judged: the place is given back.
    void give_back(long long taken_ms);
    // A wrong password from `group`, for telling how many addresses guess.
    void failed(const std::string &group, long long now_ms);
    // Addresses that gave a wrong password within the window.
    int guessing_addresses(long long now_ms);

private:
    void forget(long long now_ms);

    GuessLedger ledger;
    std::map<std::string, long long> last_failure; // by group
};
