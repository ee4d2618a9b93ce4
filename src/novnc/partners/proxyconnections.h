// The proxy's connections as the kernel shows them: each partner's address and the proxy process serving it, and which of those processes the server's newest client came through.
#pragma once

#include "doorkeeper.h"
#include "handles.h"

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class ProxyConnections {
public:
    // The proxy and the server to watch (again after a restart).
    void watch(pid_t proxy, int web_port, pid_t server);
    // Makes the named pipe `path` on which the proxy's gate tells of each
    // process the proxy forks for a connection (one line each), so that new
    // connections are read when they come instead of looked for; before the
    // proxy starts. Throws SystemError.
    void hear_handlers_at(const std::string &path);
    // Readable when the proxy forked a handler.
    int handlers_fd() const { return handler_news.get(); }
    // The server's verdict on the password given over one connection.
    struct Verdict {
        pid_t handler = 0;
        bool right = false;
    };
    // True when the proxy forked a handler since the last call; the
    // addresses its gate was asked about meanwhile go to `addresses`, every
    // connection's that reached it, however short-lived; the verdicts on
    // passwords its processes saw go to `verdicts`, and the processes whose
    // connection's first whole request came to `requested`.
    bool handlers_forked(std::vector<std::string> *addresses = nullptr, std::vector<Verdict> *verdicts = nullptr,
                         std::vector<pid_t> *requested = nullptr);
    // The connections on the web port that the proxy's processes hold (no
    // other program's), each with the process serving it.
    std::vector<Doorkeeper::SocketRow> read() const;
    // The proxy process through which the server's client that is asking
    // now came: the server's end of each UNIX connection is followed to the
    // process holding the other end; of the proxy's processes found, the one
    // not serving a client already known (`known`). 0 when none or several.
    pid_t serving_new_client(const std::set<pid_t> &known) const;
    // Ends one of the proxy's processes now; false when it is not the
    // proxy's any more (a reused id is never signalled).
    bool end(pid_t handler) const;

private:
    // The same from the kernel's tables, where processes cannot be asked.
    std::vector<Doorkeeper::SocketRow> read_tables() const;
    // Each socket inode held by a process of the proxy other than its
    // listener, with that process.
    std::map<unsigned long, pid_t> handler_sockets() const;

    pid_t proxy = 0;
    pid_t server = 0;
    int web_port = 0;
    UniqueFd handler_news;
    std::string pending; // a line of the news not complete yet
};
