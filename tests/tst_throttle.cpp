// The guessing limit on its own, with a clock the test sets: pauses, their
// growth, parallel connections, the rate it allows over a long attack, and
// the same counted for each partner address apart.
#include "addressthrottle.h"
#include "peeraddress.h"
#include "throttle.h"

#include <QtTest>
#include <deque>

class TestThrottle : public QObject {
    Q_OBJECT

    // Fails `count` admitted guesses at `now`; returns the pause the last
    // one started (0 for none).
    static long long fail(Throttle &throttle, int count, long long now)
    {
        long long pause = 0;
        for (int i = 0; i < count; ++i) {
            if (!throttle.admit(now))
                return -1;
            throttle.left(true, now);
            if (const long long started = throttle.take_new_pause())
                pause = started;
        }
        return pause;
    }

private slots:
    void pauses_grow_and_end()
    {
        Throttle throttle;
        QCOMPARE(fail(throttle, 2, 0), 0LL);
        QCOMPARE(fail(throttle, 1, 0), 10000LL);
        QVERIFY(!throttle.admit(9999));
        QCOMPARE(fail(throttle, 3, 10000), 20000LL);
        QVERIFY(!throttle.admit(29999));
        QCOMPARE(fail(throttle, 3, 30000), 40000LL);
        // doubling up to five minutes, no further
        long long now = 70000, pause = 0;
        for (int i = 0; i < 8; ++i) {
            pause = fail(throttle, 3, now);
            now += pause;
        }
        QCOMPARE(pause, 300000LL);
    }

    void a_login_starts_afresh()
    {
        Throttle throttle;
        QCOMPARE(fail(throttle, 3, 0), 10000LL);
        QCOMPARE(fail(throttle, 3, 10000), 20000LL);
        // the partner: one wrong password, then the right one, at once
        QVERIFY(fail(throttle, 1, 30000) == 0);
        QVERIFY(throttle.admit(30000));
        throttle.succeeded();
        QCOMPARE(throttle.failures_since_success(), 0);
        QCOMPARE(fail(throttle, 3, 30001), 10000LL);
    }

    void parallel_connections_share_the_tries()
    {
        Throttle throttle;
        QVERIFY(throttle.admit(0));
        QVERIFY(throttle.admit(0));
        QVERIFY(throttle.admit(0));
        QVERIFY(!throttle.admit(0));
        // one of them leaves before its password was judged: not a guess
        throttle.left(false, 0);
        QVERIFY(throttle.admit(0));
        QCOMPARE(throttle.failures_since_success(), 0);
    }

    void a_new_password_after_ten_failures_of_the_run()
    {
        // from two addresses in turn: the run's failures count, not one address's
        AddressThrottle throttle;
        long long now = 0;
        int due = 0;
        for (int failures = 1; failures <= 20; ++failures) {
            const std::string group = failures % 2 ? "192.0.2.7" : "198.51.100.9";
            while (!throttle.admit(group, now))
                now += 1000;
            throttle.left(group, true, now);
            throttle.take_new_pause(group);
            if (throttle.take_new_password_due()) {
                ++due;
                QCOMPARE(failures % 10, 0);
            }
        }
        QCOMPARE(due, 2);
        QCOMPARE(throttle.failures_of_run(), 20);
    }

    void at_most_ten_judged_in_any_minute()
    {
        // eight connections that guess whenever let in, for an hour
        Throttle throttle;
        std::deque<long long> judged;
        size_t most = 0;
        for (long long now = 0; now < 3600000; now += 50) {
            int admitted = 0;
            for (int connection = 0; connection < 8; ++connection)
                admitted += throttle.admit(now) ? 1 : 0;
            for (int i = 0; i < admitted; ++i) {
                throttle.left(true, now);
                judged.push_back(now);
            }
            while (!judged.empty() && judged.front() <= now - 60000)
                judged.pop_front();
            most = std::max(most, judged.size());
        }
        QVERIFY2(most <= 10, qPrintable(QString::number(most)));
    }
};

class TestAddressThrottle : public QObject {
    Q_OBJECT

