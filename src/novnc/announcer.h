// What the user is told while sharing: a line on standard output and a desktop notification for each event.
#pragma once

#include "partner.h"

#include <string>
#include <vector>

class Announcer {
public:
    // noVNC's settings in the address's fragment, which the browser keeps to
    // itself: connect at once (the partner's first step is the password) and
    // fit a large desktop into the partner's window.
    static const char *const CLIENT_SETTINGS;

    // The partner's address by this machine's name, then by each of its
    // non-loopback addresses (a partner often cannot resolve a short name);
    // IPv6 ones only when the proxy listens there (`ipv6`).
    static std::vector<std::string> addresses(int web_port, bool ipv6);

    // With the proxy certificate's fingerprint, for the partner to compare;
    // the notification stays while no partner is in (AddressNotice).
    static void sharing_started(int web_port, bool ipv6, const std::string &fingerprint);
    // A line on standard output and a notification for news the user hears
    // of that way (the desk shows the lasting ones).
    static void tell(const PartnerNews &news);
    // "с 1 адреса", "с 5 адресов": how many addresses are guessing.
    static std::string from_addresses(int count);
    // Only the notification: the message itself goes to standard error.
    static void start_failed(const std::string &message);
};
