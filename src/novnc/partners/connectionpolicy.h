// Which of the proxy's connections must end: beyond the caps per address and in all, not logged in in time, or to a partner whose network vanished.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class ConnectionPolicy {
public:
    static constexpr int PER_ADDRESS = 4;
    static constexpr int IN_ALL = 32;
    // A browser loads the client's files over up to six short connections
    // at once, each gone within a moment, and opens the WebSocket beside
    // them (its own pool), before the server has let it in: a connection
    // counts against the caps once it has lived this long, and until then
    // against a cap of its own, that of a browser's burst.
    static constexpr long long CAP_GRACE_MS = 1000;
    static constexpr int YOUNG_PER_ADDRESS = 7;
    // From the connection's first sight to a login (TLS and password included).
    static constexpr long long LOGIN_WITHIN_MS = 20000;
    // Sending the same data this often unanswered: the partner is gone
    // (about six seconds of silence with the kernel's doubling timeout).
    static constexpr int RETRANSMITS_OF_A_GONE_PARTNER = 5;

    struct Connection {
        unsigned long inode = 0;
        std::string group;    // PeerAddress::group()
        long long first_seen_ms = 0;
        bool logged_in = false;
        int retransmits = 0;
        // reached the VNC server and was let in to its password step
        bool at_password = false;
        // from an address the front door would turn away now (guessing
        // paused, or shut out by the user)
        bool turned_away = false;
        // a whole request came over it (a page, a file, the WebSocket)
        bool requested = false;
    };
    enum class Reason { OverCap, NotLoggedIn, PartnerGone, TurnedAway };
    struct Verdict {
        unsigned long inode;
        Reason reason;
    };

    // The connections to end now. One from an address that would be turned
    // away ends before it reaches the server, whose every refusal holds up
    // all other partners for a moment. A logged-in partner is never ended for a
    // cap; then those at the password step keep their places before those
    // that never reached it, and those that had a whole request before those
    // that never finished one (a browser's spare connections, a flood,
    // requests sent a byte at a time to hold places), the oldest first; a
    // connection counts once past the grace.
    static std::vector<Verdict> judge(std::vector<Connection> connections, long long now_ms);
};
