// Reaping the launcher's children: the one place that waits for them.
#pragma once

#include <sys/types.h>
#include <vector>

// What keeps one stateless place safe, without a lock or a table of ids:
// - only the main thread starts children and reaps them (a child's death
//   signal is tied to the thread that started it; the desktop's input
//   thread starts none);
// - a child is reaped by the one who started it, by its id: a command run to
//   its end by its Shell::Job, the run's servers by the readiness wait while
//   they start and by the runner's ending of them;
// - reap_ended() takes every child that ended, so it runs only from the
//   launcher's loop once the sharing is up, when no Shell::Job is waiting
//   for its own: what it takes are the servers (given back to the runner),
//   the commands posted and left (the server's remote control) and the
//   orphans of the servers, which come to the launcher as a subreaper;
// - whoever holds an id forgets it once it is reaped, since the kernel may
//   give it to an unrelated process.
class Reaper {
public:
    // Waits until the child `pid` ends and reaps it; its wait status, or -1
    // when it is no child of ours.
    static int wait(pid_t pid);

    enum class Outcome {
        Reaped,
        Running,
        NotOurs, // no child of ours (already reaped, or another's)
    };
    // Reaps the child `pid` if it has ended, without waiting.
    static Outcome reap(pid_t pid);
    // True once the child `pid` has ended, leaving it for wait(); true too
    // when it is no child of ours.
    static bool ended(pid_t pid);
    // Reaps every child that has ended and returns their ids.
    static std::vector<pid_t> reap_ended();
};
