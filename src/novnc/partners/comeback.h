// A partner back after a dropped link: their page gave up a connection that fell silent and logged in again over a new one, while the old one, from the same address, still looks open here.
#pragma once

#include "doorkeeper.h"

#include <vector>

class Comeback {
public:
    // The partner's page asks the server for a pixel after a second of
    // quiet and gives the connection up after three more without an
    // answer: its connection has been silent here at least this long.
    static constexpr long long SILENT_MS = 4000;
    // Once the link is back, what the old connection had queued may still
    // arrive there: one found silent this recently counts as silent.
    static constexpr long long LATELY_MS = 60000;

    struct Earlier {
        bool found = false;
        // the user chose for it (to act or to watch), and whether it may act
        bool chosen = false;
        bool could_act = false;
    };

    // Ends the earlier connections of `partner`'s address that fell silent,
    // each told gone (with the partner back at once), and lets go of what
    // they hold; what the user chose for them carries over.
    static Earlier take_over(const Partner &partner, std::vector<Partner> &partners, Hands &hands, long long now_ms,
                             std::vector<DoorAction> &actions);
};
