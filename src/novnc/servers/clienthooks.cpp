// x11vnc's client hooks: the private pipes its -accept, -afteraccept and -gone commands speak through.
#include "clienthooks.h"

#include "systemerror.h"
#include "text.h"

#include <sstream>
#include <unistd.h>

void ClientHooks::create()
{
    directory.create("hooks", "Не удалось создать каталог для связи с сервером VNC");
    const std::string events_path = directory.path() + "/events", answers_path = directory.path() + "/answers",
                      input_path = directory.path() + "/input";
    events = held_named_pipe(events_path);
    answers = held_named_pipe(answers_path);
    input = held_named_pipe(input_path);
    if (!events.valid() || !answers.valid() || !input.valid())
        throw SystemError("Не удалось создать каналы для связи с сервером VNC");
}

std::string ClientHooks::server_options() const
{
    // single quotes: the variables are x11vnc's to expand when a hook runs
    const std::string events_path = directory.path() + "/events", answers_path = directory.path() + "/answers";
    // an answer names its client: one left over by a hook that never read
    // it is passed over, not taken for another client's
    return "-accept 'echo accept $RFB_CLIENT_ID $RFB_CLIENT_PORT >" + events_path + "; while read id a <" + answers_path +
           "; do test \"$id\" = \"$RFB_CLIENT_ID\" && break; done; test \"$a\" = yes' -afteraccept 'echo in $RFB_CLIENT_ID >" + events_path +
           "' -gone 'echo gone $RFB_CLIENT_ID $RFB_STATE >" + events_path + "' -pipeinput 'exec cat >" + directory.path() +
           "/input'";
}

std::vector<ClientHooks::Event> ClientHooks::read_events()
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(events.get(), buffer, sizeof buffer)) > 0)
        pending.append(buffer, static_cast<size_t>(n));
    std::vector<Event> found;
    const auto end = pending.rfind('\n');
    if (end == std::string::npos)
        return found;
    for (const std::string &line : text::split_lines(pending.substr(0, end + 1))) {
        std::istringstream words(line);
        std::string kind, client, state;
        words >> kind >> client >> state;
        // an accept event's third word is the client's port
        if (kind == "accept")
            found.push_back({Event::Kind::Accept, client, {}, text::is_decimal(state) ? std::stoi(state) : 0});
        else if (kind == "in")
            found.push_back({Event::Kind::LoggedIn, client, {}, 0});
        else if (kind == "gone")
            found.push_back({Event::Kind::Gone, client, state, 0});
    }
    pending.erase(0, end + 1);
    return found;
}

void ClientHooks::answer(const std::string &client, bool admit)
{
    const std::string line = client + (admit ? " yes\n" : " no\n");
    ssize_t written;
    do {
        written = ::write(answers.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}
