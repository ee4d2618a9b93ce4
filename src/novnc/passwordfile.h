// The run's VNC password file: its name, and removing it and the files of runs that ended without their clean-up.
#pragma once

#include <string>

class PasswordFile {
public:
    PasswordFile() = default;
    PasswordFile(const PasswordFile &) = delete;
    PasswordFile &operator=(const PasswordFile &) = delete;
    // Removes the run's file if this object recorded writing it.
    ~PasswordFile();

    // One file a run, so that concurrent runs of one user never share a
    // password; as the shell names it.
    static std::string shell_path();
    // Removes this run's file and those of runs that are gone.
    static void remove_stale();

    void written() { owned = true; }

private:
    bool owned = false;
};
