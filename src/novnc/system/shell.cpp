// Starting /bin/sh command lines: run to the end with their output, or in the background as the run's.
#include "shell.h"

#include "handles.h"
#include "runmark.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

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

struct ChildSetup {
    int stdin_fd = -1; // -1 keeps the launcher's
    int stdout_fd = -1;
    int stderr_fd = -1;
    int death_signal = 0;
    char *const *envp = environ;
};

// What the child does between clone and exec.
struct ChildStart {
    const ChildSetup *setup;
    const char *const *argv;
    pid_t parent;
};

// The child shares the launcher's memory until exec (CLONE_VM): only system
// calls here, nothing that allocates or takes a lock, and no handler of the
// launcher's may run.
int exec_shell(void *argument)
{
    const auto *start = static_cast<const ChildStart *>(argument);
    const ChildSetup &setup = *start->setup;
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

// Starts /bin/sh -c `command` and returns once it has exec'd the shell, whose
// command line then names the command: a port the caller held for it may be
// let go from then on. The child borrows the launcher's memory until its
// exec (as posix_spawn does) instead of copying its page tables: a fork of
// the windowed launcher costs a copy and then a fault on every page it
// writes next.
pid_t spawn_shell(const std::string &command, const ChildSetup &setup)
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

// Both ends of a new pipe; false when none could be made.
bool make_pipe(UniqueFd &read_end, UniqueFd &write_end)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return true;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Writes all of `data`; a reader that went away is not an error here, its
// exit status tells.
void write_all_ignoring_pipe(int fd, const std::string &data)
{
    sigset_t pipe_signal, previous;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    size_t done = 0;
    bool broken = false;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            broken = errno == EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (broken) {
        const timespec zero{};
        while (::sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Reads standard output (and the held-back standard error) until both close.
void drain(int out, int err, std::string &output, std::string &errors)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    const nfds_t count = err >= 0 ? 2 : 1;
    int open_count = static_cast<int>(count);
    while (open_count > 0) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? output : errors).append(buffer, static_cast<size_t>(n));
        }
    }
}

} // namespace

Shell::CommandFailedException::CommandFailedException(const std::string &command)
    : std::runtime_error("Команда " + command + " завершилась с ошибкой.")
{
}

Shell::Job::Job(const std::string &command, const std::string *input) : command(command), held_back(input != nullptr)
{
    UniqueFd out_read, out_write, in_read, in_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) ||
        (input && (!make_pipe(in_read, in_write) || !make_pipe(err_read, err_write))))
        return;
    ChildSetup setup;
    setup.stdout_fd = out_write.get();
    setup.stdin_fd = in_read.get();
    setup.stderr_fd = err_write.get();
    pid = spawn_shell(command, setup);
    if (pid < 0)
        return;
    // the child's ends go, so that the reads below see the end of output
    out_write.reset();
    in_read.reset();
    err_write.reset();
    if (input) {
        write_all_ignoring_pipe(in_write.get(), *input);
        in_write.reset();
    }
    out = std::move(out_read);
    err = std::move(err_read);
}

Shell::Job::~Job()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        wait_for(pid);
    }
}

bool Shell::Job::ended() const
{
    if (pid <= 0)
        return true;
    siginfo_t info{};
    // WNOWAIT: seen, not reaped; finish() still collects the status
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return true;
    }
    return info.si_pid == pid;
}

std::optional<std::string> Shell::Job::finish()
{
    if (pid <= 0)
        return std::nullopt;
    std::string output, errors;
    drain(out.get(), err.get(), output, errors);
    out.reset();
    err.reset();
    const int status = wait_for(pid);
    pid = -1;
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (held_back && !errors.empty())
            write_all_ignoring_pipe(2, errors);
        return std::nullopt;
    }
    return output;
}

std::string Shell::Job::output()
{
    auto output = finish();
    if (!output)
        throw CommandFailedException(command);
    return std::move(*output);
}

std::string Shell::run(const std::string &command, const std::string *input)
{
    return Job(command, input).output();
}

pid_t Shell::start(const std::string &command)
{
    // The run's mark joins the launcher's environment.
    std::vector<std::string> entries;
    const std::string prefix = std::string(RunMark::ENVIRONMENT) + "=";
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            entries.emplace_back(*entry);
    }
    entries.push_back(prefix + RunMark::own().text());
    std::vector<char *> envp;
    for (auto &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Outside the terminal's foreground group a read from it would stop the server.
    const UniqueFd no_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const UniqueFd no_output(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!no_input.valid() || !no_output.valid())
        return 0;
    ChildSetup setup;
    setup.stdin_fd = no_input.get();
    setup.stdout_fd = no_output.get();
    setup.envp = envp.data();
    // A launcher that dies without its clean-up takes its commands along;
    // websockify ends its per-connection children on SIGTERM.
    setup.death_signal = SIGTERM;
    const pid_t pid = spawn_shell("exec " + command, setup);
    return pid < 0 ? 0 : pid;
}
