// The link between the partner and the proxy: the partner's host in a
// network namespace of its own, joined to this one by a veth pair whose two
// ends send at the profile's rates (htb), and a relay on the partner's side
// that holds every chunk for half the round trip in each direction.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct LinkProfile {
    QString name;
    double toward_mbit = 0, back_mbit = 0; // 0: not shaped
    double rtt_ms = 0;
    bool far = true; // false: the partner on this host, over loopback

    static std::vector<LinkProfile> all();
    // The profiles named in a comma-separated list; empty if one is unknown.
    static std::vector<LinkProfile> named(const QString &list);
    QString description() const;
};

class PartnerLink {
public:
    static constexpr const char *NEAR_ADDRESS = "198.19.0.1";
    static constexpr const char *FAR_ADDRESS = "198.19.0.2";

    explicit PartnerLink(const LinkProfile &profile);
    ~PartnerLink();
    PartnerLink(const PartnerLink &) = delete;
    PartnerLink &operator=(const PartnerLink &) = delete;

    bool ok() const { return ready; }
    const LinkProfile &profile() const { return link; }
    // Makes `port` on the partner's own loopback lead to `port` here, over
    // the link: the address the tool prints reaches the proxy when its host
    // name is taken for loopback. A previous relay ends.
    bool lead_to(int port);
    void stop_relay();
    // What runs a program on the partner's host ("ip netns exec NAME"), or
    // nothing over loopback.
    QStringList launcher() const;
    // Bytes this host has sent toward the partner so far, IP headers
    // included; -1 over loopback.
    long long bytes_toward_partner() const;
    long long bytes_from_partner() const;

    // Removes what a killed benchmark left (its process gone).
    static void remove_stale();

private:
    bool shape(const QString &device, const QString &netns, double mbit);

    LinkProfile link;
    QString name, near_side, far_side;
    std::unique_ptr<QProcess> relay;
    bool ready = false;
};
