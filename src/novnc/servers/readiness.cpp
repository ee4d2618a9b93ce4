// Waiting until the server listens on its UNIX socket and the proxy on its port, telling a port lost to another program from a failed start.
#include "readiness.h"

#include "deadline.h"
#include "ports.h"
#include "processtable.h"
#include "reaper.h"
#include "servermemory.h"
#include "sockdiag.h"
#include "sockettable.h"
#include "vncdirectory.h"

#include <algorithm>
#include <poll.h>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

// Sockets held by the processes of `family`. A child that has not yet
// reached exec still holds copies of the launcher's descriptors; those are
// the launcher's, not the server's.
std::set<unsigned long> sockets_of(const std::vector<pid_t> &family)
{
    auto inodes = ProcessTable::socket_inodes(family);
    for (unsigned long own : ProcessTable::socket_inodes({::getpid()}))
        inodes.erase(own);
    return inodes;
}

// The sockets listening on `port`: asked of the kernel, polled as they are
// until the proxy listens; from its tables where it cannot be asked.
std::vector<unsigned long> listening_on(int port)
{
    if (auto asked = SockDiag::tcp_listeners(port))
        return std::move(*asked);
    std::vector<unsigned long> inodes;
    for (const SocketTable::Listener &listener : SocketTable::listeners()) {
        if (listener.port == port)
            inodes.push_back(listener.inode);
    }
    return inodes;
}

} // namespace

bool Readiness::port_taken_by_others(int port) const
{
    auto ours = ProcessTable::family_of(server);
    const auto proxy_family = ProcessTable::family_of(proxy);
    ours.insert(ours.end(), proxy_family.begin(), proxy_family.end());
    const auto inodes = sockets_of(ours);
    // another run's reservation counts: it is bound, if not yet listening
    const auto listeners = SocketTable::listeners(true);
    const auto claimed = Ports::claimed_by_starting_servers(ours);
    return std::find(claimed.begin(), claimed.end(), port) != claimed.end() ||
           std::any_of(listeners.begin(), listeners.end(),
                       [&](const SocketTable::Listener &l) { return l.port == port && !inodes.count(l.inode); });
}

Readiness::Outcome Readiness::wait(int timeout_ms, int interrupt_fd)
{
    const Deadline deadline(timeout_ms);
    bool server_ready = false, proxy_ready = false;
    for (;;) {
        if (!proxy_ready && Reaper::reap(proxy) == Reaper::Outcome::Reaped) {
            proxy = 0;
            return port_taken_by_others(web_port) ? Outcome::ProxyPortLost : Outcome::ProxyFailed;
        }
        if (ServerMemory::reap(server) == Reaper::Outcome::Reaped) {
            server = 0;
            return Outcome::ServerFailed;
        }
        if (!server_ready) {
            // who owns a listener is looked up only once one shows
            const unsigned long listener = SocketTable::unix_listener(server_socket);
            server_ready = listener && sockets_of(ProcessTable::family_of(server)).count(listener);
        }
        if (!proxy_ready) {
            const auto listeners = listening_on(web_port);
            if (!listeners.empty()) {
                const auto proxy_sockets = sockets_of(ProcessTable::family_of(proxy));
                proxy_ready = std::any_of(listeners.begin(), listeners.end(),
                                          [&](unsigned long inode) { return proxy_sockets.count(inode); });
            }
        }
        if (server_ready && proxy_ready)
            return Outcome::Ready;
        if (deadline.passed())
            return server_ready ? Outcome::ProxyTimedOut : Outcome::ServerTimedOut;
        pollfd interrupt{interrupt_fd, POLLIN, 0};
        if (::poll(&interrupt, interrupt_fd >= 0 ? 1 : 0, 5) > 0)
            return Outcome::Interrupted;
    }
}

std::string Readiness::failure(Outcome outcome, const std::string &display, int timeout_ms) const
{
    const std::string log = std::string(" Подробности в журнале ") + VncDirectory::LOG_SHELL_PATH + ".";
    const std::string proxy_log = std::string(" Подробности в журнале ") + VncDirectory::PROXY_LOG_SHELL_PATH + ".";
    const std::string timeout = std::to_string(timeout_ms / 1000);
    switch (outcome) {
    case Outcome::ServerFailed:
        return "Сервер x11vnc не запустился на дисплее " + display + "." + log;
    case Outcome::ProxyFailed:
        return "Прокси websockify не запустился на порту " + std::to_string(web_port) + "." + proxy_log;
    case Outcome::ServerTimedOut:
        return "Сервер x11vnc не начал принимать подключения за " + timeout + " с." + log;
    case Outcome::ProxyTimedOut:
        return "Прокси websockify не начал принимать подключения за " + timeout + " с." + proxy_log;
    default:
        return {};
    }
}
