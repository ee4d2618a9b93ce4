// Who comes in, as input and output around the doorkeeper's decisions: the server's hook events, the proxy's news (its connections' processes, addresses and verdicts on passwords), the kernel's view of the proxy's connections, the proxy's gate file, ending the proxy's processes and the server's remote control.
#pragma once

#include "clienthooks.h"
#include "doorkeeper.h"
#include "proxyconnections.h"

#include <string>
#include <vector>

class FrontDoor {
public:
    // The proxy's connections are read when it forks a handler for a new
    // one, at most this often while connections keep coming (a flood is
    // ended before it costs much, and reading it costs little), ...
    static constexpr long long READ_SPACING_MS = 50;
    // ... when a connection's age changes its verdict (the grace of young
    // ones, the login limit), and this often while partners are in, for a
    // network that vanished (the server's own signs take seconds: several
    // resent segments). Nothing else wakes the front door.
    static constexpr long long GONE_CHECK_MS = 3000;
    static constexpr long long LOCAL_ADDRESSES_SPACING_MS = 1000;

    explicit FrontDoor(PartnerInput input = PartnerInput::Control) : keeper(input), input(input) {}

    // Makes the hooks' pipes; before the server starts.
    void open();
    bool opened() const { return hooks.created(); }
    std::string server_options() const { return hooks.server_options(); }
    int events_fd() const { return hooks.events_fd(); }
    // Readable when the proxy forked a handler for a new connection.
    int handlers_fd() const { return connections.handlers_fd(); }
    // The partners' input events, for the desktop's side to put on it.
    int input_fd() const { return hooks.input_fd(); }
    // Who may act on the desktop now, for the desktop's side to read for
    // each event.
    Hands &hands() { return keeper.hands(); }
    const Hands &hands() const { return keeper.hands(); }
    // The server ended: its partners are gone and told so.
    void server_ended(long long now_ms) { carry_out(keeper.server_ended(now_ms)); }
    // The list of turned-away addresses the proxy's gate reads.
    std::string gate_file() const { return hooks.file("turned-away"); }
    // The server's UNIX socket, the only way to it: the proxy's target.
    std::string server_socket() const { return hooks.file("rfb"); }
    // The servers watched (again after a restart), and the display and
    // authority the server's remote control is reached through.
    void watch(pid_t server, pid_t proxy, int web_port);
    void control_through(const std::string &display, const std::string &authority);

    // Answers the server's questions; takes the proxy's news.
    void handle_events(long long now_ms);
    // Carries out the user's choice for a logged-in partner; false when it
    // could not be (an unknown client, control in a view-only run).
    bool choose(const std::string &client, PartnerChoice choice, long long now_ms);
    // The password was replaced (the launcher did it on NewPasswordDue).
    void password_changed(long long now_ms) { keeper.password_changed(now_ms); }
    // Looks at the proxy's connections when needed and lets the clock act;
    // returns the milliseconds until it wants to look again, -1 for not
    // until an event comes.
    long long patrol(long long now_ms);
    // What the user should be told, since the last call.
    std::vector<PartnerNews> take_news();

private:
    // Carries the actions out; false when one of them failed.
    bool carry_out(const std::vector<DoorAction> &actions);
    void read_connections(long long now_ms);
    bool write_gate(const std::string &listing);
    bool remote_control(const std::string &command);

    ClientHooks hooks;
    Doorkeeper keeper;
    PartnerInput input;
    ProxyConnections connections;
    std::string display;
    std::string authority;
    std::vector<PartnerNews> news;
    long long last_table_read_ms = 0;
    long long local_addresses_read_ms = -LOCAL_ADDRESSES_SPACING_MS;
    bool handlers_forked = false; // since the connections were last read
};
