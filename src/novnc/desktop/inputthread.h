// The partners' input on a thread of its own: the server's input stream read as it comes, each event put on the desktop only if its partner may act at that moment, and everything a partner holds let go of once they may not.
#pragma once

#include "handles.h"
#include "hands.h"

#include <atomic>
#include <thread>

// The window's loop answers the server's questions and the user's clicks;
// putting input on the desktop can take its time (round trips to the X
// server, a symbol the layout lacks waiting for a spare key), so it happens
// here, and the stream is read at once whatever waits: the server never
// blocks on a full pipe. Each partner's events keep their order; one who
// waits for a spare key holds up nobody else.
class InputThread {
public:
    // Events queued beyond this are dropped, releases excepted: a partner
    // sending faster than the desktop takes keys cannot grow the launcher.
    static constexpr size_t MAX_QUEUED = 65536;
    // Events of one partner put on the desktop before the stream, the
    // others and the user's choices are looked at again.
    static constexpr int SLICE = 64;
    // Key presses looked ahead at, so that the spare keys their symbols
    // need are lent together, before the first of them is pressed.
    static constexpr size_t LOOK_AHEAD = 64;

    // Reads the stream from `input_fd` (non-blocking) until destroyed;
    // `hands` says who may act. Where the display cannot take input, the
    // stream is read and dropped.
    InputThread(int input_fd, Hands &hands);
    // Stops the thread: what partners hold is let go of, lent keys given back.
    ~InputThread();
    InputThread(const InputThread &) = delete;
    InputThread &operator=(const InputThread &) = delete;

private:
    void run();

    int input_fd;
    Hands &hands;
    // written to when someone lost the right to act, and to stop
    UniqueFd wake_read;
    UniqueFd wake_write;
    std::atomic<bool> stopping{false};
    std::thread worker;
};
