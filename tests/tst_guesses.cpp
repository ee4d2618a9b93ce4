// The server's verdicts on passwords, and which guesses count against what: a
// wrong password counts once the proxy's process for its connection tells the
// verdict, whether that comes before the server reports the client gone or
// after; a right one is a login, told once, whether the server's hook tells it
// or not; the places in the budget are shared by all of one user's runs
// through a file, each run giving back only its own.
#include "connectionpolicy.h"
#include "guessbudget.h"
#include "guessledger.h"
#include "testdoor.h"
#include "throttle.h"

#include <QTemporaryDir>
#include <QtTest>

class TestGuesses : public QObject {
    Q_OBJECT

private slots:
    void a_wrong_password_counts_by_its_own_connections_verdict_data()
    {
        // `order`: how the verdict and the client's end come; whether the
        // guesses counted (three from one address pause it)
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("counted");
        QTest::newRow("wrong, then gone") << "verdict first" << true;
        QTest::newRow("gone, then wrong within the wait") << "gone first" << true;
        QTest::newRow("gone, no verdict") << "no verdict" << false;
        QTest::newRow("gone, then wrong too late") << "too late" << false;
        QTest::newRow("gone, then right") << "right after" << false;
        QTest::newRow("wrong for another run's connection") << "not ours" << false;
        QTest::newRow("an untraced client, a process no client came through") << "untraced" << true;
    }
    void a_wrong_password_counts_by_its_own_connections_verdict()
    {
        QFETCH(QString, order);
        QFETCH(bool, counted);
        Door door;
        for (int i = 0; i < Throttle::FAILURES_BEFORE_PAUSE; ++i) {
            const std::string client =
                order == "untraced" ? door.arrive_untraced("0x" + std::to_string(100 + i)) : door.arrive("192.0.2.9");
            QVERIFY(!client.empty());
            if (order == "verdict first" || order == "untraced")
                door.judged(client, false);
            if (order == "not ours")
                door.run(door.keeper.password_judged(424242, false, door.now)); // matches nobody here
            const pid_t handler = door.handler_of(client);
            door.leave(client, "AUTHENTICATION");
            if (order == "gone first" || order == "right after")
                door.run(door.keeper.password_judged(handler, order == "gone first" ? false : true, door.now + 10));
            if (order == "too late") {
                door.pass(Doorkeeper::VERDICT_WAIT_MS + 1);
                door.run(door.keeper.password_judged(handler, false, door.now));
            }
            door.pass(Doorkeeper::VERDICT_WAIT_MS + 1000);
        }
        QCOMPARE(door.news(PartnerNews::Kind::GuessingPaused), counted ? 1 : 0);
    }

    void a_right_password_is_a_login_the_server_may_not_tell_data()
    {
        // whether the server's after-login hook tells it too (x11vnc runs it
        // only when its count of clients grew since it last looked)
        QTest::addColumn<bool>("hook_tells");
        QTest::newRow("the hook tells it after the verdict") << true;
        QTest::newRow("the hook never tells it") << false;
    }
    void a_right_password_is_a_login_the_server_may_not_tell()
    {
        QFETCH(bool, hook_tells);
        Door door;
        const std::string client = door.arrive("192.0.2.9");
        QVERIFY(!client.empty());
        door.judged(client, true);
        if (hook_tells)
            door.login(client);
        QCOMPARE(door.news(PartnerNews::Kind::In), 1);
        QCOMPARE(door.keeper.by_client(client)->stage, Partner::Stage::LoggedIn);
        QVERIFY(door.keeper.may_act(client));
        // logged in: never ended for not logging in in time
        door.now += ConnectionPolicy::LOGIN_WITHIN_MS + 1000;
        door.look();
        QVERIFY(!door.keeper.by_client(client)->ended);
    }

    void a_client_gone_before_its_verdict_keeps_its_place_meanwhile_data()
    {
        // whether the verdicts come (late, wrong); whether the places are
        // free again once the wait is over
        QTest::addColumn<bool>("verdicts");
        QTest::addColumn<bool>("free_after");
        QTest::newRow("wrong verdicts after the clients went") << true << false;
        QTest::newRow("no verdicts") << false << true;
    }
    void a_client_gone_before_its_verdict_keeps_its_place_meanwhile()
    {
        QFETCH(bool, verdicts);
        QFETCH(bool, free_after);
        // the budget spent by connections whose verdicts are on their way
        Door door;
        std::vector<std::pair<std::string, pid_t>> waiting;
        for (int i = 0; i < GuessBudget::PER_MINUTE; ++i) {
            const std::string client = door.arrive("10.0." + std::to_string(i) + ".1");
            if (client.empty())
                break;
            waiting.push_back({client, door.handler_of(client)});
        }
        QVERIFY(int(waiting.size()) >= GuessBudget::PER_MINUTE - GuessBudget::NEWCOMERS_RESERVE);
        for (const auto &gone : waiting)
            door.leave(gone.first, "AUTHENTICATION");
        // the next connection of a network already guessing
        QVERIFY(door.arrive("10.0.0.2").empty());
        if (verdicts) {
            for (const auto &gone : waiting)
                door.run(door.keeper.password_judged(gone.second, false, door.now));
        }
        door.pass(Doorkeeper::VERDICT_WAIT_MS + 1);
        QCOMPARE(!door.arrive("10.0.0.3").empty(), free_after);
    }

