// Which TCP ports are taken, and holding a chosen port until its server takes it over.
#pragma once

#include "handles.h"

#include <string>
#include <sys/types.h>
#include <vector>

class Ports {
public:
    // Lists the TCP ports listened on (netstat).
    static const std::string GET_PORT_LIST;
    // TCP ports listened on, from GET_PORT_LIST's lines.
    static std::vector<int> parse_listing(const std::string &output);
    // Ports named on the command lines of servers (ours or another run's)
    // that may not listen yet, except those of the processes in `except`.
    static std::vector<int> claimed_by_starting_servers(const std::vector<pid_t> &except);
    // An IPv6 wildcard listener here also takes IPv4 connections: IPv6 is
    // on and not bound apart (net.ipv6.bindv6only is 0).
    static bool dual_stack_available();

    // A socket bound to a port without listening: no other run can pick the
    // port meanwhile, and the kernel settles which of several runs gets it.
    class Reservation {
    public:
        Reservation() = default;

        // Wildcard: every IPv4 address; DualStack: every address of both
        // families, as one IPv6 socket that also takes IPv4.
        enum class Scope { Loopback, Wildcard, DualStack };
        // False when the port is bound by someone else.
        bool take(int port, Scope scope);
        void release();

    private:
        UniqueFd fd;
    };
};
