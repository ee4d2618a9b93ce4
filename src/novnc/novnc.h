// The launcher: the order of one run (password, sharing, window, clean-up) and its signals.
#pragma once

#include "vncrunner.h"

#include <stdexcept>
#include <string>

class Novnc {
public:
    // Digits in the one-time password.
    static constexpr int PASSWORD_LENGTH = 7;
    // VNC authentication uses 8 bytes of a password; x11vnc 0.9.17 refuses
    // to store a longer one (0.9.16 cut it)
    static_assert(PASSWORD_LENGTH <= 8, "x11vnc -storepasswd takes at most 8 bytes");

    // x11vnc shares only what an X server shows; a Wayland session's own
    // screen is not that, and only its X11 windows would be seen.
    struct WaylandSessionException : std::runtime_error {
        WaylandSessionException();
    };

    // Returns the exit status: 0 after a closed window or SIGINT,
    // 128 + the signal number after SIGTERM or SIGHUP.
    static int start_app(int &argc, char **argv);
    static std::string generate_password(int password_length);
    // Only records the signal; the work happens on the main thread.
    static void signal_handler(int signum);

private:
    // The run itself, once the handlers are in place.
    static int share(int &argc, char **argv, VncRunner::PartnerInput partners);
};
