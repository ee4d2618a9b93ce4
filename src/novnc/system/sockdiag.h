// Questions to the kernel's socket diagnostics (NETLINK_SOCK_DIAG): which UNIX sockets are joined to which, without walking any table by hand.
#pragma once

#include <map>

class SockDiag {
public:
    // Each connected UNIX stream socket by its inode, with the inode of the
    // socket at the other end; empty when the kernel cannot be asked.
    static std::map<unsigned long, unsigned long> unix_peers();
};
