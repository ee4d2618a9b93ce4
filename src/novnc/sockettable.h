// TCP connections in the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6).
#pragma once

#include "peeraddress.h"

#include <vector>

class SocketTable {
public:
    struct Connection {
        PeerAddress local_address;
        int local_port = 0;
        PeerAddress remote_address;
        int remote_port = 0;
        int state = 0;       // the kernel's TCP state: 1 established, 3 SYN received, 10 listening, ...
        int retransmits = 0; // of the oldest segment not yet acknowledged
        unsigned long inode = 0;
        bool ipv6 = false;   // from the IPv6 table
    };
    static constexpr int LISTEN = 0x0A;
    static constexpr int CLOSE = 0x07; // with an inode: bound, not yet listening

    // Every TCP socket of this network namespace, listening ones included.
    static std::vector<Connection> sockets();
    // Those that are not listening.
    static std::vector<Connection> connections();
};
