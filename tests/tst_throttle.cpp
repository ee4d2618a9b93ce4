// The guessing limit on its own, with a clock the test sets: pauses, their
// growth, parallel connections, and the rate it allows over a long attack.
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

    void a_new_password_after_ten_failures()
    {
        Throttle throttle;
        long long now = 0;
        int due = 0;
        for (int failures = 1; failures <= 20; ++failures) {
            while (!throttle.admit(now))
                now += 1000;
            throttle.left(true, now);
            throttle.take_new_pause();
            if (throttle.take_new_password_due()) {
                ++due;
                QCOMPARE(failures % 10, 0);
            }
        }
        QCOMPARE(due, 2);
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

QTEST_GUILESS_MAIN(TestThrottle)
#include "tst_throttle.moc"
