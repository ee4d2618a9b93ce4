// The proxy's connections as the kernel's tables show them: each partner's address, the proxy process serving it, and ending the ones the connection policy rejects.
#pragma once

#include "connectionpolicy.h"
#include "peeraddress.h"
#include "sockettable.h"

#include <climits>
#include <functional>
#include <map>
#include <sys/types.h>
#include <vector>

class ProxyConnections {
public:
    struct Tracked {
        PeerAddress address;
        pid_t handler = 0; // the proxy's process for this connection; 0 until found
        long long first_seen_ms = 0;
        bool logged_in = false;
        bool at_password = false;
        int retransmits = 0;
    };
    struct Ended {
        PeerAddress address;
        ConnectionPolicy::Reason reason;
    };

    // The proxy to watch: its process and the two ports it joins.
    void watch(pid_t proxy, int web_port, int vnc_port);
    // Reads the socket tables: new connections are noted, gone ones forgotten.
    // (A read of the tables walks the kernel's whole connection hash: about
    // half a millisecond on a large machine, so it is done when needed.)
    void refresh(long long now_ms);
    // True when the proxy's processes changed since the last call: it forks
    // one for each connection, and each ends with its connection. Cheap.
    bool handlers_changed();
    // The connection whose handler serves x11vnc's client on `client_port`
    // (the proxy's end on loopback), by its socket inode; 0 when none is known.
    unsigned long serving(int client_port) const;
    // nullptr once the connection is gone.
    Tracked *find(unsigned long inode);
    // Ends one connection now, by ending its handler; false when it has none.
    bool end(unsigned long inode);
    // Ends the connections the policy rejects, by ending their handlers;
    // `turned_away` tells whether an address group would be refused now.
    std::vector<Ended> enforce(long long now_ms, const std::function<bool(const std::string &)> &turned_away);
    // Some connections not logged in were first seen after `seen_after_ms`.
    bool any_pending(long long seen_after_ms = LLONG_MIN) const;
    bool any_logged_in() const;

private:
    void find_handlers();

    pid_t proxy = 0;
    int web_port = 0;
    int vnc_port = 0;
    std::map<unsigned long, Tracked> tracked; // by socket inode
    std::vector<SocketTable::Connection> last_table;
    std::vector<pid_t> last_family;
};
