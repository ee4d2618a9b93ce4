// What the user is told while sharing: a line on standard output and a desktop notification for each event.
#pragma once

#include <string>
#include <vector>

class Announcer {
public:
    // noVNC's settings in the address's fragment, which the browser keeps to
    // itself: connect at once (the partner's first step is the password) and
    // fit a large desktop into the partner's window.
    static const char *const CLIENT_SETTINGS;

    // The partner's address by this machine's name, then by each of its
    // non-loopback addresses (a partner often cannot resolve a short name).
    static std::vector<std::string> addresses(int web_port);

    // With the proxy certificate's fingerprint, for the partner to compare.
    static void sharing_started(int web_port, const std::string &fingerprint);
    // `address` is the partner's; empty when it could not be traced.
    static void partner_in(const std::string &address);
    static void partner_out(const std::string &address);
    static void guessing_paused(const std::string &address, long long pause_ms, int failures);
    static void password_changed(int failures);
    // Only the notification: the message itself goes to standard error.
    static void start_failed(const std::string &message);
};
