// Sockets in the kernel's socket tables: TCP (/proc/net/tcp, /proc/net/tcp6) and listening UNIX ones (/proc/net/unix).
#pragma once

#include "peeraddress.h"

#include <string>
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

    struct Listener {
        PeerAddress address;
        int port = 0;
        unsigned long inode = 0;
        bool ipv6 = false;
    };
    // Listening sockets; with `bound_too`, also those only bound to a port.
    static std::vector<Listener> listeners(bool bound_too = false);
    // The inode of the UNIX stream socket listening at `path`
    // (/proc/net/unix); 0 when none listens there.
    static unsigned long unix_listener(const std::string &path);
};
