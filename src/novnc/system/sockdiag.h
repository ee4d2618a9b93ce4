// Questions to the kernel's socket diagnostics (NETLINK_SOCK_DIAG): which UNIX sockets are joined to which, and which TCP sockets listen on a port, without walking any table by hand.
#pragma once

#include <map>
#include <optional>
#include <vector>

class SockDiag {
public:
    // Each connected UNIX stream socket by its inode, with the inode of the
    // socket at the other end; empty when the kernel cannot be asked.
    static std::map<unsigned long, unsigned long> unix_peers();
    // The inodes of the TCP sockets of both families listening on `port`;
    // nothing when the kernel cannot be asked. The kernel looks only at its
    // listening sockets: reading /proc/net/tcp walks its whole connection
    // hash, milliseconds each time however few sockets there are.
    static std::optional<std::vector<unsigned long>> tcp_listeners(int port);
};
