// Reaping the launcher's children: the one place that waits for them.
#include "reaper.h"

#include <cerrno>
#include <sys/wait.h>

int Reaper::wait(pid_t pid)
{
    // an id of 0 or below would name a group of children, not this one
    if (pid <= 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

Reaper::Outcome Reaper::reap(pid_t pid)
{
    if (pid <= 0)
        return Outcome::NotOurs;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    return reaped == pid ? Outcome::Reaped : reaped == 0 ? Outcome::Running : Outcome::NotOurs;
}

bool Reaper::ended(pid_t pid)
{
    if (pid <= 0)
        return true;
    siginfo_t info{};
    // WNOWAIT: seen, not reaped
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;
    }
    return info.si_pid == pid;
}

std::vector<pid_t> Reaper::reap_ended()
{
    std::vector<pid_t> ended;
    for (pid_t pid; (pid = ::waitpid(-1, nullptr, WNOHANG)) > 0;)
        ended.push_back(pid);
    return ended;
}
