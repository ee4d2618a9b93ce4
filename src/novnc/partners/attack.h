// The networks an attack from many addresses comes from, and the one network let through while it has spent the guesses: the newest to arrive of those that never sent a wrong password.
#pragma once

#include <map>
#include <string>

class Attack {
public:
    // How long a network is remembered after it was last seen, and a wrong
    // password of it when no attack runs.
    static constexpr long long MEMORY_MS = 60000;

    // A connection from `network` was seen (at the proxy's gate, or among its
    // connections). Its arrival is the first time: coming again does not
    // make a network newer.
    void seen(const std::string &network, long long now_ms);
    // `network` sent a wrong password: it takes part in the attack, and is
    // let through no more while it runs.
    void failed(const std::string &network, long long now_ms);
    // A connection of `network` left the password step with no password
    // judged (it hung up, or the door ended it): the network goes behind
    // every other one, so that parking there cannot hold the way in.
    void left_unjudged(const std::string &network);

    // The budget is spent: the attack begins, if it runs not already.
    void begin(long long now_ms);
    // A whole window passed without a wrong password.
    void end() { since_ms = 0; }
    bool running() const { return since_ms != 0; }

    // The network let through while the attack runs: of those that never
    // failed, the newest arrival; empty when none. The partner comes once
    // the attack is under way, most of an attacker's networks before: one
    // that comes after the partner has the turn until it failed, then the
    // partner has it again.
    std::string turn() const;
    // Forgets the networks not seen for a while, and the failures of before
    // an attack that does not run.
    void forget(long long now_ms);

private:
    struct Network {
        unsigned long long arrival = 0; // the networks' order of arrival
        long long last_seen_ms = 0;
        // left the password step unjudged: behind every other arrival
        bool behind = false;
    };
    std::map<std::string, Network> networks;
    // when each network last sent a wrong password
    std::map<std::string, long long> failures;
    unsigned long long arrivals = 0;
    long long since_ms = 0;
};
