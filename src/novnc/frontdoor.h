// Who comes in: admits or refuses each connection before its password, judges the guesses, and tells what happened.
#pragma once

#include "clienthooks.h"
#include "throttle.h"

#include <set>
#include <string>
#include <vector>

class FrontDoor {
public:
    struct News {
        enum class Kind { PartnerIn, PartnerOut, GuessingPaused, NewPasswordDue } kind;
        long long pause_ms = 0;  // GuessingPaused
        int failures = 0;        // failed passwords since the last login
    };

    // Makes the hooks' pipes; before the server starts.
    void open(const std::string &directory_template) { hooks.create(directory_template); }
    bool opened() const { return hooks.created(); }
    std::string server_options() const { return hooks.server_options(); }
    int events_fd() const { return hooks.events_fd(); }
    // Answers the server's questions and returns what the user should know.
    std::vector<News> handle_events(long long now_ms);

private:
    ClientHooks hooks;
    Throttle throttle;
    std::set<std::string> admitted;
    std::set<std::string> logged_in;
    // failed passwords seen in the log and not yet matched to a client
    int unclaimed_failures = 0;
};
