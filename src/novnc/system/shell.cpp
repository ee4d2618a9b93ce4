// Starting /bin/sh command lines: run to the end with their output, or in the background as the run's.
#include "shell.h"

#include "handles.h"
#include "reaper.h"
#include "runmark.h"
#include "spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace {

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
    Spawn::Setup setup;
    setup.stdout_fd = out_write.get();
    setup.stdin_fd = in_read.get();
    setup.stderr_fd = err_write.get();
    pid = Spawn::shell(command, setup);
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
        Reaper::wait(pid);
    }
}

bool Shell::Job::ended() const
{
    // seen, not reaped: finish() still collects the status
    return Reaper::ended(pid);
}

std::optional<std::string> Shell::Job::finish()
{
    if (pid <= 0)
        return std::nullopt;
    std::string output, errors;
    drain(out.get(), err.get(), output, errors);
    out.reset();
    err.reset();
    const int status = Reaper::wait(pid);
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
    Spawn::Setup setup;
    setup.stdin_fd = no_input.get();
    setup.stdout_fd = no_output.get();
    setup.envp = envp.data();
    // A launcher that dies without its clean-up takes its commands along;
    // websockify ends its per-connection children on SIGTERM.
    setup.death_signal = SIGTERM;
    const pid_t pid = Spawn::shell("exec " + command, setup);
    return pid < 0 ? 0 : pid;
}
