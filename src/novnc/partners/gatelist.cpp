// The list of address groups and networks the proxy's gate turns away, one a line, "*" for everyone, and this machine's own addresses ("@" and the address): a new list only when it changed.
#include "gatelist.h"

const char *const GateList::EVERYONE = "*";
const char *const GateList::LOCAL = "@";

std::optional<std::string> GateList::update(bool everyone, const std::vector<std::string> &refused,
                                            const std::vector<std::string> &local_addresses)
{
    std::string listing;
    if (everyone)
        listing = std::string(EVERYONE) + "\n";
    for (const std::string &entry : refused)
        listing += entry + "\n";
    for (const std::string &address : local_addresses)
        listing += LOCAL + address + "\n";
    if (last && *last == listing)
        return std::nullopt;
    last = listing;
    return listing;
}
