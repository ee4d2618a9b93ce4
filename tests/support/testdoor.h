// A front door with the proxy's connections held by the test and a clock it
// sets: connections arrive, the server asks, passwords are judged, clients
// leave, and the door's actions and news are kept to look at.
#pragma once

#include "doorkeeper.h"
#include "gatelist.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using Kind = DoorAction::Kind;

// A door with the proxy's connections held by the test: each connection a
// socket, a handler and, once the server asks, a client.
class Door {
public:
    explicit Door(PartnerInput input = PartnerInput::Control) : keeper(input) {}

    Doorkeeper keeper;
    long long now = 1000000;
    std::vector<DoorAction> last;
    std::vector<PartnerNews> told;
    std::vector<std::string> gates;

    // A connection from `address` seen by the door, and the server asking
    // about it; returns the client id, or "" when it was refused.
    std::string arrive(const std::string &address)
    {
        const unsigned long socket = next_socket++;
        const pid_t handler = static_cast<pid_t>(socket + 10000);
        rows[socket] = {socket, *PeerAddress::from_text(address), 0, handler};
        run(keeper.sockets_read(table(), now));
        const std::string client = "0x" + std::to_string(socket);
        clients[client] = socket;
        run(keeper.accepted(client, handler, now));
        for (const DoorAction &action : last) {
            if (action.kind == Kind::Answer && action.client == client)
                return action.yes ? client : (leave(client, "PROTOCOL_VERSION"), std::string());
        }
        return {};
    }
    // A connection from `address` that the server numbers `client` (a
    // restarted server reuses the ids of the one before).
    void run_accept_as(const std::string &client, const std::string &address)
    {
        const unsigned long socket = next_socket++;
        const pid_t handler = static_cast<pid_t>(socket + 10000);
        rows[socket] = {socket, *PeerAddress::from_text(address), 0, handler};
        run(keeper.sockets_read(table(), now));
        clients[client] = socket;
        run(keeper.accepted(client, handler, now));
    }
    // A connection from `address` that the server has not asked about (a
    // browser's spare one); returns its socket.
    unsigned long connect(const std::string &address)
    {
        const unsigned long socket = next_socket++;
        rows[socket] = {socket, *PeerAddress::from_text(address), 0, static_cast<pid_t>(socket + 10000)};
        look();
        return socket;
    }
    // A client the server asks about that no connection of the proxy leads to.
    std::string arrive_untraced(const std::string &client)
    {
        run(keeper.accepted(client, 0, now));
        return client;
    }
    // The proxy's process for `client` (one it could not be traced to for
    // an untraced client).
    pid_t handler_of(const std::string &client) const
    {
        const auto found = clients.find(client);
        return found == clients.end() ? UNTRACED_HANDLER : static_cast<pid_t>(found->second + 10000);
    }
    // The server's verdict on `client`'s password, as its proxy process saw it.
    void judged(const std::string &client, bool right) { run(keeper.password_judged(handler_of(client), right, now)); }
    // A wrong password: the verdict, then the server reports the client gone.
    void fail(const std::string &client)
    {
        judged(client, false);
        leave(client, "AUTHENTICATION");
    }
    void login(const std::string &client) { run(keeper.logged_in(client, now)); }
    void leave(const std::string &client, const std::string &state)
    {
        run(keeper.gone(client, state, now));
        const auto found = clients.find(client);
        if (found != clients.end())
            rows.erase(found->second);
        run(keeper.sockets_read(table(), now));
    }
    void choose(const std::string &client, PartnerChoice choice) { run(keeper.chose(client, choice, now)); }
    // The door reads the proxy's connections.
    void look() { run(keeper.sockets_read(table(), now)); }
    void pass(long long ms)
    {
        now += ms;
        run(keeper.tick(now));
    }
    int count(Kind kind, const std::string &client = {}) const
    {
        return static_cast<int>(std::count_if(last.begin(), last.end(), [&](const DoorAction &a) {
            return a.kind == kind && (client.empty() || a.client == client);
        }));
    }
    // The last action of this kind for `client` in the last step.
    const DoorAction *action(Kind kind, const std::string &client) const
    {
        for (auto it = last.rbegin(); it != last.rend(); ++it) {
            if (it->kind == kind && it->client == client)
                return &*it;
        }
        return nullptr;
    }
    void server_ends() { run(keeper.server_ended(now)); }
    int news(PartnerNews::Kind kind) const
    {
        return static_cast<int>(std::count_if(told.begin(), told.end(), [&](const PartnerNews &n) { return n.kind == kind; }));
    }
    const PartnerNews *latest(PartnerNews::Kind kind) const
    {
        for (auto it = told.rbegin(); it != told.rend(); ++it) {
            if (it->kind == kind)
                return &*it;
        }
        return nullptr;
    }
    // A connection from `address` came to the proxy's gate, which turned it
    // away: the door hears of it all the same.
    void hear(const std::string &address)
    {
        run(keeper.addresses_heard({address}, now));
    }
    // A connection from `address` meets the proxy's gate, which tells the
    // door and reads the list; turned away with everyone, it reads the list
    // the door wrote on hearing of it. Whether the gate let it through.
    bool through_gate(const std::string &address)
    {
        const PeerAddress peer = *PeerAddress::from_text(address);
        // 1 let through, 0 turned away, -1 turned away with everyone
        const auto verdict = [&] {
            std::set<std::string> lines;
            std::istringstream listing(gates.empty() ? std::string() : gates.back());
            for (std::string line; std::getline(listing, line);)
                lines.insert(line);
            if (lines.count(peer.group()) || lines.count(peer.network()))
                return 0;
            if (!lines.count(GateList::EVERYONE) || lines.count(GateList::LET_THROUGH + peer.network()))
                return 1;
            return -1;
        };
        const int before = verdict();
        hear(address);
        return before == 1 || (before == -1 && verdict() == 1);
    }
    // The network the gate lets through although it turns everyone else
    // away ("" for none); "-" when the gate turns not everyone away.
    std::string let_through() const
    {
        if (gates.empty() || gates.back().find(std::string(GateList::EVERYONE) + "\n") != 0)
            return "-";
        std::string through;
        std::istringstream lines(gates.back());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(GateList::LET_THROUGH, 0) == 0)
                through += line.substr(1);
        }
        return through;
    }
    // One guess from a new address each time; true when it was judged.
    bool guess_from_fresh_address(int n)
    {
        const std::string client = arrive("10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) +
                                          "." + std::to_string(n % 256));
        if (client.empty())
            return false;
        fail(client);
        return true;
    }

    // Keeps what the door did.
    void run(std::vector<DoorAction> actions)
    {
        last = actions;
        for (const DoorAction &action : actions) {
            if (action.kind == Kind::Tell)
                told.push_back(action.news);
            if (action.kind == Kind::WriteGate)
                gates.push_back(action.gate);
        }
    }

private:
    std::vector<Doorkeeper::SocketRow> table() const
    {
        std::vector<Doorkeeper::SocketRow> all;
        for (const auto &entry : rows)
            all.push_back(entry.second);
        return all;
    }

    static constexpr pid_t UNTRACED_HANDLER = 9999;
    unsigned long next_socket = 1;
    std::map<unsigned long, Doorkeeper::SocketRow> rows;
    std::map<std::string, unsigned long> clients;
};

