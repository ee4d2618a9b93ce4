// Ending a partner's connection: its proxy process at once, and for "Отключить" the server's own disconnect a second later and the user told when the client is still there after that.
#pragma once

#include "doorkeeper.h"

#include <vector>

class Ending {
public:
    // Ends the proxy's process serving `partner`, once; nothing when none
    // was traced to it.
    static void end_handler(Partner &partner, std::vector<DoorAction> &actions);
    // The user chose "Отключить" for `partner` at `now_ms`.
    static void begin_disconnect(Partner &partner, long long now_ms, std::vector<DoorAction> &actions);
    // The disconnect's next step, when one is due at `now_ms`.
    static void disconnect_step(Partner &partner, long long now_ms, std::vector<DoorAction> &actions);
};
