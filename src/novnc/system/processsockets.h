// A process's TCP connections looked at through the process itself (pidfd_getfd): their ends and resent data, without walking the kernel's connection tables.
#pragma once

#include "peeraddress.h"

#include <optional>
#include <sys/types.h>
#include <vector>

class ProcessSockets {
public:
    struct Connection {
        unsigned long inode = 0;
        int local_port = 0;
        PeerAddress remote_address;
        int retransmits = 0; // of the oldest data not yet acknowledged
        long long silent_ms = -1; // since data last arrived
    };

    // The connected TCP sockets `pid` holds. Nothing when the process cannot
    // be looked at so (an older kernel, a process of another user); an empty
    // list when it holds none.
    static std::optional<std::vector<Connection>> tcp_of(pid_t pid);
};
