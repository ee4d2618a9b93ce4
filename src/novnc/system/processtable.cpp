// Read-only queries on the kernel's process table (/proc).
#include "processtable.h"

#include "handles.h"
#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Answers questions about processes by parsing /proc afresh on each call, with nothing kept
// between calls. read_file() turns an unreadable file into an empty string, so a process that
// vanishes midway shows up as missing data, not as an error. read_status() parses the stat line,
// and the checks for life, ancestors and start time build on it; the child lists and the
// environment are read directly. Answers are snapshots: an id returned here may have ended by the
// time it is used.
std::string ProcessTable::read_file(const std::string &path)
{
    std::string data;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return data;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// On false `status` may be partly filled, so callers use it only after true.
bool ProcessTable::read_status(pid_t pid, Status &status)
{
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(base + "/stat");
    // The command name may hold spaces and parentheses; it ends at the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    // For "7 (my) app) S 1 ..." the last ')' is the one after "app", and two characters on the
    // text starts at the state letter S.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    status.pid = pid;
    fields >> status.state >> status.parent;
    // start time is field 22 of stat; state was field 3
    for (int index = 5; index < 22 && (fields >> field); ++index) {
    }
    // State and parent were fields 3 and 4 and the loop dropped 5 to 21, so this reads field 22; a
    // line that ends early fails the stream and is refused below.
    fields >> status.start_time;
    if (!fields)
        return false;
    struct stat info {};
    if (::stat(base.c_str(), &info) != 0)
        return false;
    status.uid = info.st_uid;
    return true;
}

bool ProcessTable::is_running(pid_t pid)
{
    Status status;
    return pid > 0 && read_status(pid, status) && status.state != 'Z' && status.state != 'X';
}

std::vector<pid_t> ProcessTable::all_pids()
{
    std::vector<pid_t> pids;
    DirectoryStream proc("/proc");
    for (std::string name; proc.next(name);) {
        char *end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        // The whole name must be a number: "123" is taken, "self" and "12a" are not.
        if (pid > 0 && end && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

std::vector<pid_t> ProcessTable::family_of(pid_t root)
{
    std::vector<pid_t> family;
    if (root <= 0 || ::access(("/proc/" + std::to_string(root)).c_str(), F_OK) != 0)
        return family;
    family.push_back(root);
    // The list is also the queue: children found are appended and visited in their turn. An index
    // is used because push_back() may move the elements and would invalidate an iterator.
    for (size_t next = 0; next < family.size(); ++next) {
        const std::string tasks = "/proc/" + std::to_string(family[next]) + "/task";
        // The kernel lists a child under the thread that started it, so the main thread's list
        // alone would miss some.
        DirectoryStream threads(tasks);
        for (std::string thread; threads.next(thread);) {
            std::istringstream children(read_file(tasks + "/" + thread + "/children"));
            pid_t child;
            while (children >> child)
                family.push_back(child);
        }
    }
    return family;
}

std::vector<pid_t> ProcessTable::ancestors_of(pid_t pid)
{
    std::vector<pid_t> ancestors;
    Status status;
    // Nearest parent first. The walk ends after process 1, at a parent of 0, or where a process
    // can no longer be read.
    while (pid > 1 && read_status(pid, status) && status.parent > 0) {
        pid = status.parent;
        ancestors.push_back(pid);
    }
    return ancestors;
}

std::string ProcessTable::environment_value(pid_t pid, const std::string &name)
{
    const std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    const std::string prefix = name + "=";
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string::npos)
            end = environ.size();
        // The "=" in the prefix keeps a search for HOME from matching HOMEPATH=...
        if (environ.compare(start, prefix.size(), prefix) == 0)
            return environ.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return {};
}

std::set<unsigned long> ProcessTable::socket_inodes(const std::vector<pid_t> &pids)
{
    std::set<unsigned long> inodes;
    for (pid_t pid : pids) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        DirectoryStream descriptors(fds);
        for (std::string fd; descriptors.next(fd);) {
            char target[64];
            const std::string link = fds + "/" + fd;
            ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            unsigned long inode = 0;
            // Being a set, it holds a socket shared by several processes once.
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
                inodes.insert(inode);
        }
    }
    return inodes;
}

long long ProcessTable::started_at(pid_t pid)
{
    Status status;
    if (pid <= 0 || !read_status(pid, status))
        return -1;
    long long booted = -1;
    for (const std::string &line : text::split_lines(read_file("/proc/stat"))) {
        if (line.compare(0, 6, "btime ") == 0)
            booted = std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (booted < 0 || ticks <= 0)
        return -1;
    // Boot time in epoch seconds plus whole seconds since boot: btime 1000, start 12345 and 100
    // ticks a second give 1000 + 123 = 1123.
    return booted + static_cast<long long>(status.start_time / static_cast<unsigned long long>(ticks));
}
