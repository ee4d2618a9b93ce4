// x11vnc's client hooks: the private pipes its -accept, -afteraccept and -gone commands speak through, and failed passwords in its log.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

class ClientHooks {
public:
    struct SetupFailedException : std::runtime_error {
        explicit SetupFailedException(const std::string &message);
    };
    struct Event {
        enum class Kind { Accept, LoggedIn, Gone } kind;
        std::string client; // x11vnc's client id
        std::string state;  // for Gone: how far the client got (RFB_STATE)
    };

    ClientHooks() = default;
    ClientHooks(const ClientHooks &) = delete;
    ClientHooks &operator=(const ClientHooks &) = delete;
    ~ClientHooks();

    // A private directory with the two named pipes, named after
    // `directory_template` (ending in XXXXXX, as for mkdtemp).
    void create(const std::string &directory_template);
    bool created() const { return !directory.empty(); }
    // The server's options that run the hooks; x11vnc runs each through sh.
    std::string server_options() const;
    // Readable when events have come.
    int events_fd() const { return events; }
    std::vector<Event> read_events();
    // The answer to the Accept event of `client`.
    void answer(const std::string &client, bool admit);
    // Failed passwords the server logged since the last call.
    int new_logged_failures();

private:
    std::string directory;
    int events = -1;
    int answers = -1;
    std::string pending; // an event line not complete yet
    long long log_offset = 0;
};
