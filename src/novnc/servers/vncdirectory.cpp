// ~/.vnc, where x11vnc keeps the run's password file and its log: each name in one place, as the shell and as the system see it.
#include "vncdirectory.h"

#include <cstdlib>

const char *const VncDirectory::SHELL_PATH = "~/.vnc";
const char *const VncDirectory::LOG_SHELL_PATH = "~/.vnc/x11vnc.log";

std::string VncDirectory::path()
{
    const char *home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.vnc" : std::string();
}

std::string VncDirectory::log_path()
{
    const std::string directory = path();
    return directory.empty() ? directory : directory + "/x11vnc.log";
}
