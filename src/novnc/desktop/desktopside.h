// The desktop's side of the sharing, owned by the launcher: the partners' input put on the desktop, the clipboard between the desktop and the partners, and the screen watch that wakes the server.
#pragma once

#include "hands.h"

#include <memory>

class ClipboardBridge;
class InputThread;
class ScreenWatch;

class DesktopSide {
public:
    // `server_wake_fd`: the server's wake pipe (-1: not woken); `input_fd`:
    // the server's stream of its clients' input; `hands`: who may act.
    DesktopSide(int server_wake_fd, int input_fd, Hands &hands);
    // Everything a partner holds is let go of and lent keys given back.
    ~DesktopSide();
    DesktopSide(const DesktopSide &) = delete;
    DesktopSide &operator=(const DesktopSide &) = delete;

    // Starts; needs the application object (the clipboard is the toolkit's).
    void start();

private:
    int server_wake_fd;
    int input_fd;
    Hands &hands;
    std::unique_ptr<InputThread> input;
    std::unique_ptr<ClipboardBridge> clipboard;
    std::unique_ptr<ScreenWatch> screen;
};
