// A partner back after a dropped link: their page gave up a connection that fell silent and logged in again over a new one, while the old one, from the same address, still looks open here.
#pragma once

#include "hands.h"
#include "partner.h"

#include <map>
#include <string>
#include <vector>

struct DoorAction;

class Comeback {
public:
    // The partner's page asks the server for a pixel after a second of
    // quiet and gives the connection up after three more without an
    // answer: its connection has been silent here at least this long.
    static constexpr long long SILENT_MS = 4000;
    // Once the link is back, what the old connection had queued may still
    // arrive there: one found silent this recently counts as silent.
    static constexpr long long LATELY_MS = 60000;
    // x11vnc takes note of a client gone only when it next looks at its
    // clients, between its updates: a newcomer it takes in before that
    // cancels the leaving out, and its login is never reported.
    static constexpr long long SETTLE_MS = 1000;

    struct Earlier {
        bool found = false;
        // the user chose for it (to act or to watch), and whether it may act
        bool chosen = false;
        bool could_act = false;
    };

    // Whether a newcomer is turned away for now: a logged-in connection of
    // its address that had fallen silent left a moment ago, and the server
    // is yet to take note (x11vnc runs its after-login hook only when its
    // count of clients grew since it last looked: one client leaving about
    // when another arrives hides that other's login for good). A silent
    // connection still open is ended only by the newcomer's login
    // (take_over): a connection that has not given the password replaces
    // nobody.
    bool holds_back(const Partner &newcomer, long long now_ms) const;

    // A partner left: after a dropped link's end, a newcomer from that
    // address waits a moment.
    void left(const Partner &partner, long long now_ms);

    // `partner` logged in: ends the earlier connections of its address that
    // fell silent, each told gone (with the partner back at once), and lets
    // go of what they hold; what the user chose for them carries over.
    Earlier take_over(const Partner &partner, std::vector<Partner> &partners, Hands &hands, long long now_ms,
                      std::vector<DoorAction> &actions);

private:
    static bool quiet(const Partner &old, long long now_ms);
    static bool silent(const Partner &old, const Partner &partner, long long now_ms);
    // per address: when a logged-in connection last left
    std::map<std::string, long long> left_ms;
};
