// Which processes belong to this run, to a dead run or to nobody of ours, and ending the run's.
#pragma once

#include <string>
#include <sys/types.h>

class RunProcesses {
public:
    // How long the run's processes may take to end on SIGTERM before SIGKILL.
    static constexpr int TERMINATE_GRACE_MS = 1000;
    static constexpr int END_TIMEOUT_MS = 3000;

    // The two processes the runner recorded (0 for none) are ours; beyond
    // them, processes of the same user that carry this run's mark or the
    // mark of a launcher that is gone.
    RunProcesses(pid_t server, pid_t proxy) : server(server), proxy(proxy) {}

    bool is_ours_to_end(pid_t pid) const;
    // Ends all of them and reaps our own children, until none is left. A
    // recorded id is forgotten once reaped, so a reused one is never signalled.
    void end_all();
    // Kills each process of a `ps -aux` listing that is ours to end, passing
    // over the listing's own grep and lines that name no process.
    void end_listed(const std::string &listing) const;
    // True while the launcher named by a run mark ("pid:start-time") lives.
    static bool launcher_alive(const std::string &mark);

private:
    pid_t server;
    pid_t proxy;
};
