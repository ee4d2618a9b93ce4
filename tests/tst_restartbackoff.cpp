// When a server that ended is started again, with a clock the test sets:
// the growing pause, its ceiling, the limit of failures in a row, and a
// server that ran long enough counting as a fresh start.
#include "restartbackoff.h"

#include <QtTest>

class TestRestartBackoff : public QObject {
    Q_OBJECT

private slots:
    void pauses_data()
    {
        // `lifetimes`: how long each start lived before it ended (ms);
        // `pauses`: the pause owed after each end, -1 when the run gives up
        QTest::addColumn<QList<long long>>("lifetimes");
        QTest::addColumn<QList<long long>>("pauses");
        QTest::newRow("doubling, then given up") << QList<long long>{0, 0, 0, 0, 0, 0}
                                                 << QList<long long>{250, 500, 1000, 2000, 4000, -1};
        QTest::newRow("a stable run starts the count afresh")
            << QList<long long>{0, 0, 0, 10000, 0} << QList<long long>{250, 500, 1000, 250, 500};
        QTest::newRow("just short of stable still counts") << QList<long long>{0, 9999}
                                                           << QList<long long>{250, 500};
        QTest::newRow("one end after a long life") << QList<long long>{600000} << QList<long long>{250};
    }
    void pauses()
    {
        QFETCH(QList<long long>, lifetimes);
        QFETCH(QList<long long>, pauses);
        RestartBackoff backoff;
        long long now = 1000;
        backoff.started(now);
        QCOMPARE(backoff.ms_until_due(now), -1LL);
        for (int i = 0; i < lifetimes.size(); ++i) {
            now += lifetimes[i];
            const bool restart = backoff.ended(now);
            QCOMPARE(restart, pauses[i] >= 0);
            if (!restart)
                return;
            QCOMPARE(backoff.ms_until_due(now), pauses[i]);
            QVERIFY(!backoff.due(now + pauses[i] - 1));
            QVERIFY(backoff.due(now + pauses[i]));
            now += pauses[i];
            backoff.started(now);
            QVERIFY(!backoff.due(now));
        }
    }

    void sooner_data()
    {
        // which of two pauses the loop waits for; -1 for none owed
        QTest::addColumn<long long>("first");
        QTest::addColumn<long long>("second");
        QTest::addColumn<long long>("sooner");
        QTest::newRow("none") << -1LL << -1LL << -1LL;
        QTest::newRow("first only") << 250LL << -1LL << 250LL;
        QTest::newRow("second only") << -1LL << 500LL << 500LL;
        QTest::newRow("both") << 500LL << 250LL << 250LL;
    }
    void sooner()
    {
        QFETCH(long long, first);
        QFETCH(long long, second);
        QFETCH(long long, sooner);
        RestartBackoff a, b;
        // an end after 0 ms owes 250 ms, one more 500 ms
        const auto owe = [](RestartBackoff &backoff, long long pause) {
            backoff.started(0);
            for (long long owed = 250; owed <= pause; owed *= 2) {
                backoff.ended(0);
                if (owed < pause)
                    backoff.started(0);
            }
        };
        if (first >= 0)
            owe(a, first);
        if (second >= 0)
            owe(b, second);
        QCOMPARE(RestartBackoff::sooner(a, b, 0), sooner);
    }
};

QTEST_APPLESS_MAIN(TestRestartBackoff)
#include "tst_restartbackoff.moc"
