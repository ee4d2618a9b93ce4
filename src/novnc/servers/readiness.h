// Waiting until the server listens on its UNIX socket and the proxy on its port, telling a port lost to another program from a failed start.
#pragma once

#include <string>
#include <sys/types.h>

class Readiness {
public:
    enum class Outcome {
        Ready,
        ProxyPortLost, // another program took the proxy's port first
        ServerFailed,
        ProxyFailed,
        ServerTimedOut,
        ProxyTimedOut,
        Interrupted, // the interrupt descriptor became readable
    };

    // `server` and `proxy` are set to 0 once reaped here.
    Readiness(pid_t &server, pid_t &proxy, const std::string &server_socket, int web_port)
        : server(server), proxy(proxy), server_socket(server_socket), web_port(web_port)
    {
    }

    Outcome wait(int timeout_ms, int interrupt_fd);
    // What the user is told of a failed outcome (neither Ready, a lost port
    // nor Interrupted), on `display` after `timeout_ms`.
    std::string failure(Outcome outcome, const std::string &display, int timeout_ms) const;
    // True when a process other than our two servers holds or claims `port`.
    bool port_taken_by_others(int port) const;

private:
    pid_t &server;
    pid_t &proxy;
    std::string server_socket;
    int web_port;
};
