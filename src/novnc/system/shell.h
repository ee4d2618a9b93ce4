// Starting /bin/sh command lines: run to the end with their output, or in the background as the run's.
#pragma once

#include "handles.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

class Shell {
public:
    // A command that could not be started or ended other than with status 0.
    struct CommandFailedException : std::runtime_error {
        explicit CommandFailedException(const std::string &command);
    };

    // Both kinds run in a process group of their own, from the root directory.
    // Runs to the end and returns standard output; throws
    // CommandFailedException. With `input`,
    // it goes to standard input and standard error is shown only on failure.
    static std::string run(const std::string &command, const std::string *input = nullptr);
    // A command that runs while the caller does other work; its output and
    // status are collected by finish(). Ended and reaped if never finished.
    class Job {
    public:
        // `input` (small: it must fit a pipe) goes to standard input at once.
        explicit Job(const std::string &command, const std::string *input = nullptr);
        ~Job();
        Job(const Job &) = delete;
        Job &operator=(const Job &) = delete;
        // True once the command has ended (it is reaped by finish()).
        bool ended() const;
        // What run() returns; only once.
        std::optional<std::string> finish();
        // The same, a failure thrown as CommandFailedException.
        std::string output();

    private:
        std::string command;
        pid_t pid = -1;
        UniqueFd out;
        UniqueFd err;
        bool held_back = false;
    };

    // Starts in the background with the run's mark, standard input and
    // output on /dev/null, ended when the launcher dies. The shell execs the command,
    // so the id is the program's own; 0 when nothing could be started.
    static pid_t start(const std::string &command);
};
