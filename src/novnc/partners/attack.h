// The networks an attack from many addresses comes from, and the one network let through while it has spent the guesses: of those at the gate lately that never sent a wrong password, the one that comes back soonest.
#pragma once

#include <map>
#include <set>
#include <string>

class Attack {
public:
    // How long a network is remembered after it was last seen, and a wrong
    // password or a slip of it when no attack runs.
    static constexpr long long MEMORY_MS = 60000;
    // A network that asks at the gate again within this long keeps coming;
    // one not there for this long is passed over.
    static constexpr long long COME_BACK_MS = 10000;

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

    // The network let through while the attack runs, empty for none: of the
    // networks at the gate within COME_BACK_MS that never failed and are not
    // among `busy` (one guess at a time), the one that came back soonest
    // after its time before, one that came once last, the newest to arrive
    // first. The partner turned away tries the one address again within
    // seconds; an attacker's many networks are taken in turn, so each comes
    // back only after all the others. To take the turn from the partner an
    // attacker has to come back to one network sooner, and is then let
    // through to guess with it.
    std::string turn(long long now_ms, const std::set<std::string> &busy = {}) const;
    // Whether a connection from `network`, at the server now, may take a
    // place kept for newcomers: it has the turn, or had it when the gate
    // let it through a moment ago.
    bool newcomer(const std::string &network, long long now_ms, const std::set<std::string> &busy = {}) const;
    // When a network stops counting as one at the gate lately (the turn may
    // then pass on); -1 for none.
    long long next_change(long long now_ms) const;
    // Forgets the networks not seen for a while, and the failures of before
    // an attack that does not run.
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
    bool lately(const Network &network, long long now_ms) const;

    std::map<std::string, Network> networks;
    // when each network last sent a wrong password
    std::map<std::string, long long> failures;
    // when each network's slip was forgiven
    std::map<std::string, long long> forgiven;
    unsigned long long arrivals = 0;
    long long since_ms = 0;
};
