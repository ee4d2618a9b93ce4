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
    const long long started = ProcessTable::started_at(creator);
    // the boot time the start is counted from is known to the second only
    return started < 0 ? 0 : free_left_by(creator, started - 1);
}

int ServerMemory::free_left_by(pid_t creator, long long made_since)
{
    if (creator <= 0)
        return 0;
    int freed = 0;
    const auto lines = text::split_lines(ProcessTable::read_file("/proc/sysvipc/shm"));
    // "key shmid perms size cpid lpid nattch uid gid cuid cgid atime dtime
    // ctime ...", after a heading; ctime is when the segment was made
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        long long key = 0, size = 0, attached_at = 0, detached_at = 0, made_at = 0;
        int shmid = -1;
        unsigned perms = 0;
        pid_t made_by = 0, last_by = 0;
        unsigned long attached = 0;
        uid_t owner = 0, group = 0, creator_owner = 0, creator_group = 0;
        if (!(fields >> key >> shmid >> perms >> size >> made_by >> last_by >> attached >> owner >> group >> creator_owner >>
              creator_group >> attached_at >> detached_at >> made_at))
            continue;
        if (made_by == creator && owner == ::geteuid() && made_at >= made_since && ::shmctl(shmid, IPC_RMID, nullptr) == 0)
            ++freed;
    }
    return freed;
}
