// TCP connections in the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6).
#include "sockettable.h"

#include "processtable.h"

#include <sstream>

namespace {

// "0100007F:1F90" into an address and a port.
bool split_endpoint(const std::string &endpoint, PeerAddress &address, int &port)
{
    // Splits at the colon and reads the port as hexadecimal, so 1F90 becomes 8080. The outputs
    // stay untouched when the colon is missing or the address does not parse.
    const auto colon = endpoint.find(':');
    if (colon == std::string::npos)
        return false;
    const auto parsed = PeerAddress::from_kernel(endpoint.substr(0, colon));
    if (!parsed)
        return false;
    address = *parsed;
    port = static_cast<int>(std::strtol(endpoint.c_str() + colon + 1, nullptr, 16));
    return true;
}

} // namespace

std::vector<SocketTable::Connection> SocketTable::connections()
{
    std::vector<Connection> found;
    for (const char *table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // The table is read whole first, then parsed from memory; a table that yields no text adds
        // no connections.
        std::istringstream table(ProcessTable::read_file(table_path));
        std::string line;
        std::getline(table, line); // header
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, probes;
            unsigned long inode = 0;
            // Columns are split by whitespace, so the ones not needed must still be read, in
            // order, to reach the inode. A line that ends early is skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> probes >> inode))
                continue;
            Connection connection;
            connection.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
            // The state is compared after its conversion from hexadecimal: "0A" becomes 10, which
            // is LISTEN, and the line is dropped before its addresses are parsed.
            if (connection.state == LISTEN || !split_endpoint(local, connection.local_address, connection.local_port) ||
                !split_endpoint(remote, connection.remote_address, connection.remote_port))
                continue;
            connection.retransmits = static_cast<int>(std::strtol(retransmits.c_str(), nullptr, 16));
            connection.inode = inode;
            found.push_back(connection);
        }
    }
    return found;
}
