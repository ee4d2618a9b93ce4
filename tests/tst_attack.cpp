// The attack's networks with a clock the test sets: which network is let
// through while the guesses are spent, and what is forgotten when.
#include "attack.h"

#include <QtTest>
#include <set>

class TestAttack : public QObject {
    Q_OBJECT

private slots:
    void the_turn_data()
    {
        // Steps: "seen N" (among the proxy's connections), "asked N" (at the
        // gate), "through N" (the gate let it through as its turn), "failed
        // N", "slip N" (a slip that may be the partner's), "begin",
        // "end", "wait MS" (then forgets), "busy N" (one of its connections
        // is at the password step), "turn N" / "turn -" for none: what turn()
        // says then, "let N" / "let -": what let_through() says, "place": a
        // newcomer took a place, and "newcomer N" / "stranger N": whether a
        // connection from N at the server may take a place kept for
        // newcomers.
        QTest::addColumn<QString>("steps");
        QTest::newRow("no attack, nobody's turn") << "asked A, asked A, turn -";
        QTest::newRow("once at the gate is not enough") << "begin, asked A, turn -, asked A, turn A";
        QTest::newRow("one that keeps coming before a newer one that came once")
            << "begin, asked A, asked A, asked B, turn A";
        QTest::newRow("back too late") << "begin, asked A, wait 10001, asked A, turn -, asked A, turn A";
        QTest::newRow("a network that stops coming loses its turn")
            << "begin, asked A, asked A, wait 9999, turn A, wait 1, turn -";
        QTest::newRow("the one back soonest")
            << "seen A, seen B, begin, asked A, wait 3000, asked A, asked B, wait 1000, asked B, turn B, "
               "asked A, asked A, turn A";
        QTest::newRow("the newest arrival of those back as soon")
            << "seen A, seen B, seen C, begin, asked A, asked A, asked B, asked B, asked C, turn B";
        QTest::newRow("coming again makes no network newer")
            << "seen A, seen B, begin, asked B, asked B, asked A, asked A, turn B";
        QTest::newRow("one that failed has had its turn")
            << "seen A, seen B, begin, asked A, asked A, asked B, asked B, failed B, turn A, failed A, turn -";
        QTest::newRow("a failure before the attack counts") << "asked A, failed A, begin, asked A, turn -";
        QTest::newRow("a later arrival, then the partner again")
            << "begin, asked P, asked P, turn P, asked X, asked X, turn X, failed X, turn P";
        QTest::newRow("one at the password step passes the turn on")
            << "begin, asked A, asked A, asked B, asked B, busy B, turn A";
        QTest::newRow("a slip forgiven once") << "begin, asked P, asked P, slip P, turn P, slip P, turn -";
        QTest::newRow("a slip before the attack counts") << "asked P, slip P, begin, asked P, slip P, turn -";
        QTest::newRow("a network unseen for a minute is forgotten, then new")
            << "seen A, seen B, begin, wait 30000, seen A, wait 30000, asked B, asked B, asked A, asked A, turn B";
        QTest::newRow("failures stay while the attack runs")
            << "asked A, failed A, begin, wait 61000, asked A, asked A, turn -";
        QTest::newRow("and are forgotten after it")
            << "asked A, failed A, begin, wait 61000, end, wait 1000, begin, asked A, asked A, turn A";
        QTest::newRow("let through a moment ago, the turn passed on since")
            << "begin, asked A, through A, asked B, asked B, turn B, newcomer A, newcomer B";
        QTest::newRow("let through, then failed") << "begin, asked A, through A, failed A, stranger A";
        QTest::newRow("let through long ago") << "begin, asked A, through A, asked B, asked B, wait 10000, stranger A";
        QTest::newRow("no turn, no newcomer") << "begin, asked A, asked B, stranger A, stranger B";
        QTest::newRow("a place for newcomers every 3 s")
            << "begin, asked A, asked A, let A, place, let -, stranger A, wait 2999, let -, wait 1, let A, newcomer A";
        QTest::newRow("one guess at a time") << "begin, asked A, through A, busy A, stranger A";
        QTest::newRow("slips are forgotten after an attack")
            << "begin, asked P, slip P, end, wait 60001, begin, asked P, asked P, slip P, turn P";
    }
    void the_turn()
    {
        QFETCH(QString, steps);
        Attack attack;
        std::set<std::string> busy;
        long long now = 1000000;
        for (const QString &step : steps.split(", ")) {
            const QString what = step.section(' ', 0, 0);
            const std::string who = step.section(' ', 1).toStdString();
            if (what == "seen")
                attack.seen(who, now);
            else if (what == "asked")
                attack.asked(who, now);
            else if (what == "through")
                attack.asked(who, now, true);
            else if (what == "failed")
                attack.failed(who, now);
            else if (what == "slip")
                attack.slipped(who, now);
            else if (what == "begin")
                attack.begin(now);
            else if (what == "end")
                attack.end();
            else if (what == "busy")
                busy.insert(who);
            else if (what == "wait")
                attack.forget(now += std::stoll(who));
            else if (what == "newcomer" || what == "stranger")
                QVERIFY2(attack.newcomer(who, now, busy) == (what == "newcomer"), qPrintable(step));
            else if (what == "place")
                attack.took_place(now);
            else if (what == "let")
                QCOMPARE(QString::fromStdString(attack.let_through(now, busy)),
                         QString::fromStdString(who == "-" ? "" : who));
            else if (what == "turn")
                QCOMPARE(QString::fromStdString(attack.turn(now, busy)), QString::fromStdString(who == "-" ? "" : who));
            else
                QFAIL(qPrintable("unknown step " + step));
        }
    }

    void the_turn_passes_on_when_its_network_stops_coming()
    {
        // the door wakes when a network stops counting as one that keeps coming
        Attack attack;
        QCOMPARE(attack.next_change(1000), -1LL);
        attack.begin(1000);
        attack.asked("A", 1000);
        attack.asked("A", 2000);
        attack.asked("B", 1500);
        attack.asked("B", 3000);
        QCOMPARE(attack.next_change(3000), 2000 + Attack::COME_BACK_MS);
        QCOMPARE(attack.next_change(2000 + Attack::COME_BACK_MS), 3000 + Attack::COME_BACK_MS);
        QCOMPARE(attack.next_change(3000 + Attack::COME_BACK_MS), -1LL);
        // and when the next place for newcomers may be taken
        attack.took_place(20000);
        QCOMPARE(attack.next_change(20000), 20000 + Attack::NEWCOMER_SPACING_MS);
    }
};

QTEST_GUILESS_MAIN(TestAttack)
#include "tst_attack.moc"
