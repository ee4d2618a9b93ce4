// The attack's networks with a clock the test sets: which network is let
// through while the guesses are spent, and what is forgotten when.
#include "attack.h"

#include <QtTest>

class TestAttack : public QObject {
    Q_OBJECT

private slots:
    void the_turn_data()
    {
        // Steps: "seen N", "failed N", "hung N" (left the password step,
        // nothing judged), "begin", "end", "wait MS" (then forgets), and
        // "turn N" / "turn -" for none: what turn() says then.
        QTest::addColumn<QString>("steps");
        QTest::newRow("no attack, nobody's turn") << "seen A, turn -";
        QTest::newRow("the newest arrival") << "seen A, seen B, begin, turn B";
        QTest::newRow("coming again makes no network newer") << "seen A, seen B, begin, seen A, turn B";
        QTest::newRow("one that failed has had its turn") << "seen A, seen B, begin, failed B, turn A, failed A, turn -";
        QTest::newRow("a failure before the attack counts") << "seen A, failed A, seen B, failed B, begin, turn -";
        QTest::newRow("a later arrival, then the partner again")
            << "begin, seen P, turn P, seen X, turn X, failed X, turn P";
        QTest::newRow("hung up at the password step: behind the others")
            << "begin, seen A, seen P, hung P, turn A, failed A, turn P";
        QTest::newRow("a network unseen for a minute is forgotten, then new")
            << "seen A, seen B, begin, wait 30000, seen A, wait 30000, turn A, seen B, turn B";
        QTest::newRow("failures stay while the attack runs") << "seen A, failed A, begin, wait 61000, seen A, turn -";
        QTest::newRow("and are forgotten after it")
            << "seen A, failed A, begin, wait 61000, end, wait 1000, seen A, begin, turn A";
    }
    void the_turn()
    {
        QFETCH(QString, steps);
        Attack attack;
        long long now = 1000000;
        for (const QString &step : steps.split(", ")) {
            const QString what = step.section(' ', 0, 0);
            const std::string who = step.section(' ', 1).toStdString();
            if (what == "seen")
                attack.seen(who, now);
            else if (what == "failed")
                attack.failed(who, now);
            else if (what == "hung")
                attack.left_unjudged(who);
            else if (what == "begin")
                attack.begin(now);
            else if (what == "end")
                attack.end();
            else if (what == "wait")
                attack.forget(now += std::stoll(who));
            else if (what == "turn")
                QCOMPARE(QString::fromStdString(attack.turn()), QString::fromStdString(who == "-" ? "" : who));
            else
                QFAIL(qPrintable("unknown step " + step));
        }
    }
};

QTEST_GUILESS_MAIN(TestAttack)
#include "tst_attack.moc"
