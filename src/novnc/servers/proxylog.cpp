// The proxy's log, ~/.vnc/websockify.log: a file of the user's alone that the proxy's output is appended to, and its last lines for the message of a proxy that failed.
#include "proxylog.h"

#include "handles.h"
#include "systemerror.h"
#include "vncdirectory.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace {

// Enough for the last lines of any complaint (a Python traceback).
const long long TAIL_BYTES = 65536;

// Opened without following a link or waiting on a pipe: only a regular
// file of the user's is written to.
UniqueFd open_own(const std::string &path, int flags, struct stat &info)
{
    UniqueFd log(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (log.valid() && (::fstat(log.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) {
        log.reset();
        errno = EPERM;
    }
    return log;
}

} // namespace

void ProxyLog::prepare()
{
    const std::string directory = VncDirectory::path();
    if (directory.empty())
        return; // the password's store has refused to run already
    // the store makes it as well, the same way; whoever comes first
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw SystemError("Не удалось создать каталог " + directory);
    const std::string path = VncDirectory::proxy_log_path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > KEPT_BYTES)
        ::rename(path.c_str(), (path + ".old").c_str());
    UniqueFd log = open_own(path, O_WRONLY | O_APPEND | O_CREAT, info);
    if (!log.valid()) {
        // another's file (a run under sudo), a link or a pipe: ~/.vnc is
        // the user's, so what stands there is replaced by a file of theirs
        ::unlink(path.c_str());
        log = open_own(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, info);
    }
    if (!log.valid())
        throw SystemError("Не удалось открыть журнал прокси " + path);
    if ((info.st_mode & 07777) != 0600 && ::fchmod(log.get(), 0600) != 0)
        throw SystemError("Не удалось закрыть журнал прокси " + path + " от других пользователей");
    start = info.st_size;
}

std::string ProxyLog::last_lines() const
{
    struct stat info {};
    const UniqueFd log = open_own(VncDirectory::proxy_log_path(), O_RDONLY, info);
    if (!log.valid())
        return {};
    // moved aside by another run meanwhile: the new file is all after our start
    const long long from = std::max(info.st_size < start ? 0 : start, info.st_size - TAIL_BYTES);
    std::string text;
    char buffer[8192];
    ssize_t n;
    for (long long at = from; (n = ::pread(log.get(), buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (lines.empty())
        return {};
    std::string told = "Последние строки журнала:";
    for (size_t i = lines.size() > TAIL_LINES ? lines.size() - TAIL_LINES : 0; i < lines.size(); ++i)
        told += "\n  " + lines[i];
    return told;
}
