// The System V shared memory that an ended x11vnc left behind, freed.
#include "servermemory.h"

#include "processtable.h"
#include "text.h"

#include <sstream>
#include <sys/shm.h>
#include <unistd.h>

void ServerMemory::free_if_ended(pid_t pid)
{
    // ended, not yet reaped: the id is still the server's
    if (pid > 0 && Reaper::ended(pid))
        free_left_by(pid);
}

Reaper::Outcome ServerMemory::reap(pid_t pid)
{
    free_if_ended(pid);
    return Reaper::reap(pid);
}

int ServerMemory::free_left_by(pid_t creator)
{
    if (creator <= 0)
        return 0;
    int freed = 0;
    const auto lines = text::split_lines(ProcessTable::read_file("/proc/sysvipc/shm"));
    // "key shmid perms size cpid lpid nattch uid ...", after a heading
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        long long key = 0, size = 0;
        int shmid = -1;
        unsigned perms = 0;
        pid_t made_by = 0, last_by = 0;
        unsigned long attached = 0;
        uid_t owner = 0;
        if (!(fields >> key >> shmid >> perms >> size >> made_by >> last_by >> attached >> owner))
            continue;
        if (made_by == creator && owner == ::geteuid() && ::shmctl(shmid, IPC_RMID, nullptr) == 0)
            ++freed;
    }
    return freed;
}
