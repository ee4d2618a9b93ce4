// The list of address groups the proxy's gate turns away, one a line, "*" for everyone: a new list only when it changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

class GateList {
public:
    // In the list: every address (too many are guessing).
    static const char *const EVERYONE;

    // The list for these groups (and everyone, when `everyone`); nothing
    // when it is the list given last.
    std::optional<std::string> update(bool everyone, const std::vector<std::string> &groups);

private:
    std::optional<std::string> last;
};
