// The run's VNC password file: its name, and removing it and the files of runs that ended without their clean-up.
#include "passwordfile.h"

#include "text.h"

#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace {

const char *const PREFIX = "paswd-";

std::string vnc_directory()
{
    const char *home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.vnc" : std::string();
}

} // namespace

PasswordFile::~PasswordFile()
{
    const std::string directory = vnc_directory();
    if (owned && !directory.empty())
        ::unlink((directory + "/" + PREFIX + std::to_string(::getpid())).c_str());
}

std::string PasswordFile::shell_path()
{
    return std::string("~/.vnc/") + PREFIX + std::to_string(::getpid());
}

void PasswordFile::remove_stale()
{
    const std::string directory = vnc_directory();
    if (directory.empty())
        return;
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    const std::string prefix = PREFIX;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || !text::is_decimal(name.substr(prefix.size())))
            continue;
        // this run's file, and those of runs that ended without their clean-up
        const std::string pid = name.substr(prefix.size());
        if (pid == std::to_string(::getpid()) || ::access(("/proc/" + pid).c_str(), F_OK) != 0)
            ::unlink((directory + "/" + name).c_str());
    }
    ::closedir(dir);
}
