// Which of the proxy's connections end, with a clock the test sets: the caps
// per address and in all, the time to log in, and a partner gone silent.
#include "connectionpolicy.h"

#include <QtTest>
#include <algorithm>

namespace {

using Connection = ConnectionPolicy::Connection;

// `count` connections from `group`, the first at `first_seen` and one more
// each millisecond, numbered from `first_inode`.
std::vector<Connection> from(const std::string &group, int count, unsigned long first_inode, long long first_seen = 0,
                             bool logged_in = false)
{
    std::vector<Connection> made;
    for (int i = 0; i < count; ++i)
        made.push_back({first_inode + i, group, first_seen + i, logged_in, 0, false, false, false});
    return made;
}

std::vector<Connection> operator+(std::vector<Connection> a, const std::vector<Connection> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

QList<unsigned long> ended(const std::vector<Connection> &connections, long long now, ConnectionPolicy::Reason reason)
{
    QList<unsigned long> inodes;
    for (const auto &verdict : ConnectionPolicy::judge(connections, now)) {
        if (verdict.reason == reason)
            inodes << verdict.inode;
    }
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

} // namespace

class TestConnectionPolicy : public QObject {
    Q_OBJECT

private slots:
    void caps()
    {
        using R = ConnectionPolicy::Reason;
        const long long counted = ConnectionPolicy::CAP_GRACE_MS + 100;
        // six from one address: the two newest go
        QCOMPARE(ended(from("192.0.2.7", 6, 1), counted, R::OverCap), (QList<unsigned long>{5, 6}));
        // four each from two addresses: nobody goes
        QVERIFY(ConnectionPolicy::judge(from("192.0.2.7", 4, 1) + from("192.0.2.8", 4, 11), counted).empty());
        // 40 addresses with one each: the eight newest go
        std::vector<Connection> many;
        for (int i = 0; i < 40; ++i)
            many = many + from("10.0.0." + std::to_string(i), 1, 100 + i, i);
        QCOMPARE(ended(many, counted, R::OverCap), (QList<unsigned long>{132, 133, 134, 135, 136, 137, 138, 139}));
        // a logged-in partner keeps its place, even past the cap of its address
        const auto partner = from("192.0.2.7", 1, 50, 90, true);
        QCOMPARE(ended(from("192.0.2.7", 4, 1) + partner, counted, R::OverCap), (QList<unsigned long>{4}));
    }

    void a_connection_at_the_password_step_keeps_its_place()
    {
        // a browser's four spare connections, then its WebSocket at the password
        auto browser = from("192.0.2.7", 5, 1, 0);
        browser[4].at_password = true;
        QCOMPARE(ended(browser, ConnectionPolicy::CAP_GRACE_MS + 10, ConnectionPolicy::Reason::OverCap),
                 (QList<unsigned long>{4}));
    }

    void a_connection_that_had_a_request_keeps_its_place_before_slow_ones()
    {
        // 40 addresses holding four requests each, sent a byte at a time,
        // then the partner's page over six connections, each past a request
        std::vector<Connection> slow;
        for (int i = 0; i < 40; ++i)
            slow = slow + from("10.0." + std::to_string(i) + ".1", 4, 1000 + 10 * i, i);
        auto page = from("192.0.2.7", 4, 1, 100);
        for (Connection &connection : page)
            connection.requested = true;
        const QList<unsigned long> cut = ended(slow + page, ConnectionPolicy::CAP_GRACE_MS + 200, ConnectionPolicy::Reason::OverCap);
        QCOMPARE(cut.size(), 40 * 4 + 4 - ConnectionPolicy::IN_ALL);
        for (unsigned long inode : {1, 2, 3, 4})
            QVERIFY(!cut.contains(inode));
    }

    void a_page_loading_is_not_capped()
    {
        // a browser fetching the client's files over six connections at once,
        // and its WebSocket, newest, not yet let in by the server
        const auto page = from("192.0.2.7", 7, 1, 0);
        QVERIFY(ConnectionPolicy::judge(page, ConnectionPolicy::CAP_GRACE_MS - 10).empty());
        QCOMPARE(ended(page, ConnectionPolicy::CAP_GRACE_MS + 10, ConnectionPolicy::Reason::OverCap),
                 (QList<unsigned long>{5, 6, 7}));
        // more at once than a browser opens: the newest go at once
        QCOMPARE(ended(from("192.0.2.7", 9, 1, 0), 10, ConnectionPolicy::Reason::OverCap),
                 (QList<unsigned long>{8, 9}));
    }

    void time_to_log_in()
    {
        using R = ConnectionPolicy::Reason;
        const auto parked = from("192.0.2.7", 2, 1, 0);
        const auto partner = from("192.0.2.8", 1, 9, 0, true);
        QVERIFY(ended(parked + partner, ConnectionPolicy::LOGIN_WITHIN_MS - 2, R::NotLoggedIn).isEmpty());
        QCOMPARE(ended(parked + partner, ConnectionPolicy::LOGIN_WITHIN_MS, R::NotLoggedIn), (QList<unsigned long>{1}));
        QCOMPARE(ended(parked + partner, ConnectionPolicy::LOGIN_WITHIN_MS + 1, R::NotLoggedIn),
                 (QList<unsigned long>{1, 2}));
    }

    void a_turned_away_address_never_reaches_the_server()
    {
        // the attacker's address is paused: its new connections end at once,
        // one already at the password step and its logged-in partner stay
        auto attacker = from("192.0.2.7", 3, 1, 0);
        attacker[0].at_password = true;
        attacker[2].logged_in = true;
        for (auto &connection : attacker)
            connection.turned_away = true;
        const auto partner = from("192.0.2.8", 1, 9, 0);
        QCOMPARE(ended(attacker + partner, 10, ConnectionPolicy::Reason::TurnedAway), (QList<unsigned long>{2}));
        QCOMPARE(ConnectionPolicy::judge(attacker + partner, 10).size(), size_t(1));
    }

    void a_partner_gone_silent()
    {
        using R = ConnectionPolicy::Reason;
        auto partners = from("192.0.2.7", 1, 1, 0, true) + from("192.0.2.8", 1, 2, 0, true);
        partners[0].retransmits = ConnectionPolicy::RETRANSMITS_OF_A_GONE_PARTNER - 1;
        partners[1].retransmits = ConnectionPolicy::RETRANSMITS_OF_A_GONE_PARTNER;
        QCOMPARE(ended(partners, 3600000, R::PartnerGone), (QList<unsigned long>{2}));
        QCOMPARE(ConnectionPolicy::judge(partners, 3600000).size(), size_t(1));
    }
};

QTEST_APPLESS_MAIN(TestConnectionPolicy)
#include "tst_connectionpolicy.moc"
