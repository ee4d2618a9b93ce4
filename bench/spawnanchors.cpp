// The anchors of the spawn benchmark, apart from the run's own headers (whose spawn.h would hide the system's).
#include "spawnanchors.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double since_us(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

double posix()
{
    // argv takes pointers to non-const char, which string literals do not convert to, hence the
    // arrays.
    static char sh[] = "/bin/sh", c[] = "-c", command[] = "exit 0";
    char *argv[] = {sh, c, command, nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    const double us = since_us(start);
    // Reaped after the clock is read, so the shell's own run is not counted. A failed spawn has no
    // child to wait for, but its time is still returned.
    if (!failed)
        ::waitpid(pid, nullptr, 0);
    return us;
}

// fork returns before the exec; the exec is awaited through a pipe closed on exec
double forked()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return 0;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    // If the exec fails, _exit ends the child without running the parent's exit handlers or
    // flushing its copied stdio buffers.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", "exit 0", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    char byte;
    // Nobody writes to the pipe: read returns 0 when the last write end closes, which is the
    // child's at its exec. The parent must have closed its own end first, or this would wait
    // forever.
    while (::read(ends[0], &byte, 1) > 0) {
    }
    const double us = since_us(start);
    ::close(ends[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return us;
}


// Attributes and file actions are built before the clock starts, so only the spawn that applies
// them is measured.
double posix_set_up()
{
    static char sh[] = "/bin/sh", c[] = "-c", command[] = "exit 0";
    char *argv[] = {sh, c, command, nullptr};
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 makes the child the leader of a new group with its own pid as the number.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn ignores the group, mask and default signals set above unless their flags are
    // given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    // Closes descriptor 3 and everything above it, leaving the three standard streams.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    const double us = since_us(start);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!failed)
        ::waitpid(pid, nullptr, 0);
    return us;
}
