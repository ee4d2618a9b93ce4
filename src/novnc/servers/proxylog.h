// The proxy's log, ~/.vnc/websockify.log: a file of the user's alone that the proxy's output is appended to, and its last lines for the message of a proxy that failed.
#pragma once

#include <string>

class ProxyLog {
public:
    // Lines of the log a failure's message carries.
    static constexpr int TAIL_LINES = 20;
    // A log past this size is moved aside (".old") when a run begins, so
    // that appending never fills the home.
    static constexpr long long KEPT_BYTES = 1 << 20;

    // Before the proxy's first start: makes ~/.vnc when the password's store
    // has not yet, and the log a regular file of the user's with mode 0600
    // (the shell's ">>" would make it by the umask, and partners' addresses
    // are in it); notes where this run's lines begin.
    void prepare();
    // "Последние строки журнала:" and the last lines the run's proxies
    // wrote, each indented; empty when they wrote none.
    std::string last_lines() const;

private:
    long long start = 0;
};
