// This machine's own addresses, every interface's (link-local included): whoever connects from one of them is on this machine, as one from loopback is.
#pragma once

#include <string>
#include <vector>

class LocalAddresses {
public:
    // As PeerAddress::text() writes them; empty when they cannot be read.
    static std::vector<std::string> read();
};
