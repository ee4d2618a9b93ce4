// Waking the VNC server when the desktop changes: the named pipe that its preloaded sleep waits on, and how the server is started to use it.
#pragma once

#include "handles.h"
#include "privatedirectory.h"

#include <string>

class ServerWake {
public:
    // The library the server is started with, beside the launcher (a build)
    // or in its package's private directory; empty when there is none. It
    // also serves the server's many small reads of the screen from rows read
    // at once.
    static std::string library();

    // A private directory with the pipe; throws SystemError. Without the
    // library nothing is made, and the server sleeps as it always does.
    void create();
    // What to put before the server's command line to start it with the
    // library and the pipe; empty when the server is not to be woken.
    std::string environment() const;
    // Written to when the desktop changed; -1 when there is no pipe.
    int fd() const { return pipe.valid() ? pipe.get() : -1; }

private:
    // Declared first, so that it goes last: after the pipe is closed.
    PrivateDirectory directory;
    UniqueFd pipe;
    std::string preload;
};
