// Which of the proxy's connections must end: beyond the caps per address and in all, not logged in in time, or to a partner whose network vanished.
#include "connectionpolicy.h"

#include <algorithm>
#include <map>

std::vector<ConnectionPolicy::Verdict> ConnectionPolicy::judge(std::vector<Connection> connections, long long now_ms)
{
    std::vector<Verdict> verdicts;
    // logged-in ones first, then those at the password step, then those
    // that had a whole request, then by age
    std::sort(connections.begin(), connections.end(), [](const Connection &a, const Connection &b) {
        if (a.logged_in != b.logged_in)
            return a.logged_in;
        if (a.at_password != b.at_password)
            return a.at_password;
        if (a.requested != b.requested)
            return a.requested;
        return a.first_seen_ms != b.first_seen_ms ? a.first_seen_ms < b.first_seen_ms : a.inode < b.inode;
    });
    std::map<std::string, int> kept_per_group, young_per_group;
    int kept = 0;
    for (const Connection &connection : connections) {
        if (connection.logged_in && connection.retransmits >= RETRANSMITS_OF_A_GONE_PARTNER) {
            verdicts.push_back({connection.inode, Reason::PartnerGone});
            continue;
        }
        if (!connection.logged_in && !connection.at_password && connection.turned_away) {
            verdicts.push_back({connection.inode, Reason::TurnedAway});
            continue;
        }
        if (!connection.logged_in && now_ms - connection.first_seen_ms >= LOGIN_WITHIN_MS) {
            verdicts.push_back({connection.inode, Reason::NotLoggedIn});
            continue;
        }
        if (!connection.logged_in && !connection.at_password && now_ms - connection.first_seen_ms < CAP_GRACE_MS) {
            if (++young_per_group[connection.group] > YOUNG_PER_ADDRESS)
                verdicts.push_back({connection.inode, Reason::OverCap});
            continue;
        }
        int &of_group = kept_per_group[connection.group];
        if (!connection.logged_in && (of_group >= PER_ADDRESS || kept >= IN_ALL)) {
            verdicts.push_back({connection.inode, Reason::OverCap});
            continue;
        }
        ++of_group;
        ++kept;
    }
    return verdicts;
}