    // `count` wrong passwords from `group` at `now`, each let in first;
    // false when one was refused.
    static bool fail(AddressThrottle &throttle, const std::string &group, int count, long long now)
    {
        for (int i = 0; i < count; ++i) {
            if (!throttle.admit(group, now))
                return false;
            throttle.left(group, true, now);
        }
        return true;
    }

private slots:
    void addresses_counted_apart_data()
    {
        // an attacker guesses from `attacker` until paused; is `partner`
        // let in at once, and is the attacker still held back?
        QTest::addColumn<QString>("attacker");
        QTest::addColumn<QString>("partner");
        QTest::addColumn<bool>("partner_admitted");
        QTest::newRow("another IPv4 address") << "192.0.2.7" << "192.0.2.8" << true;
        QTest::newRow("the same IPv4 address") << "192.0.2.7" << "192.0.2.7" << false;
        QTest::newRow("IPv4-mapped IPv6 is the IPv4 address") << "192.0.2.7" << "::ffff:192.0.2.7" << false;
        QTest::newRow("the same IPv6 /64") << "2001:db8:1:2::10" << "2001:db8:1:2:ffff::1" << false;
        QTest::newRow("another IPv6 /64") << "2001:db8:1:2::10" << "2001:db8:1:3::10" << true;
    }
    void addresses_counted_apart()
    {
        QFETCH(QString, attacker);
        QFETCH(QString, partner);
        QFETCH(bool, partner_admitted);
        const auto group = [](const QString &text) {
            const auto address = PeerAddress::from_text(text.toStdString());
            return address ? address->group() : std::string();
        };
        AddressThrottle throttle;
        QVERIFY(fail(throttle, group(attacker), Throttle::FAILURES_BEFORE_PAUSE, 0));
        QCOMPARE(throttle.take_new_pause(group(attacker)), Throttle::FIRST_PAUSE_MS);
        QVERIFY(!throttle.admit(group(attacker), 1000));
        QCOMPARE(throttle.admit(group(partner), 1000), partner_admitted);
    }

    void the_ceiling_holds_back_only_addresses_that_failed()
    {
        // many addresses, each failing twice (below its own pause): the
        // ceiling over all of them stops the ones that failed
        AddressThrottle throttle;
        const auto address = [](int i) { return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250); };
        int failed_addresses = 0;
        while (throttle.failures_of_run() < AddressThrottle::CEILING)
            QVERIFY(fail(throttle, address(failed_addresses++), 2, 1000));
        QVERIFY(!throttle.admit(address(0), 2000));
        QVERIFY(!throttle.admit(address(failed_addresses - 1), 2000));
        // a fresh address, the partner, is let in
        QVERIFY(throttle.admit("192.0.2.200", 2000));
        throttle.succeeded("192.0.2.200");
        // a minute after the failures the ceiling no longer holds
        QVERIFY(throttle.admit(address(0), 1000 + AddressThrottle::CEILING_WINDOW_MS));
    }

    void a_login_frees_only_its_own_address()
    {
        AddressThrottle throttle;
        QVERIFY(fail(throttle, "192.0.2.7", 3, 0));
        QVERIFY(throttle.admit("192.0.2.8", 0));
        throttle.succeeded("192.0.2.8");
        QVERIFY(!throttle.admit("192.0.2.7", 1000));
        QCOMPARE(throttle.failures_of("192.0.2.7"), 3);
        QCOMPARE(throttle.failures_of("192.0.2.8"), 0);
    }

    void a_shut_out_address_stays_out()
    {
        AddressThrottle throttle;
        throttle.shut_out("192.0.2.7");
        QVERIFY(!throttle.admit("192.0.2.7", 0));
        QVERIFY(!throttle.admit("192.0.2.7", 3600000));
        QVERIFY(throttle.admit("192.0.2.8", 0));
    }
};

int main(int argc, char **argv)
{
    TestThrottle throttle;
    TestAddressThrottle per_address;
    return QTest::qExec(&throttle, argc, argv) | QTest::qExec(&per_address, argc, argv);
}
#include "tst_throttle.moc"
