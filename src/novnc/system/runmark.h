// A run's mark: the launcher's pid and start time, carried by the run's processes and named in its private directories.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

class RunMark {
public:
    // Environment entry that carries the mark into every background command.
    static const char *const ENVIRONMENT;
    // How the names of a run's private directories begin.
    static const char *const DIRECTORY_PREFIX;

    pid_t pid = 0;
    // In clock ticks after boot: a reused pid cannot repeat it.
    unsigned long long start_time = 0;

    // This launcher's mark.
    static const RunMark &own();
    // "pid:start-time", as the environment carries it.
    std::string text() const;
    // The mark from text() of a run; nothing for anything else.
    static std::optional<RunMark> parse(const std::string &text);
    // True while the launcher it names lives.
    bool alive() const;

    // "veskor-share-<pid>-<start>[-<kind>]-XXXXXX" under `base`, for mkdtemp.
    std::string directory_template(const std::string &base, const std::string &kind) const;
    // The mark in the name of a directory made from directory_template();
    // nothing for any other name.
    static std::optional<RunMark> of_directory(const std::string &name);

    bool operator==(const RunMark &other) const { return pid == other.pid && start_time == other.start_time; }
};
