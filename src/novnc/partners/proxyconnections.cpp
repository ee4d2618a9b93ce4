// The proxy's connections as the kernel shows them: each partner's address and the proxy process serving it, and which of those processes the server's newest client came through.
#include "proxyconnections.h"

#include "processsockets.h"
#include "processtable.h"
#include "sockdiag.h"
#include "sockettable.h"
#include "systemerror.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

void ProxyConnections::watch(pid_t proxy_pid, int web, pid_t server_pid)
{
    proxy = proxy_pid;
    web_port = web;
    server = server_pid;
}

std::map<unsigned long, pid_t> ProxyConnections::handler_sockets() const
{
    std::map<unsigned long, pid_t> held;
    // the proxy forks one process per connection; the listener itself holds
    // an accepted socket only for the moment before it hands it over
    for (pid_t pid : ProcessTable::family_of(proxy)) {
        if (pid == proxy)
            continue;
        for (unsigned long inode : ProcessTable::socket_inodes({pid}))
            held[inode] = pid;
    }
    return held;
}

std::vector<Doorkeeper::SocketRow> ProxyConnections::read() const
{
    std::vector<Doorkeeper::SocketRow> rows;
    if (proxy <= 0)
        return rows;
    // each of the proxy's processes asked for its own connection: reading
    // the kernel's tables would walk its whole connection hash, however few
    // connections there are
    for (pid_t pid : ProcessTable::family_of(proxy)) {
        if (pid == proxy)
            continue; // the listener holds an accepted one only for a moment
        const auto held = ProcessSockets::tcp_of(pid);
        if (!held)
            return read_tables();
        for (const ProcessSockets::Connection &connection : *held) {
            if (connection.local_port == web_port)
                rows.push_back({connection.inode, connection.remote_address, connection.retransmits, pid, connection.silent_ms});
        }
    }
    return rows;
}

std::vector<Doorkeeper::SocketRow> ProxyConnections::read_tables() const
{
    std::vector<Doorkeeper::SocketRow> rows;
    const auto held = handler_sockets();
    const auto listener_held = ProcessTable::socket_inodes({proxy});
    for (const SocketTable::Connection &connection : SocketTable::connections()) {
        // a socket of the proxy's accepting end; one no process holds any
        // more (closing, or still in the kernel's queue) has no inode
        if (connection.local_port != web_port || connection.inode == 0)
            continue;
        const auto handler = held.find(connection.inode);
        // another program's socket on the same port is none of ours
        if (handler == held.end() && !listener_held.count(connection.inode))
            continue;
        rows.push_back({connection.inode, connection.remote_address, connection.retransmits,
                        handler == held.end() ? 0 : handler->second});
    }
    return rows;
}

pid_t ProxyConnections::serving_new_client(const std::set<pid_t> &known) const
{
    const auto peers = SockDiag::unix_peers();
    const auto held = handler_sockets();
    std::set<pid_t> found;
    for (unsigned long own : ProcessTable::socket_inodes({server})) {
        const auto peer = peers.find(own);
        if (peer == peers.end())
            continue;
        const auto handler = held.find(peer->second);
        if (handler != held.end() && !known.count(handler->second))
            found.insert(handler->second);
    }
    // the server asks about one client at a time, and the others are known
    return found.size() == 1 ? *found.begin() : 0;
}

bool ProxyConnections::end(pid_t handler) const
{
    ProcessTable::Status status;
    return handler > 0 && ProcessTable::read_status(handler, status) && status.parent == proxy && ::kill(handler, SIGKILL) == 0;
}

void ProxyConnections::hear_handlers_at(const std::string &path)
{
    handler_news = held_named_pipe(path);
    if (!handler_news.valid())
        throw SystemError("Не удалось создать канал для связи с прокси-сервером");
}

bool ProxyConnections::handlers_forked(std::vector<std::string> *addresses, std::vector<Verdict> *verdicts,
                                       std::vector<pid_t> *requested)
{
    char buffer[4096];
    bool any = false;
    ssize_t n;
    while ((n = ::read(handler_news.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n <= 0)
            continue;
        any = true;
        pending.append(buffer, static_cast<size_t>(n));
    }
    // "PID" as a handler begins, "PID ADDRESS" as its gate is asked, "PID
    // !request" as its first whole request came, "PID !right" or "PID
    // !wrong" as the server judged its password
    size_t start = 0, end;
    while ((end = pending.find('\n', start)) != std::string::npos) {
        const std::string line = pending.substr(start, end - start);
        start = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.size() - space >= 64)
            continue;
        const std::string word = line.substr(space + 1);
        const long long handler = std::atoll(line.c_str());
        if (word == "!right" || word == "!wrong") {
            if (verdicts && handler > 0)
                verdicts->push_back({static_cast<pid_t>(handler), word == "!right"});
        } else if (word == "!request") {
            if (requested && handler > 0)
                requested->push_back(static_cast<pid_t>(handler));
        } else if (addresses) {
            addresses->push_back(word);
        }
    }
    pending.erase(0, start);
    if (pending.size() > 4096)
        pending.clear(); // never a line of ours
    return any;
}
