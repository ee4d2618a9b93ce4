// Which processes belong to this run, to a dead run or to nobody of ours, and ending the run's.
#include "runprocesses.h"

#include "deadline.h"
#include "processtable.h"
#include "shell.h"
#include "text.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

bool RunProcesses::launcher_alive(const std::string &mark)
{
    const auto colon = mark.find(':');
    if (colon == std::string::npos)
        return false;
    const pid_t pid = static_cast<pid_t>(std::strtol(mark.c_str(), nullptr, 10));
    const unsigned long long start = std::strtoull(mark.c_str() + colon + 1, nullptr, 10);
    ProcessTable::Status status;
    return pid > 0 && ProcessTable::read_status(pid, status) && status.start_time == start && status.state != 'Z';
}

bool RunProcesses::is_ours_to_end(pid_t pid) const
{
    if (pid == server || pid == proxy)
        return pid > 0;
    ProcessTable::Status status;
    if (pid == ::getpid() || !ProcessTable::read_status(pid, status) || status.uid != ::geteuid())
        return false;
    const std::string mark = ProcessTable::environment_value(pid, Shell::RUN_MARK);
    if (mark.empty())
        return false;
    if (mark == Shell::own_run_mark())
        return true;
    // A command of another run: spared while its launcher lives.
    if (launcher_alive(mark))
        return false;
    const auto ancestors = ProcessTable::ancestors_of(::getpid());
    return std::find(ancestors.begin(), ancestors.end(), pid) == ancestors.end();
}

void RunProcesses::end_all()
{
    // The recorded ones are reaped even when they already ended by themselves.
    std::set<pid_t> killed;
    for (pid_t pid : {server, proxy}) {
        if (pid > 0)
            killed.insert(pid);
    }
    std::set<pid_t> asked;
    const long long start = Deadline::now_ms();
    for (;;) {
        std::map<pid_t, pid_t> victims; // pid -> parent
        for (pid_t pid : ProcessTable::all_pids()) {
            ProcessTable::Status status;
            if (ProcessTable::is_running(pid) && is_ours_to_end(pid) && ProcessTable::read_status(pid, status))
                victims[pid] = status.parent;
        }
        const bool grace_over = Deadline::now_ms() - start > TERMINATE_GRACE_MS;
        for (const auto &victim : victims) {
            const pid_t pid = victim.first;
            const bool supervises = std::any_of(victims.begin(), victims.end(),
                                                [pid](const auto &other) { return other.second == pid; });
            // A process that only watches others (x11vnc's restart loop,
            // the proxy's listener) goes at once; the others are asked first,
            // since x11vnc frees its shared memory only on a catchable signal.
            if (supervises || grace_over)
                ::kill(pid, SIGKILL);
            else if (asked.insert(pid).second)
                ::kill(pid, SIGTERM);
            killed.insert(pid);
        }
        // Our own children are reaped here; others go to their parent or init.
        for (auto it = killed.begin(); it != killed.end();) {
            const pid_t reaped = ::waitpid(*it, nullptr, WNOHANG);
            const bool gone = reaped == *it || (reaped < 0 && !ProcessTable::is_running(*it));
            if (!gone) {
                ++it;
                continue;
            }
            // a reaped id may soon name an unrelated process
            if (*it == server)
                server = 0;
            if (*it == proxy)
                proxy = 0;
            it = killed.erase(it);
        }
        if ((victims.empty() && killed.empty()) || Deadline::now_ms() - start > END_TIMEOUT_MS)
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
        if (is_ours_to_end(pid))
            ::kill(pid, SIGKILL);
    }
}
