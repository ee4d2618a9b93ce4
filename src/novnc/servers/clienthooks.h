// x11vnc's client hooks: the private pipes its -accept, -afteraccept and -gone commands speak through.
#pragma once

#include "handles.h"
#include "privatedirectory.h"

#include <string>
#include <vector>

class ClientHooks {
public:
    struct Event {
        enum class Kind { Accept, LoggedIn, Gone } kind;
        std::string client; // x11vnc's client id
        std::string state;  // for Gone: how far the client got (RFB_STATE)
        int port = 0;       // for Accept: the client's port on loopback (RFB_CLIENT_PORT)
    };

    // A private directory with the named pipes; throws SystemError.
    void create();
    bool created() const { return !directory.empty(); }
    // The server's options that run the hooks; x11vnc runs each through sh.
    std::string server_options() const;
    // A file of the launcher's in the same private directory.
    std::string file(const std::string &name) const { return directory.path() + "/" + name; }
    // Readable when events have come.
    int events_fd() const { return events.get(); }
    // The clients' input events, which the server hands over instead of
    // putting them on the desktop itself (its -pipeinput stream).
    int input_fd() const { return input.get(); }
    std::vector<Event> read_events();
    // The answer to the Accept event of `client`.
    void answer(const std::string &client, bool admit);

private:
    // Declared first, so that it goes last: after the pipes are closed.
    PrivateDirectory directory;
    UniqueFd events;
    UniqueFd answers;
    UniqueFd input;
    std::string pending; // an event line not complete yet
};
