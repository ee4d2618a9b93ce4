// The run's VNC password file: a safe place for it, its name, and removing it and the files of this host's dead runs.
#pragma once

#include <stdexcept>
#include <string>

class PasswordFile {
public:
    // ~/.vnc is not a directory of the user's that only the user can write.
    struct UnsafeDirectoryException : std::runtime_error {
        explicit UnsafeDirectoryException(const std::string &message);
    };

    PasswordFile() = default;
    PasswordFile(const PasswordFile &) = delete;
    PasswordFile &operator=(const PasswordFile &) = delete;
    // Removes the run's file if this object prepared it.
    ~PasswordFile();

    // One file a run, named after this host and the launcher's pid, so that
    // runs of one user never share a password, not even on a shared home;
    // as the shell names it.
    static std::string shell_path();
    // Makes sure ~/.vnc, when it exists, is the user's own directory that
    // nobody else can write (tightening it when it is the user's), and that
    // nothing stands where the run's file goes, so that whatever writes the
    // file creates it afresh.
    void prepare();
    // Where a new password is written before it replaces the file at once:
    // the server reads the file at every login.
    static std::string staged_shell_path();
    // Clears the staged place, then moves what was written there into place.
    void clear_staged();
    void commit_staged();
    // Removes this run's file and those of this host's runs that are gone.
    static void remove_stale();

private:
    bool owned = false;
};
