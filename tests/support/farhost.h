#pragma once

#include <QString>
#include <QStringList>

// A partner's host of the test's own: a network namespace joined to this one
// by a veth pair (198.18.0.1 and fd5e:7e57::1 here, 198.18.0.2 and
// fd5e:7e57::2 there); no traffic leaves the machine. Removed with the object.
// Needs root.
class FarHost {
public:
    static constexpr const char *NEAR_ADDRESS = "198.18.0.1";
    static constexpr const char *FAR_ADDRESS = "198.18.0.2";
    static constexpr const char *NEAR_ADDRESS6 = "fd5e:7e57::1";
    static constexpr const char *FAR_ADDRESS6 = "fd5e:7e57::2";

    FarHost();
    ~FarHost();
    FarHost(const FarHost &) = delete;
    FarHost &operator=(const FarHost &) = delete;

    bool ok() const { return linked; }
    // What runs a program there: "ip netns exec NAME".
    QStringList launcher() const { return {"ip", "netns", "exec", name}; }
    // The far host's network vanishes: its side of the link goes down, so
    // its packets are lost and no connection is closed (no FIN, no reset).
    bool cut();
    // Only the packets to and from one address of the far host are lost,
    // both ways, as on a path that stopped carrying them: nothing there
    // hears of it, and its other addresses are served as before.
    bool cut(const QString &address);
    // The link comes back as it was, and every address with it: the
    // kernel's connections resume where they were (IPv6 addresses, dropped
    // with the link, are given again).
    bool restore();
    // What reaches the far host goes at most at this rate, as over a slow
    // link toward the partner (the kernel's token bucket on this side).
    bool limit_toward(double mbit);
    // How added addresses are spread: within a few IPv4 /24s, each in an
    // IPv4 /24 of its own, or each in an IPv6 /64 of its own within one /56.
    enum class Spread { Packed, IPv4Networks, IPv6Slash56 };
    // Gives the far host `count` more addresses (198.18.1.1, …), one
    // partner each; empty when they could not be added.
    QStringList add_addresses(int count, Spread spread = Spread::Packed);

private:
    bool far_side_without_duplicate_detection();
    // True once the far side's link is up with its addresses in use.
    bool settled();

    QString name, near_side, far_side;
    bool linked = false;
};
