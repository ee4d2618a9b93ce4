// Who comes in: learns each connection's partner address, admits or refuses it before its password, judges the guesses, holds the proxy's connections to their caps, and tells what happened.
#pragma once

#include "addressthrottle.h"
#include "clienthooks.h"
#include "proxyconnections.h"
#include "serverlog.h"

#include <map>
#include <string>
#include <vector>

class FrontDoor {
public:
    // How often the proxy's connections are looked at: often while some are
    // young and not logged in (a flood is ended before it costs much),
    // seldom otherwise.
    static constexpr long long PATROL_PENDING_MS = 50;
    static constexpr long long PATROL_QUIET_MS = 250;
    // A connection is young for its first seconds; a browser keeps spare
    // ones open that never log in, and those are only held to the login
    // limit, which needs no quick look.
    static constexpr long long YOUNG_MS = 2000;
    // How often older connections not logged in are held to the login limit.
    static constexpr long long LOGIN_LIMIT_CHECK_MS = 1000;
    // How often logged-in partners are checked for a network that vanished
    // (the server's own signs take seconds: several resent segments). Each
    // look reads the kernel's socket tables, which costs about a millisecond
    // however few connections there are: with a partner in and a quiet
    // screen, a look every second was a quarter of the tool's CPU.
    static constexpr long long GONE_CHECK_MS = 3000;

    struct News {
        enum class Kind { PartnerIn, PartnerOut, GuessingPaused, NewPasswordDue } kind;
        std::string address;    // the partner's, as people write it; empty when untraced
        long long pause_ms = 0; // GuessingPaused
        int failures = 0;       // GuessingPaused: that address's; NewPasswordDue: the run's
        std::string client;     // PartnerIn, PartnerOut: x11vnc's id of the partner's connection
    };

    // Makes the hooks' pipes; before the server starts.
    void open();
    bool opened() const { return hooks.created(); }
    std::string server_options() const { return hooks.server_options(); }
    int events_fd() const { return hooks.events_fd(); }
    // The list of turned-away addresses the proxy's gate reads.
    std::string gate_file() const { return hooks.file("turned-away"); }
    // The proxy whose connections are watched (again after a restart).
    void watch_proxy(pid_t proxy, int web_port, int vnc_port) { connections.watch(proxy, web_port, vnc_port); }
    // Answers the server's questions and returns what the user should know.
    std::vector<News> handle_events(long long now_ms);
    // Ends a logged-in partner's connection at once and turns its address
    // away for the rest of the run; false for an unknown client.
    bool disconnect(const std::string &client, long long now_ms);
    // Ends the proxy's connections beyond their caps, parked too long or to a
    // partner gone (whose leaving the server then reports); returns the
    // milliseconds until it wants to look again.
    long long patrol(long long now_ms);

private:
    struct Client {
        std::string id;      // x11vnc's
        std::string address; // as people write it; empty when untraced
        std::string group;
        unsigned long connection = 0; // the proxy's socket inode; 0 if unknown
        bool logged_in = false;
    };

    void on_accept(const ClientHooks::Event &event, long long now_ms);
    void on_logged_in(const std::string &client, std::vector<News> &news);
    void on_gone(const ClientHooks::Event &event, long long now_ms, std::vector<News> &news);
    void logged_in(Client &client, std::vector<News> &news);
    // Lists the groups the throttle would turn away now for the proxy's
    // gate, when the list has changed.
    void update_gate(long long now_ms);
    // One that left at the password step failed only if the server logged a
    // wrong password; a dropped one did not.
    bool judged_wrong(const std::string &state);

    ClientHooks hooks;
    AddressThrottle throttle;
    ProxyConnections connections;
    ServerLog log;
    // admitted by the accept hook and not gone yet
    std::map<std::string, Client> clients;
    // failed passwords seen in the log and not yet matched to a client
    int unclaimed_failures = 0;
    std::string gate_listing;
    long long last_table_read_ms = 0;
};
