// Waking the VNC server when the desktop changes: the named pipe that its preloaded sleep waits on, and how the server is started to use it.
#include "serverwake.h"

#include "systemerror.h"
#include "text.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const LIBRARY = "libveskor-wakeablesleep.so";

bool readable_file(const std::string &path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

} // namespace

std::string ServerWake::library()
{
    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return {};
    const std::string program(exe, static_cast<size_t>(length));
    const std::string directory = program.substr(0, program.rfind('/'));
    for (const std::string &candidate : {directory + "/" + LIBRARY, directory + "/../lib/veskor-share/" + LIBRARY}) {
        // the loader splits its list at spaces and colons
        if (candidate.find_first_of(" :") == std::string::npos && readable_file(candidate))
            return candidate;
    }
    return {};
}

void ServerWake::create()
{
    preload = library();
    if (preload.empty())
        return;
    directory.create("wake", "Не удалось создать канал для связи с сервером VNC");
    // the server never sees the end of the stream while the launcher runs
    pipe = held_named_pipe(directory.path() + "/changed");
    if (!pipe.valid())
        throw SystemError("Не удалось создать канал для связи с сервером VNC");
}

std::string ServerWake::environment() const
{
    if (!pipe.valid())
        return {};
    // through env: the line is run by exec, which takes no assignments
    return "env LD_PRELOAD=" + text::shell_quote(preload) + " VESKOR_SERVER_WAKE=" +
           text::shell_quote(directory.path() + "/changed") + " ";
}
