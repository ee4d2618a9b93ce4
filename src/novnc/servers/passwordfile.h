// The run's VNC password file: storing a password with x11vnc -storepasswd, replacing it at once, and removing it and the files of this host's dead runs.
#pragma once

#include "shell.h"

#include <memory>
#include <stdexcept>
#include <string>

class PasswordFile {
public:
    // ~/.vnc is not a directory of the user's that only the user can write.
    struct UnsafeDirectoryException : std::runtime_error {
        explicit UnsafeDirectoryException(const std::string &message);
    };
    // HOME is needed for ~/.vnc; without it the shell would write elsewhere.
    struct NoHomeException : std::runtime_error {
        NoHomeException();
    };

    // The password goes to x11vnc on standard input, never on a command line;
    // the file and each replacement are the user's alone from their creation.
    static const std::string SETPASSWORD_COMMAND;

    PasswordFile() = default;
    PasswordFile(const PasswordFile &) = delete;
    PasswordFile &operator=(const PasswordFile &) = delete;
    // Removes the run's file if this object prepared it.
    ~PasswordFile();

    // One file a run, named after this host and the launcher's pid, so that
    // runs of one user never share a password, not even on a shared home;
    // as the shell names it.
    static std::string shell_path();

    // Starts storing `password` and returns at once; the server reads the
    // file at every login, so its start may overlap the store.
    void begin(const std::string &password);
    // Waits for the store begun last and returns its output; throws
    // Shell::CommandFailedException. Returns at once when none is pending.
    std::string finish();
    // Gives up a store still pending.
    void abandon();
    // Returns once ~/.vnc exists, where the server writes its log: the
    // store begun last makes it first thing. Returns sooner when that store
    // has ended without it (its failure is finish()'s to tell), or after
    // `timeout_ms`.
    void wait_for_directory(int timeout_ms) const;
    // Replaces the stored password at once: written beside the file and
    // moved into place, so the server never finds it half written.
    void replace(const std::string &password);
    // Removes this run's file and those of this host's runs that are gone.
    static void remove_stale();

private:
    // Makes sure ~/.vnc, when it exists, is the user's own directory that
    // nobody else can write (tightening it when it is the user's), and that
    // nothing stands where the run's file goes.
    void prepare();

    bool owned = false;
    std::unique_ptr<Shell::Job> storing;
    std::string storing_command;
};
