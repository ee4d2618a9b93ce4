// Starting /bin/sh -c in a child that borrows the caller's memory until its exec, set up as the run's commands need.
#include "spawn.h"

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Every descriptor from `first` on goes at exec.
void close_descriptors_from(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

// What the child does between clone and exec.
struct ChildStart {
    const Spawn::Setup *setup;
    const char *const *argv;
    pid_t parent;
};

// The child shares the launcher's memory until exec (CLONE_VM): only system
// calls here, nothing that allocates or takes a lock, and no handler of the
// launcher's may run.
int exec_shell(void *argument)
{
    const auto *start = static_cast<const ChildStart *>(argument);
    const Spawn::Setup &setup = *start->setup;
    for (int signum = 1; signum < NSIG; ++signum) {
        struct sigaction action {};
        if (::sigaction(signum, nullptr, &action) != 0 || action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL)
            continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        ::sigaction(signum, &action, nullptr);
    }
    if (setup.death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, setup.death_signal) != 0 || ::getppid() != start->parent)
            ::_exit(127);
    }
    // A group of its own: Ctrl-C at the terminal reaches the launcher only,
    // which ends its commands itself instead of finding them dead mid-step.
    // The root directory: nothing planted where the user stands is loaded.
    if (::setpgid(0, 0) != 0 || ::chdir("/") != 0)
        ::_exit(127);
    if ((setup.stdin_fd >= 0 && ::dup2(setup.stdin_fd, 0) < 0) ||
        (setup.stdout_fd >= 0 && ::dup2(setup.stdout_fd, 1) < 0) ||
        (setup.stderr_fd >= 0 && ::dup2(setup.stderr_fd, 2) < 0))
        ::_exit(127);
    close_descriptors_from(3);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve("/bin/sh", const_cast<char *const *>(start->argv), setup.envp);
    ::_exit(127);
}

} // namespace

pid_t Spawn::shell(const std::string &command, const Setup &setup)
{
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
    const ChildStart start{&setup, argv, ::getpid()};
    // the launcher waits until the exec, so the child's stack may lie in
    // its frame
    alignas(16) char stack[32 * 1024];
    sigset_t all, previous;
    ::sigfillset(&all);
    // no handler may run in the child before it has put them back to default
    if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0)
        return -1;
    const pid_t pid = ::clone(exec_shell, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              const_cast<ChildStart *>(&start));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}
