// The networks an attack from many addresses comes from, and the one network let through while it has spent the guesses: of those that keep coming back to the gate and never sent a wrong password, the one that comes back soonest.
#pragma once

#include <map>
#include <set>
#include <string>

class Attack {
public:
    // How long a network is remembered after it was last seen, and a wrong
    // password or a slip of it when no attack runs.
    static constexpr long long MEMORY_MS = 60000;
    // A network that asks at the gate again within this long keeps coming,
    // until it stays away this long.
    static constexpr long long COME_BACK_MS = 10000;
    // The places kept for newcomers go at most one in this long: an
    // attacker's networks that keep coming cannot take them all before the
    // partner is back.
    static constexpr long long NEWCOMER_SPACING_MS = 3000;

    // A connection from `network` was seen among the proxy's connections.
    // Its arrival is the first time: coming again makes no network newer.
    void seen(const std::string &network, long long now_ms);
    // The proxy's gate was asked about a connection from `network`, whether
    // it let it through or not (`let_through`: it did, as the network's
    // turn): seen, and come to the gate.
    void asked(const std::string &network, long long now_ms, bool let_through = false);
    // `network` sent a wrong password: it takes part in the attack, and is
    // let through no more while it runs.
    void failed(const std::string &network, long long now_ms);
    // A slip of `network`'s that may be the partner's: a connection left the
    // password step with nothing judged (hung up, or ended by the door: slow
    // to type), or it sent the password told before a change (the guessing
    // itself changes it). Forgiven once; the next counts as a wrong
    // password, so that neither holds a place for nothing.
    void slipped(const std::string &network, long long now_ms);

    // The budget is spent: the attack begins, if it runs not already.
    void begin(long long now_ms);
    // A whole window passed without a wrong password.
    void end();
    bool running() const { return since_ms != 0; }

    // The network whose turn it is while the attack runs, empty for none: of
    // the networks that keep coming, never failed and are not among `busy`
    // (one guess at a time), the one that came back soonest after its time
    // before, the newest arrival of a tie. The partner turned away tries the
    // one address again within seconds; an attacker's many networks are
    // taken in turn, so each comes back only after all the others. To take
    // the turn from the partner an attacker has to come back to one network
    // sooner, and is then let through to guess with it; a network that came
    // once has no turn.
    std::string turn(long long now_ms, const std::set<std::string> &busy = {}) const;
    // The network the gate lets through now: the turn, once the last place
    // kept for newcomers was taken NEWCOMER_SPACING_MS ago.
    std::string let_through(long long now_ms, const std::set<std::string> &busy = {}) const;
    // A newcomer took one of the places kept for newcomers.
    void took_place(long long now_ms) { place_taken_ms = now_ms; }
    // Whether a connection from `network`, at the server now, may take a
    // place kept for newcomers: it is let through, or was when the gate
    // let it through a moment ago (the turn may pass on meanwhile).
    bool newcomer(const std::string &network, long long now_ms, const std::set<std::string> &busy = {}) const;
    // When a network stops counting as one that keeps coming, or the next
    // place for newcomers may be taken (the network let through may then
    // change); -1 for none.
    long long next_change(long long now_ms) const;
    // Forgets the networks not seen for a while and, while no attack runs,
    // the failures and slips of a while ago.
    void forget(long long now_ms);

private:
    struct Network {
        unsigned long long arrival = 0; // the networks' order of arrival
        long long last_seen_ms = 0;
        // its last two times at the gate (0: not yet)
        long long asked_ms = 0;
        long long asked_before_ms = 0;
        // when the gate last let it through as its turn (0: never)
        long long let_through_ms = 0;
    };
    bool keeps_coming(const Network &network, long long now_ms) const;
    bool spaced(long long now_ms) const;

    std::map<std::string, Network> networks;
    // when each network last sent a wrong password
    std::map<std::string, long long> failures;
    // when each network's slip was forgiven
    std::map<std::string, long long> forgiven;
    unsigned long long arrivals = 0;
    long long since_ms = 0;
    long long place_taken_ms = 0; // 0: none yet
};