    void the_users_runs_share_one_budget_data()
    {
        // `shared`: both doors keep their places in one file; the most
        // judged over both
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("most");
        QTest::newRow("two runs of one user") << true << GuessBudget::PER_MINUTE;
        QTest::newRow("two users") << false << 2 * GuessBudget::PER_MINUTE;
    }
    void the_users_runs_share_one_budget()
    {
        QFETCH(bool, shared);
        QFETCH(int, most);
        QTemporaryDir vnc;
        QVERIFY(vnc.isValid());
        Door first, second;
        const std::string path = vnc.filePath("guesses").toStdString();
        first.keeper.share_budget(GuessLedger(shared ? path : path + "-first", 1001));
        second.keeper.share_budget(GuessLedger(shared ? path : path + "-second", 1002));
        // a fresh address for every guess, in turns at both runs, for a minute
        int judged = 0;
        for (int i = 0; i < 400; ++i) {
            Door &door = i % 2 ? second : first;
            judged += door.guess_from_fresh_address(i);
            first.pass(59000 / 400);
            second.now = first.now;
            second.pass(0);
        }
        QVERIFY2(judged <= most, qPrintable(QString::number(judged)));
        // both runs judged some: neither was shut out by the other's end
        QVERIFY(judged > most - GuessBudget::PER_MINUTE);
        QVERIFY(first.news(PartnerNews::Kind::GuessedFromMany) + second.news(PartnerNews::Kind::GuessedFromMany) >= 1);
    }

    void each_run_gives_back_its_own_places()
    {
        QTemporaryDir vnc;
        QVERIFY(vnc.isValid());
        const std::string path = vnc.filePath("guesses").toStdString();
        GuessLedger first(path, 1001), second(path, 1002);
        const long long now = 5000000, window = 60000;
        QVERIFY(first.take_if_fewer(3, now, window));
        QVERIFY(second.take_if_fewer(3, now, window));
        QVERIFY(second.take_if_fewer(3, now + 1, window));
        QVERIFY(!first.take_if_fewer(3, now + 2, window));
        // the first gives back its place taken at `now`, the second's of the
        // same moment stays
        first.give_back(now);
        first.give_back(now + 1); // the second's: not the first's to give
        QCOMPARE(second.count(now + 2, window), 2);
        // a run that ended without giving back: its places age out
        QCOMPARE(first.count(now + window + 1, window), 0);
        QVERIFY(first.take_if_fewer(1, now + window + 2, window));
        QCOMPARE(second.count(now + window + 2, window), 1);
    }

    void a_broken_file_leaves_the_run_its_own_budget_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a symbolic link") << "link";
        QTest::newRow("a directory") << "directory";
        QTest::newRow("lines of no place") << "garbage";
    }
    void a_broken_file_leaves_the_run_its_own_budget()
    {
        QFETCH(QString, what);
        QTemporaryDir vnc;
        QVERIFY(vnc.isValid());
        const QString path = vnc.filePath("guesses");
        const QString aim = vnc.filePath("elsewhere");
        if (what == "link")
            QVERIFY(QFile::link(aim, path));
        else if (what == "directory")
            QVERIFY(QDir().mkdir(path));
        else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x y\n\n99999999999999999999999 7\n-5\n");
        }
        GuessLedger ledger(path.toStdString(), 1001);
        const long long now = 5000000, window = 60000;
        for (int i = 0; i < 3; ++i)
            QVERIFY(ledger.take_if_fewer(3, now + i, window));
        QVERIFY(!ledger.take_if_fewer(3, now + 3, window));
        ledger.give_back(now);
        QCOMPARE(ledger.count(now + 3, window), 2);
        // a link is never followed: nothing is written where it points
        QVERIFY(!QFileInfo::exists(aim));
    }
};

QTEST_GUILESS_MAIN(TestGuesses)
#include "tst_guesses.moc"
