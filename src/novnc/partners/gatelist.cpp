// The list of address groups and networks the proxy's gate turns away, one a line, "*" for everyone, the one network let through all the same ("+" and the network), and this machine's own addresses ("@" and the address): a new list only when it changed.
#include "gatelist.h"

const char *const GateList::EVERYONE = "*";
const char *const GateList::LET_THROUGH = "+";
const char *const GateList::LOCAL = "@";

std::optional<std::string> GateList::update(bool everyone, const std::vector<std::string> &refused,
                                            const std::vector<std::string> &local_addresses,
                                            const std::string &let_through)
{
    std::string listing;
    if (everyone) {
        listing = std::string(EVERYONE) + "\n";
        if (!let_through.empty())
            listing += LET_THROUGH + let_through + "\n";
    }
    for (const std::string &entry : refused)
        listing += entry + "\n";
    for (const std::string &address : local_addresses)
        listing += LOCAL + address + "\n";
    if (last && *last == listing)
        return std::nullopt;
    last = listing;
    return listing;
}
