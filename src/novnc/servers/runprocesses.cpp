// Which processes belong to this run, to a dead run or to nobody of ours; ending them.
#include "runprocesses.h"

#include "deadline.h"
#include "processtable.h"
#include "reaper.h"
#include "runmark.h"
#include "servermemory.h"
#include "text.h"

#include <algorithm>
#include <csignal>
#include <sstream>
#include <unistd.h>

const std::string RunProcesses::PS_COMMAND = "ps -aux | grep \"vnc\"";

bool RunProcesses::is_ours_to_end(pid_t pid) const
{
    if (pid == server || pid == proxy)
        return pid > 0;
    ProcessTable::Status status;
    if (pid == ::getpid() || !ProcessTable::read_status(pid, status) || status.uid != ::geteuid())
        return false;
    const auto mark = RunMark::parse(ProcessTable::environment_value(pid, RunMark::ENVIRONMENT));
    if (!mark)
        return false;
    if (*mark == RunMark::own())
        return true;
    // A command of another run: spared while its launcher lives.
    if (mark->alive())
        return false;
    const auto ancestors = ProcessTable::ancestors_of(::getpid());
    return std::find(ancestors.begin(), ancestors.end(), pid) == ancestors.end();
}

std::map<pid_t, pid_t> RunProcesses::find_victims() const
{
    std::map<pid_t, pid_t> victims;
    for (pid_t pid : ProcessTable::all_pids()) {
        ProcessTable::Status status;
        if (ProcessTable::is_running(pid) && is_ours_to_end(pid) && ProcessTable::read_status(pid, status))
            victims[pid] = status.parent;
    }
    return victims;
}

void RunProcesses::signal_victims(const std::map<pid_t, pid_t> &victims, bool grace_over)
{
    for (const auto &victim : victims) {
        const pid_t pid = victim.first;
        // A process that only watches others (the proxy's listener) goes at
        // once; the others are asked first, since x11vnc frees its shared
        // memory only on a catchable signal. The server itself has a child
        // too (the command its clients' input is piped to), and is asked all
        // the same.
        const bool supervises = pid != server && std::any_of(victims.begin(), victims.end(), [pid](const auto &other) {
                                    return other.second == pid;
                                });
        if (supervises || grace_over) {
            // while it lives, its id names no other process
            ServerMemory::free_left_by(pid);
            ::kill(pid, SIGKILL);
        }
        else if (asked_to_end.insert(pid).second)
            ::kill(pid, SIGTERM);
        signalled.insert(pid);
    }
}

void RunProcesses::forget_gone()
{
    // Our own children are reaped here; others go to their parent or init.
    for (auto it = signalled.begin(); it != signalled.end();) {
        const auto reaped = *it == server ? ServerMemory::reap(*it) : Reaper::reap(*it);
        const bool gone = reaped == Reaper::Outcome::Reaped ||
                          (reaped == Reaper::Outcome::NotOurs && !ProcessTable::is_running(*it));
        if (!gone) {
            ++it;
            continue;
        }
        // a reaped id may soon name an unrelated process
        if (*it == server)
            server = 0;
        if (*it == proxy)
            proxy = 0;
        it = signalled.erase(it);
    }
}

void RunProcesses::end_all()
{
    // The recorded ones are reaped even when they already ended by themselves.
    for (pid_t pid : {server, proxy}) {
        if (pid > 0)
            signalled.insert(pid);
    }
    const long long start = Deadline::now_ms();
    for (;;) {
        const auto victims = find_victims();
        signal_victims(victims, Deadline::now_ms() - start > TERMINATE_GRACE_MS);
        forget_gone();
        if ((victims.empty() && signalled.empty()) || Deadline::now_ms() - start > END_TIMEOUT_MS)
            break;
        ::usleep(1000);
    }
}

void RunProcesses::end_listed(const std::string &listing) const
{
    for (const auto &line : text::split_lines(listing)) {
        if (line.find("grep") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string user, pid_text;
        if (!(fields >> user >> pid_text) || !text::is_decimal(pid_text))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        if (is_ours_to_end(pid)) {
            ServerMemory::free_left_by(pid);
            ::kill(pid, SIGKILL);
        }
    }
}
