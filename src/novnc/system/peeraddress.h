// A partner's network address: read from the kernel's socket tables, shown as people write it, and grouped as the front door counts it.
#pragma once

#include <array>
#include <optional>
#include <string>

class PeerAddress {
public:
    // From the kernel's hexadecimal form in /proc/net/tcp (8 digits) or
    // /proc/net/tcp6 (32 digits); nothing for anything else.
    static std::optional<PeerAddress> from_kernel(const std::string &hex);
    // From text ("192.0.2.7", "2001:db8::1"); nothing for anything else.
    static std::optional<PeerAddress> from_text(const std::string &text);

    // IPv4 (an IPv4-mapped IPv6 address included) as dotted quads, IPv6 in
    // its short form.
    std::string text() const;
    // What one partner is counted as: an IPv4 address, or an IPv6 /64
    // (one site's addresses, which it may change at will); all of loopback
    // (127.0.0.0/8 and ::1) is one, the machine itself.
    std::string group() const;
    static constexpr const char *LOOPBACK_GROUP = "127.0.0.0/8";
    // The network an address belongs to, as a site's provider hands them
    // out: an IPv4 /24 or an IPv6 /48; loopback as in group(). One who
    // holds many addresses mostly holds them within one such network.
    std::string network() const;
    bool is_loopback() const;
    bool is_ipv4() const { return ipv4; }
    bool operator==(const PeerAddress &other) const { return ipv4 == other.ipv4 && bytes == other.bytes; }

private:
    // An IPv4-mapped IPv6 address as the IPv4 address it is.
    PeerAddress unmapped() const;

    // IPv4 in the first four bytes; IPv6 in all sixteen.
    std::array<unsigned char, 16> bytes{};
    bool ipv4 = false;
};
