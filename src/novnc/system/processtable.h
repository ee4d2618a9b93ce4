// Read-only queries on the kernel's process table (/proc).
#pragma once

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class ProcessTable {
public:
    struct Status {
        pid_t pid = 0;
        pid_t parent = 0;
        uid_t uid = 0;
        char state = '?';
        unsigned long long start_time = 0;
    };

    // False when the process is gone or cannot be read.
    static bool read_status(pid_t pid, Status &status);
    // When the process started, in seconds of the epoch (to the second of
    // the boot time it is counted from); -1 when it cannot be read. A zombie
    // still tells.
    static long long started_at(pid_t pid);
    // Alive and not a zombie.
    static bool is_running(pid_t pid);
    static std::vector<pid_t> all_pids();
    // The process and every process below it, found through the kernel's
    // child lists; the order has parents before their children.
    static std::vector<pid_t> family_of(pid_t pid);
    static std::vector<pid_t> ancestors_of(pid_t pid);
    // Value of `name` in the environment the process started with; empty when
    // absent or unreadable.
    static std::string environment_value(pid_t pid, const std::string &name);
    // Inodes of the sockets the processes hold open.
    static std::set<unsigned long> socket_inodes(const std::vector<pid_t> &pids);

    static std::string read_file(const std::string &path);
};
