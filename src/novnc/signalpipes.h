// The launcher's signals brought into its loop: a self-pipe for SIGINT, SIGTERM and SIGHUP, and one for children that ended.
#pragma once

class SignalPipes {
public:
    // Makes the pipes and installs the handlers: `handler` for the three
    // ending signals (it must call note()), one of its own for SIGCHLD.
    // Throws SystemError.
    static void install(void (*handler)(int));
    // Async-signal-safe: records `signum` for the loop.
    static void note(int signum);

    // Readable while a signal waits to be taken.
    static int signals_fd();
    // Readable once a child has ended.
    static int children_fd();
    static bool signal_pending();
    // The first signal that arrived, or 0; several count as one.
    static int take_signals();
    // Forgets the children's bytes; the runner's supervision reaps them
    // (see Reaper).
    static void drain_children();
};
