// ~/.vnc, where x11vnc keeps the run's password file and its log, the proxy its log, and the user's runs their guessing budget: each name in one place, as the shell and as the system see it.
#pragma once

#include <string>

class VncDirectory {
public:
    // As a command line names them: the shell expands "~".
    static const char *const SHELL_PATH;
    static const char *const LOG_SHELL_PATH;
    static const char *const PROXY_LOG_SHELL_PATH;

    // The same with HOME expanded; empty when HOME is unset.
    static std::string path();
    // The places in the guessing budget taken by each of the user's runs.
    static std::string guesses_path();
    static std::string proxy_log_path();
};
