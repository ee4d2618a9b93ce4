// Sockets in the kernel's socket tables: TCP (/proc/net/tcp, /proc/net/tcp6) and listening UNIX ones (/proc/net/unix).
#include "sockettable.h"

#include "processtable.h"

#include <algorithm>
#include <sstream>

namespace {

// "0100007F:1F90" into an address and a port.
bool split_endpoint(const std::string &endpoint, PeerAddress &address, int &port)
{
    // The kernel writes IPv6 addresses as plain hex digits without colons, so the first colon ends
    // the address in both tables.
    const auto colon = endpoint.find(':');
    if (colon == std::string::npos)
        return false;
    const auto parsed = PeerAddress::from_kernel(endpoint.substr(0, colon));
    if (!parsed)
        return false;
    // Written only once the address has parsed: on false, both outputs keep what they held.
    address = *parsed;
    // The port is hexadecimal: "1F90" gives 8080.
    port = static_cast<int>(std::strtol(endpoint.c_str() + colon + 1, nullptr, 16));
    return true;
}

} // namespace

std::vector<SocketTable::Connection> SocketTable::sockets()
{
    std::vector<Connection> found;
    for (const bool ipv6 : {false, true}) {
        std::istringstream table(ProcessTable::read_file(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp"));
        std::string line;
        std::getline(table, line); // header
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, probes;
            unsigned long inode = 0;
            // The inode is the tenth column, and the words before it are read mainly to reach it.
            // Queues and timer are each one word, as their halves are joined by a colon. Unlike
            // state and retransmits, the inode is decimal; a line that breaks off before it is
            // skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> probes >> inode))
                continue;
            Connection socket;
            if (!split_endpoint(local, socket.local_address, socket.local_port) ||
                !split_endpoint(remote, socket.remote_address, socket.remote_port))
                continue;
            // Hexadecimal too: "0A" becomes 10, which is LISTEN.
            socket.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
            socket.retransmits = static_cast<int>(std::strtol(retransmits.c_str(), nullptr, 16));
            socket.inode = inode;
            socket.ipv6 = ipv6;
            found.push_back(socket);
        }
    }
    return found;
}

// Filters out LISTEN alone, so sockets in CLOSE or any other state remain in the result.
std::vector<SocketTable::Connection> SocketTable::connections()
{
    auto found = sockets();
    found.erase(std::remove_if(found.begin(), found.end(), [](const Connection &c) { return c.state == LISTEN; }),
                found.end());
    return found;
}

std::vector<SocketTable::Listener> SocketTable::listeners(bool bound_too)
{
    std::vector<Listener> found;
    for (const Connection &socket : sockets()) {
        // A CLOSE entry without an inode is left out even with `bound_too`.
        const bool bound = bound_too && socket.state == CLOSE && socket.inode != 0;
        if (socket.state == LISTEN || bound)
            found.push_back({socket.local_address, socket.local_port, socket.inode, socket.ipv6});
    }
    return found;
}

unsigned long SocketTable::unix_listener(const std::string &path)
{
    // "Num RefCount Protocol Flags Type St Inode Path"; a listener has the
    // accepting flag (0x10000) and no peer
    std::istringstream table(ProcessTable::read_file("/proc/net/unix"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, name;
        unsigned long inode = 0;
        // An unnamed socket has no eighth word, so reading `name` fails and the line is passed
        // over.
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> name) || name != path)
            continue;
        // Sockets accepted from a listener carry its path as well, so the path alone could yield a
        // connection's inode. Flags "00010000" pass this test, "00000000" let the search go on.
        if (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000)
            return inode;
    }
    return 0;
}
