// Starting /bin/sh command lines: run to the end with their output, or in the background as the run's.
#include "shell.h"

#include "processtable.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

const char *const Shell::RUN_MARK = "VESKOR_SHARE_RUN";

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Every descriptor from `first` on goes at exec, `keep_until_exec` too, but
// that one only at exec: its closing tells the parent that exec happened.
void close_descriptors_from(int first, int keep_until_exec)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (fd != keep_until_exec)
            ::close(static_cast<int>(fd));
    }
}

struct ChildSetup {
    int stdin_fd = -1; // -1 keeps the launcher's
    int stdout_fd = -1;
    int stderr_fd = -1;
    int death_signal = 0;
    char *const *envp = environ;
};

// fork and exec of /bin/sh -c; between the two only async-signal-safe calls,
// since the toolkit may already run threads of its own. Returns once the
// child has exec'd the shell, whose command line then names the command:
// a port the caller held for it may be let go from then on.
pid_t spawn_shell(const std::string &command, const ChildSetup &setup)
{
    const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
    int exec_seen[2];
    if (::pipe2(exec_seen, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(exec_seen[1]);
        if (pid > 0) {
            char byte;
            while (::read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        ::close(exec_seen[0]);
        return pid;
    }

    if (setup.death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, setup.death_signal) != 0 || ::getppid() != parent)
            ::_exit(127);
    }
    // A group of its own: Ctrl-C at the terminal reaches the launcher only,
    // which ends its commands itself instead of finding them dead mid-step.
    // The root directory: nothing planted where the user stands is loaded.
    if (::setpgid(0, 0) != 0 || ::chdir("/") != 0)
        ::_exit(127);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if ((setup.stdin_fd >= 0 && ::dup2(setup.stdin_fd, 0) < 0) ||
        (setup.stdout_fd >= 0 && ::dup2(setup.stdout_fd, 1) < 0) ||
        (setup.stderr_fd >= 0 && ::dup2(setup.stderr_fd, 2) < 0))
        ::_exit(127);
    close_descriptors_from(3, exec_seen[1]);
    ::execve("/bin/sh", const_cast<char *const *>(argv), setup.envp);
    ::_exit(127);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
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

const std::string &Shell::own_run_mark()
{
    // Never destroyed: the clean-up at exit() still reads it.
    static const std::string *const mark = [] {
        ProcessTable::Status self;
        ProcessTable::read_status(::getpid(), self);
        return new std::string(std::to_string(::getpid()) + ":" + std::to_string(self.start_time));
    }();
    return *mark;
}

Shell::Job::Job(const std::string &command, const std::string *input) : held_back(input != nullptr)
{
    int out_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int *fd : {&out_pipe[0], &out_pipe[1], &in_pipe[0], &in_pipe[1], &err_pipe[0], &err_pipe[1]})
            close_fd(*fd);
    };
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        (input && (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0))) {
        close_all();
        return;
    }
    ChildSetup setup;
    setup.stdout_fd = out_pipe[1];
    setup.stdin_fd = in_pipe[0];
    setup.stderr_fd = err_pipe[1];
    pid = spawn_shell(command, setup);
    close_fd(out_pipe[1]);
    close_fd(in_pipe[0]);
    close_fd(err_pipe[1]);
    if (pid < 0) {
        close_all();
        return;
    }
    if (input) {
        write_all_ignoring_pipe(in_pipe[1], *input);
        close_fd(in_pipe[1]);
    }
    out = out_pipe[0];
    err = err_pipe[0];
}

Shell::Job::~Job()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        wait_for(pid);
    }
    close_fd(out);
    close_fd(err);
}

std::optional<std::string> Shell::Job::finish()
{
    if (pid <= 0)
        return std::nullopt;
    std::string output, errors;
    drain(out, err, output, errors);
    close_fd(out);
    close_fd(err);
    const int status = wait_for(pid);
    pid = -1;
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (held_back && !errors.empty())
            write_all_ignoring_pipe(2, errors);
        return std::nullopt;
    }
    return output;
}

std::optional<std::string> Shell::run(const std::string &command, const std::string *input)
{
    return Job(command, input).finish();
}

pid_t Shell::start(const std::string &command)
{
    // The run's mark joins the launcher's environment.
    std::vector<std::string> entries;
    const std::string prefix = std::string(RUN_MARK) + "=";
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            entries.emplace_back(*entry);
    }
    entries.push_back(prefix + own_run_mark());
    std::vector<char *> envp;
    for (auto &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    ChildSetup setup;
    // Outside the terminal's foreground group a read from it would stop the server.
    setup.stdin_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    setup.stdout_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    setup.envp = envp.data();
    // A launcher that dies without its clean-up takes its commands along;
    // websockify ends its per-connection children on SIGTERM.
    setup.death_signal = SIGTERM;
    const pid_t pid = spawn_shell("exec " + command, setup);
    close_fd(setup.stdin_fd);
    close_fd(setup.stdout_fd);
    return pid < 0 ? 0 : pid;
}
