// The failed passwords x11vnc writes to its log, read as they come.
#include "serverlog.h"

#include "handles.h"
#include "vncdirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Every failed VNC password leaves this in the server's log.
const char *const FAILURE_LINE = "authentication failed";

} // namespace

ServerLog::ServerLog() : path(VncDirectory::log_path())
{
    struct stat info {};
    offset = !path.empty() && ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

int ServerLog::new_failures()
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return 0;
    // a restarted server starts its log afresh
    if (info.st_size < offset)
        offset = 0;
    const UniqueFd log(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!log.valid())
        return 0;
    std::string added;
    char buffer[8192];
    ssize_t n;
    while ((n = ::pread(log.get(), buffer, sizeof buffer, offset)) > 0) {
        added.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    int failures = 0;
    for (size_t at = added.find(FAILURE_LINE); at != std::string::npos; at = added.find(FAILURE_LINE, at + 1))
        ++failures;
    return failures;
}
