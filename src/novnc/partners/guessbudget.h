// How many passwords all addresses together may have judged in a minute, fresh addresses included: many addresses cannot multiply the guesses.
#pragma once

#include <deque>
#include <map>
#include <string>

class GuessBudget {
public:
    static constexpr int PER_MINUTE = 30;
    static constexpr long long WINDOW_MS = 60000;

    // A connection is about to reach the password step: takes a place in
    // the budget, or false when none is left.
    bool take(long long now_ms);
    bool available(long long now_ms);
    // A connection that took a place at `taken_ms` left before its password
    // was judged: the place is given back.
    void give_back(long long taken_ms);
    // A wrong password from `group`, for telling how many addresses guess.
    void failed(const std::string &group, long long now_ms);
    // Addresses that gave a wrong password within the window.
    int guessing_addresses(long long now_ms);

private:
    void forget(long long now_ms);

    std::deque<long long> taken;
    std::map<std::string, long long> last_failure; // by group
};
