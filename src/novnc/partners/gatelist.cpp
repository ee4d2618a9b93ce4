// The list of address groups the proxy's gate turns away, one a line, "*" for everyone: a new list only when it changed.
#include "gatelist.h"

const char *const GateList::EVERYONE = "*";

std::optional<std::string> GateList::update(bool everyone, const std::vector<std::string> &groups)
{
    std::string listing;
    if (everyone)
        listing = std::string(EVERYONE) + "\n";
    for (const std::string &group : groups)
        listing += group + "\n";
    if (last && *last == listing)
        return std::nullopt;
    last = listing;
    return listing;
}
