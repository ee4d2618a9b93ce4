// ~/.vnc, where x11vnc keeps the run's password file and its log, the proxy its log, and the user's runs their guessing budget: each name in one place, as the shell and as the system see it.
#include "vncdirectory.h"

#include <cstdlib>

namespace {

const char *const GUESSES_NAME = "veskor-share-guesses";
const char *const PROXY_LOG_NAME = "websockify.log";

std::string inside(const char *name)
{
    const std::string directory = VncDirectory::path();
    return directory.empty() ? directory : directory + "/" + name;
}

} // namespace

const char *const VncDirectory::SHELL_PATH = "~/.vnc";
const char *const VncDirectory::LOG_SHELL_PATH = "~/.vnc/x11vnc.log";
const char *const VncDirectory::PROXY_LOG_SHELL_PATH = "~/.vnc/websockify.log";

std::string VncDirectory::path()
{
    const char *home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.vnc" : std::string();
}

std::string VncDirectory::guesses_path()
{
    return inside(GUESSES_NAME);
}

std::string VncDirectory::proxy_log_path()
{
    return inside(PROXY_LOG_NAME);
}
