// Which processes belong to this run, to a dead run or to nobody of ours; ending them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <sys/types.h>

class RunProcesses {
public:
    // Lists the processes that may be a run's: their lines name vnc.
    static const std::string PS_COMMAND;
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

private:
    // Ours to end and alive, with their parents.
    std::map<pid_t, pid_t> find_victims() const;
    void signal_victims(const std::map<pid_t, pid_t> &victims, bool grace_over);
    // Forgets the signalled ones that are gone, reaping our own.
    void forget_gone();

    pid_t server;
    pid_t proxy;
    // Signalled (or recorded) and not yet seen gone.
    std::set<pid_t> signalled;
    std::set<pid_t> asked_to_end;
};
