// Who comes in: learns each connection's partner address, admits or refuses it before its password, judges the guesses, holds the proxy's connections to their caps, and tells what happened.
#include "frontdoor.h"

#include <cstdio>

namespace {

bool past_password(const std::string &state)
{
    return state == "INITIALISATION" || state == "NORMAL";
}

// A client whose connection could not be traced is counted as one address
// of its own, so that such clients are throttled together.
const char *const UNTRACED = "?";

} // namespace

void FrontDoor::open()
{
    hooks.create();
    log = ServerLog();
}

std::vector<FrontDoor::News> FrontDoor::handle_events(long long now_ms)
{
    std::vector<News> news;
    for (const ClientHooks::Event &event : hooks.read_events()) {
        switch (event.kind) {
        case ClientHooks::Event::Kind::Accept:
            on_accept(event, now_ms);
            break;
        case ClientHooks::Event::Kind::LoggedIn:
            on_logged_in(event.client, news);
            break;
        case ClientHooks::Event::Kind::Gone:
            on_gone(event, now_ms, news);
            break;
        }
    }
    update_gate(now_ms);
    return news;
}

void FrontDoor::on_accept(const ClientHooks::Event &event, long long now_ms)
{
    // the partner's address is known only at the proxy: follow the server's
    // loopback client to the proxy process and its accepted connection
    connections.refresh(now_ms);
    last_table_read_ms = now_ms;
    Client client;
    client.connection = event.port > 0 ? connections.serving(event.port) : 0;
    const ProxyConnections::Tracked *traced = connections.find(client.connection);
    client.group = traced ? traced->address.group() : UNTRACED;
    if (traced)
        client.address = traced->address.text();
    client.id = event.client;
    const bool admit = throttle.admit(client.group, now_ms);
    if (admit) {
        clients[event.client] = client;
        if (ProxyConnections::Tracked *connection = connections.find(client.connection))
            connection->at_password = true;
    }
    hooks.answer(event.client, admit);
}

void FrontDoor::logged_in(Client &client, std::vector<News> &news)
{
    client.logged_in = true;
    throttle.succeeded(client.group);
    if (ProxyConnections::Tracked *connection = connections.find(client.connection))
        connection->logged_in = true;
    news.push_back({News::Kind::PartnerIn, client.address, 0, 0, client.id});
}

void FrontDoor::on_logged_in(const std::string &id, std::vector<News> &news)
{
    const auto found = clients.find(id);
    if (found != clients.end() && !found->second.logged_in)
        logged_in(found->second, news);
}

bool FrontDoor::judged_wrong(const std::string &state)
{
    unclaimed_failures += log.new_failures();
    const bool failed = state == "AUTHENTICATION" && unclaimed_failures > 0;
    if (failed)
        --unclaimed_failures;
    return failed;
}

void FrontDoor::on_gone(const ClientHooks::Event &event, long long now_ms, std::vector<News> &news)
{
    const auto found = clients.find(event.client);
    if (found == clients.end())
        return;
    Client client = found->second;
    clients.erase(found);
    if (!client.logged_in && past_password(event.state)) {
        // logged in and gone before the server ran its after-login hook,
        // which it does only between its own updates
        logged_in(client, news);
    }
    if (client.logged_in) {
        news.push_back({News::Kind::PartnerOut, client.address, 0, 0, client.id});
        return;
    }
    throttle.left(client.group, judged_wrong(event.state), now_ms);
    if (const long long pause = throttle.take_new_pause(client.group))
        news.push_back({News::Kind::GuessingPaused, client.address, pause, throttle.failures_of(client.group), client.id});
    if (throttle.take_new_password_due())
        news.push_back({News::Kind::NewPasswordDue, client.address, 0, throttle.failures_of_run(), client.id});
}

void FrontDoor::update_gate(long long now_ms)
{
    std::string listing;
    for (const std::string &group : throttle.turned_away(now_ms))
        listing += group + "\n";
    if (listing == gate_listing)
        return;
    // replaced whole: the gate never reads half a list
    const std::string path = gate_file(), staged = path + ".new";
    std::FILE *file = std::fopen(staged.c_str(), "we");
    if (!file)
        return;
    const bool written = std::fwrite(listing.data(), 1, listing.size(), file) == listing.size();
    if (std::fclose(file) == 0 && written && std::rename(staged.c_str(), path.c_str()) == 0)
        gate_listing = listing;
}

bool FrontDoor::disconnect(const std::string &id, long long now_ms)
{
    const auto found = clients.find(id);
    if (found == clients.end())
        return false;
    throttle.shut_out(found->second.group);
    update_gate(now_ms);
    // the server then reports the partner gone, as for one who left
    return connections.end(found->second.connection);
}

long long FrontDoor::patrol(long long now_ms)
{
    update_gate(now_ms);
    // the tables are read when a connection came or went, while some are
    // not logged in, and now and then while partners are in
    const bool changed = connections.handlers_changed();
    const bool young = connections.any_pending(now_ms - YOUNG_MS);
    const long long since_read = now_ms - last_table_read_ms;
    const bool check_old = (connections.any_pending() && since_read >= LOGIN_LIMIT_CHECK_MS) ||
                           (connections.any_logged_in() && since_read >= GONE_CHECK_MS);
    if (changed || young || check_old) {
        // an accept a moment ago has read them already
        if (last_table_read_ms != now_ms)
            connections.refresh(now_ms);
        connections.enforce(now_ms, [&](const std::string &group) { return !throttle.would_admit(group, now_ms); });
        last_table_read_ms = now_ms;
    }
    return connections.any_pending(now_ms - YOUNG_MS) ? PATROL_PENDING_MS : PATROL_QUIET_MS;
}
