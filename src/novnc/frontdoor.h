// Who comes in: admits or refuses each connection before its password, judges the guesses, and tells what happened.
#pragma once

#include "clienthooks.h"
#include "serverlog.h"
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
    void open();
    bool opened() const { return hooks.created(); }
    std::string server_options() const { return hooks.server_options(); }
    int events_fd() const { return hooks.events_fd(); }
    // Answers the server's questions and returns what the user should know.
    std::vector<News> handle_events(long long now_ms);

private:
    void on_accept(const std::string &client, long long now_ms);
    void on_logged_in(const std::string &client, std::vector<News> &news);
    void on_gone(const ClientHooks::Event &event, long long now_ms, std::vector<News> &news);
    // One that left at the password step failed only if the server logged a
    // wrong password; a dropped one did not.
    bool judged_wrong(const std::string &state);

    ClientHooks hooks;
    Throttle throttle;
    ServerLog log;
    std::set<std::string> admitted;
    std::set<std::string> logged_in;
    // failed passwords seen in the log and not yet matched to a client
    int unclaimed_failures = 0;
};
