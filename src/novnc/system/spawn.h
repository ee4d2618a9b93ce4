// Starting /bin/sh -c in a child that borrows the caller's memory until its exec, set up as the run's commands need.
#pragma once

#include <string>
#include <sys/types.h>
#include <unistd.h> // environ

class Spawn {
public:
    struct Setup {
        int stdin_fd = -1; // -1 keeps the caller's
        int stdout_fd = -1;
        int stderr_fd = -1;
        int death_signal = 0; // sent to the child when the caller's thread ends
        char *const *envp = environ;
    };

    // Starts /bin/sh -c `command` in a process group of its own, from the
    // root directory, with every other descriptor closed at exec, and
    // returns once it has exec'd the shell, whose command line then names the
    // command: a port the caller held for it may be let go from then on. The
    // child borrows the caller's memory until its exec (as posix_spawn does)
    // instead of copying its page tables: a fork of the windowed launcher
    // costs a copy and then a fault on every page it writes next. -1 when
    // no process could be made.
    static pid_t shell(const std::string &command, const Setup &setup);
};
