// The proxy's connections as the kernel's tables show them: each partner's address, the proxy process serving it, and ending the ones the connection policy rejects.
#include "proxyconnections.h"

#include "processtable.h"

#include <algorithm>
#include <csignal>
#include <set>

void ProxyConnections::watch(pid_t proxy_pid, int web, int vnc)
{
    if (proxy_pid != proxy)
        tracked.clear(); // a proxy started again serves none of the old ones
    proxy = proxy_pid;
    web_port = web;
    vnc_port = vnc;
}

void ProxyConnections::refresh(long long now_ms)
{
    last_table = SocketTable::connections();
    std::set<unsigned long> present;
    bool unknown = false;
    for (const SocketTable::Connection &connection : last_table) {
        // a socket of the proxy's accepting end; one no process holds any
        // more (closing, or still in the kernel's queue) has no inode
        if (connection.local_port != web_port || connection.inode == 0)
            continue;
        present.insert(connection.inode);
        auto [entry, added] = tracked.try_emplace(connection.inode);
        if (added) {
            entry->second.address = connection.remote_address;
            entry->second.first_seen_ms = now_ms;
        }
        entry->second.retransmits = connection.retransmits;
        unknown = unknown || entry->second.handler == 0;
    }
    for (auto it = tracked.begin(); it != tracked.end();)
        it = present.count(it->first) ? std::next(it) : tracked.erase(it);
    if (unknown)
        find_handlers();
}

void ProxyConnections::find_handlers()
{
    std::set<pid_t> known;
    for (const auto &entry : tracked)
        known.insert(entry.second.handler);
    // the proxy forks one process per connection; the listener itself holds
    // an accepted socket only for the moment before it hands it over
    for (pid_t pid : ProcessTable::family_of(proxy)) {
        if (pid == proxy || known.count(pid))
            continue;
        for (unsigned long inode : ProcessTable::socket_inodes({pid})) {
            const auto found = tracked.find(inode);
            if (found != tracked.end() && found->second.handler == 0)
                found->second.handler = pid;
        }
    }
}

ProxyConnections::Tracked *ProxyConnections::find(unsigned long inode)
{
    const auto found = tracked.find(inode);
    return found == tracked.end() ? nullptr : &found->second;
}

unsigned long ProxyConnections::serving(int client_port) const
{
    const auto upstream = std::find_if(last_table.begin(), last_table.end(), [&](const SocketTable::Connection &c) {
        return c.local_port == client_port && c.remote_port == vnc_port && c.inode != 0;
    });
    if (upstream == last_table.end())
        return 0;
    for (const auto &entry : tracked) {
        const pid_t handler = entry.second.handler;
        if (handler > 0 && ProcessTable::socket_inodes({handler}).count(upstream->inode))
            return entry.first;
    }
    return 0;
}

std::vector<ProxyConnections::Ended>
ProxyConnections::enforce(long long now_ms, const std::function<bool(const std::string &)> &turned_away)
{
    std::vector<ConnectionPolicy::Connection> judged;
    for (const auto &[inode, connection] : tracked) {
        const std::string group = connection.address.group();
        judged.push_back({inode, group, connection.first_seen_ms, connection.logged_in, connection.retransmits,
                          connection.at_password, turned_away(group)});
    }
    std::vector<Ended> ended;
    for (const auto &verdict : ConnectionPolicy::judge(judged, now_ms)) {
        if (end(verdict.inode))
            ended.push_back({tracked[verdict.inode].address, verdict.reason});
    }
    return ended;
}

bool ProxyConnections::end(unsigned long inode)
{
    Tracked *connection = find(inode);
    ProcessTable::Status status;
    // only a handler of our proxy, still there: never a reused pid
    if (!connection || connection->handler <= 0 || !ProcessTable::read_status(connection->handler, status) ||
        status.parent != proxy || ::kill(connection->handler, SIGKILL) != 0)
        return false;
    connection->handler = -1; // ended; forgotten once its socket is gone
    return true;
}

bool ProxyConnections::any_pending(long long seen_after_ms) const
{
    return std::any_of(tracked.begin(), tracked.end(), [&](const auto &entry) {
        return !entry.second.logged_in && entry.second.first_seen_ms > seen_after_ms;
    });
}

bool ProxyConnections::any_logged_in() const
{
    return std::any_of(tracked.begin(), tracked.end(), [](const auto &entry) { return entry.second.logged_in; });
}

bool ProxyConnections::handlers_changed()
{
    auto family = ProcessTable::family_of(proxy);
    std::sort(family.begin(), family.end());
    if (family == last_family)
        return false;
    last_family = std::move(family);
    return true;
}
