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
    };
    static constexpr int LISTEN = 0x0A;

    // Every TCP socket of this network namespace that is not listening.
    static std::vector<Connection> connections();
};
