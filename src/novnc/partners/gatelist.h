// The list of address groups and networks the proxy's gate turns away, one a line, "*" for everyone, the one network let through all the same ("+" and the network), and this machine's own addresses ("@" and the address): a new list only when it changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

class GateList {
public:
    // In the list: every address (too many are guessing).
    static const char *const EVERYONE;
    // Marks the network let through although everyone is turned away (the
    // newest newcomer during an attack); a group listed on its own is still
    // turned away.
    static const char *const LET_THROUGH;
    // Marks one of this machine's own addresses, which the gate counts as
    // loopback.
    static const char *const LOCAL;

    // The list for these groups and networks (and everyone but
    // `let_through`, when `everyone`), with the machine's own addresses;
    // nothing when it is the list given last.
    std::optional<std::string> update(bool everyone, const std::vector<std::string> &refused,
                                      const std::vector<std::string> &local_addresses = {},
                                      const std::string &let_through = {});

private:
    std::optional<std::string> last;
};
