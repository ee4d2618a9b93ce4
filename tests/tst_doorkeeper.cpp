// The front door's decisions with a clock the test sets: guesses from one
// address and from many, the password changing under a partner, logins let
// in during guessing, disconnects the server does not carry out, and what the
// door remembers after an attack.
#include "attack.h"
#include "connectionpolicy.h"
#include "doorkeeper.h"
#include "gatelist.h"
#include "testdoor.h"
#include "throttle.h"

#include <QtTest>
#include <deque>
#include <map>
#include <set>
#include <sstream>

class TestDoorkeeper : public QObject {
    Q_OBJECT

private slots:
    void guesses_over_all_addresses_are_budgeted_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("guesses_per_address");
        QTest::newRow("one address") << 1 << 200;
        QTest::newRow("ten addresses") << 10 << 20;
        QTest::newRow("a fresh address for every guess") << 200 << 1;
    }
    void guesses_over_all_addresses_are_budgeted()
    {
        QFETCH(int, addresses);
        QFETCH(int, guesses_per_address);
        Door door;
        // guesses spread over one minute, in turns over the addresses
        int judged = 0;
        const int total = addresses * guesses_per_address;
        for (int i = 0; i < total; ++i) {
            judged += door.guess_from_fresh_address(i % addresses);
            door.pass(59000 / total);
        }
        QVERIFY2(judged <= GuessBudget::PER_MINUTE, qPrintable(QString::number(judged)));
        QVERIFY(judged >= std::min(total, 3)); // the first guesses of a fresh address are judged
        // once the budget for all but newcomers is spent, the user is told
        // once, with the number of addresses that guessed
        if (judged >= GuessBudget::PER_MINUTE - GuessBudget::NEWCOMERS_RESERVE) {
            QCOMPARE(door.news(PartnerNews::Kind::GuessedFromMany), 1);
            QVERIFY(door.latest(PartnerNews::Kind::GuessedFromMany)->count <= std::min(addresses, judged));
        }
        // a minute later the budget is back
        door.pass(GuessBudget::WINDOW_MS);
        QVERIFY(!door.arrive("192.0.2.99").empty());
    }

    void a_login_after_guessing_from_many_needs_the_users_yes()
    {
        Door door;
        const int general = GuessBudget::PER_MINUTE - GuessBudget::NEWCOMERS_RESERVE;
        for (int i = 0; i < general; ++i)
            QVERIFY(door.guess_from_fresh_address(i));
        // the attack's network is turned away, at the gate everyone is, as
        // no newcomer came yet; the user is told once, with the number of
        // addresses that guessed
        QVERIFY(door.arrive("10.0.0.200").empty());
        QCOMPARE(door.let_through(), std::string());
        QCOMPARE(door.news(PartnerNews::Kind::GuessedFromMany), 1);
        // told as the last place was taken, before that one's password was judged
        QVERIFY(door.latest(PartnerNews::Kind::GuessedFromMany)->count >= general - 1);
        // a newcomer who keeps trying gets in, watching, and its input is off
        // before its login
        door.pass(1000);
        QVERIFY(!door.through_gate("198.51.100.7"));
        door.pass(1000);
        QVERIFY(door.through_gate("198.51.100.7"));
        const std::string lucky = door.arrive("198.51.100.7");
        QVERIFY(!lucky.empty());
        QCOMPARE(door.count(Kind::SetInput, lucky), 1);
        QVERIFY(!door.action(Kind::SetInput, lucky)->yes);
        QVERIFY(!door.keeper.may_act(lucky));
        door.login(lucky);
        const PartnerNews *in = door.latest(PartnerNews::Kind::In);
        QVERIFY(in && in->ask && in->unanswered_disconnects && !in->control);
        // the user's yes lets them act; after the attack the next partner
        // needs no question
        door.choose(lucky, PartnerChoice::AllowControl);
        QCOMPARE(door.count(Kind::SetInput, lucky), 1);
        QVERIFY(door.action(Kind::SetInput, lucky)->yes);
        QVERIFY(door.keeper.may_act(lucky));
        door.pass(GuessBudget::WINDOW_MS);
        const std::string next = door.arrive("192.0.2.8");
        door.login(next);
        QVERIFY(!door.latest(PartnerNews::Kind::In)->ask && door.latest(PartnerNews::Kind::In)->control);
    }

    // The user's yes covers that one partner: while wrong passwords keep
    // coming (the budget no longer spent), every login is asked about, until
    // a minute after the last one.
    void the_users_yes_covers_one_partner_only()
    {
        Door door;
        // the budget spent by connections that reach the password step, one
        // of them with a wrong password; the others hang up
        const int general = GuessBudget::PER_MINUTE - GuessBudget::NEWCOMERS_RESERVE;
        std::vector<std::string> parked;
        for (int i = 0; i < general; ++i)
            parked.push_back(door.arrive("10.1." + std::to_string(i) + ".9"));
        QVERIFY(!parked.back().empty());
        door.fail(parked.back());
        parked.pop_back();
        for (const std::string &client : parked)
            door.leave(client, "SECURITY_TYPE");
        QCOMPARE(door.news(PartnerNews::Kind::GuessedFromMany), 1);

        const std::string first = door.arrive("192.0.2.7");
        QVERIFY(!first.empty());
        door.login(first);
        QVERIFY(door.latest(PartnerNews::Kind::In)->ask && !door.keeper.may_act(first));
        door.choose(first, PartnerChoice::AllowControl);
        QVERIFY(door.keeper.may_act(first));
        // another wrong password: the attack goes on, the next login is asked
        door.pass(10000);
        QVERIFY(door.guess_from_fresh_address(500));
        const std::string second = door.arrive("203.0.113.9");
        QVERIFY(!second.empty());
        door.login(second);
        QVERIFY(door.latest(PartnerNews::Kind::In)->ask && !door.keeper.may_act(second));
        // a minute after the last wrong password: no question
        door.pass(GuessBudget::WINDOW_MS + 1000);
        const std::string third = door.arrive("198.51.100.7");
        QVERIFY(!third.empty());
        door.login(third);
        QVERIFY(!door.latest(PartnerNews::Kind::In)->ask && door.keeper.may_act(third));
    }

    void the_real_partner_gets_in_during_an_attack_data()
    {
        // the attackers' addresses; the partner's
        QTest::addColumn<QStringList>("attackers");
        QTest::addColumn<QString>("partner");
        QStringList five, fifty, slash56;
        for (int i = 0; i < 5; ++i)
            five << QString("198.51.%1.7").arg(i);
        for (int i = 0; i < 50; ++i)
            fifty << QString("203.0.%1.9").arg(i);
        for (int i = 0; i < 256; ++i)
            slash56 << QString("2001:db8:0:%1::5").arg(i, 0, 16);
        QTest::newRow("5 addresses in different /24s") << five << "192.0.2.7";
        QTest::newRow("50 addresses in different /24s") << fifty << "192.0.2.7";
        QTest::newRow("a whole IPv6 /56") << slash56 << "2001:db8:ffff::7";
    }
    void the_real_partner_gets_in_during_an_attack()
    {
        QFETCH(QStringList, attackers);
        QFETCH(QString, partner);
        Door door;
        // every attacker guesses in turn, a connection every 50 ms; from the
        // fifth second the partner tries once a second; each connection
        // passes the proxy's gate first
        std::deque<long long> judged;
        int most_in_a_minute = 0;
        long long partner_in_ms = -1;
        const long long start = door.now;
        for (int step = 0; door.now - start < 90000 && partner_in_ms < 0; ++step) {
            const std::string attacker = attackers.at(step % attackers.size()).toStdString();
            const std::string client = door.through_gate(attacker) ? door.arrive(attacker) : std::string();
            if (!client.empty()) {
                door.fail(client);
                judged.push_back(door.now);
            }
            while (!judged.empty() && judged.front() <= door.now - GuessBudget::WINDOW_MS)
                judged.pop_front();
            most_in_a_minute = std::max(most_in_a_minute, static_cast<int>(judged.size()));
            if (door.now - start >= 5000 && (door.now - start) % 1000 < 50) {
                const std::string address = partner.toStdString();
                const std::string in = door.through_gate(address) ? door.arrive(address) : std::string();
                if (!in.empty()) {
                    door.login(in);
                    partner_in_ms = door.now - start - 5000;
                    // once the budget was spent: let in, but watching until the user says yes
                    if (door.news(PartnerNews::Kind::GuessedFromMany))
                        QVERIFY(door.latest(PartnerNews::Kind::In)->ask && !door.keeper.may_act(in));
                }
            }
            door.pass(50);
        }
        qInfo("the partner was in %lld ms after their first try; at most %d judged in a minute", partner_in_ms,
              most_in_a_minute);
        QVERIFY(partner_in_ms >= 0 && partner_in_ms <= 10000);
        QVERIFY(most_in_a_minute <= GuessBudget::PER_MINUTE);
        QVERIFY(door.news(PartnerNews::Kind::GuessedFromMany) <= 1);
    }

    void the_newcomer_back_soonest_is_let_through_data()
    {
        // What happens, step by step, and what the door does:
        //   spend      guesses from 24 networks spend all but the newcomers' share
        //   stream N   N fresh networks come to the gate once each, one every 100 ms
        //   again N    the last N of them come again, in the same order and pace
        //   guess N    N fresh networks come to the gate, then are let in and fail
        //              until turned away, one after another, 3 s apart
        //   in X       X connects, passes the gate and is let in to the password step
        //   out X      X connects and is turned away (at the gate, or by the door)
        //   hear X     X was at the gate before the door could tell it anything
        //   fail X     X's connection at the password step sends a wrong password
        //   hang X     X's connection leaves the password step, nothing judged
        //   login X    X logs in, and the user is asked about them
        //   wait MS    time passes
        //   changed    the password changes
        //   gate X     the gate turns everyone away but X's network
        //   gate *     the gate turns everyone away
        // P is the partner; A, Q other networks; S the last of a stream. The
        // guesses that spend the budget call for a new password: a network's
        // first wrong password after that may be the partner's with the
        // password told before, and is forgiven once.
        QTest::addColumn<QString>("steps");
        QTest::newRow("the partner amid a stream of 50 networks")
            << "spend, stream 25, out P, stream 5, in P, login P, stream 20, wait 3000, gate P";
        QTest::newRow("an attacker's networks coming back, each after all the others")
            << "spend, stream 40, out P, stream 10, in P, login P, again 50, gate P";
        QTest::newRow("an attacker's network that comes back takes a place, then the partner's turn")
            << "spend, stream 10, out P, out A, in A, fail A, wait 3000, in A, fail A, gate *, wait 3000, in P, "
               "login P";
        QTest::newRow("the partner after the attacker's networks, let in at the second try")
            << "spend, stream 25, wait 5000, out P, in P, login P";
        QTest::newRow("the newcomers' share spent: nobody let through")
            << "spend, guess 3, gate *, out P, out P, gate *";
        QTest::newRow("a newcomer that failed has had its turn")
            << "spend, out P, in P, fail P, gate *, wait 3000, gate P, in P, fail P, gate *, out P, out P";
        QTest::newRow("one connection at a time") << "spend, out P, in P, gate *, out P, login P, wait 3000, gate P";
        QTest::newRow("places for newcomers 3 s apart")
            << "spend, out A, in A, out P, out P, gate *, wait 3000, gate P, in P, login P";
        QTest::newRow("a network that stops coming loses its turn")
            << "spend, out P, in P, login P, wait 9000, gate P, wait 1000, gate *";
        QTest::newRow("left the password step unjudged: forgiven once")
            << "spend, out P, in P, hang P, wait 3000, gate P, in P, hang P, wait 3000, gate *, out P";
        QTest::newRow("the partner with the password told before a change")
            << "changed, spend, out P, in P, fail P, wait 3000, in P, login P";
        QTest::newRow("the partner came just before the guesses were spent") << "hear P, spend, gate *, in P, login P";
    }
    void the_newcomer_back_soonest_is_let_through()
    {
        QFETCH(QString, steps);
        Door door;
        std::map<QString, std::string> clients;
        int fresh = 0;
        const auto address_of = [&](const QString &label) {
            if (label == "P")
                return std::string("192.0.2.7");
            if (label == "S")
                return "203.0." + std::to_string(fresh - 1) + ".9";
            return "198.51." + std::to_string(100 + label.at(0).unicode() - 'A') + ".9";
        };
        const auto network_of = [&](const QString &label) {
            const std::string address = address_of(label);
            return address.substr(0, address.rfind('.')) + ".0/24";
        };
        for (const QString &step : steps.split(", ")) {
            const QString what = step.section(' ', 0, 0), who = step.section(' ', 1);
            if (what == "spend") {
                for (int i = 0; i < GuessBudget::PER_MINUTE - GuessBudget::NEWCOMERS_RESERVE; ++i) {
                    const std::string client = door.arrive("10.1." + std::to_string(i) + ".1");
                    QVERIFY(!client.empty());
                    door.fail(client);
                }
            } else if (what == "stream") {
                for (int i = 0; i < who.toInt(); ++i, ++fresh) {
                    QVERIFY(!door.through_gate("203.0." + std::to_string(fresh) + ".9"));
                    door.pass(100);
                }
            } else if (what == "again") {
                for (int i = fresh - who.toInt(); i < fresh; ++i) {
                    QVERIFY(!door.through_gate("203.0." + std::to_string(i) + ".9"));
                    door.pass(100);
                }
            } else if (what == "guess") {
                for (int i = 0; i < who.toInt(); ++i, ++fresh) {
                    const std::string address = "203.0." + std::to_string(fresh) + ".9";
                    QVERIFY(!door.through_gate(address));
                    int judged = 0;
                    for (; judged < 3; ++judged) {
                        door.pass(Attack::NEWCOMER_SPACING_MS);
                        if (!door.through_gate(address))
                            break;
                        const std::string client = door.arrive(address);
                        QVERIFY2(!client.empty(), address.c_str());
                        door.fail(client);
                    }
                    QVERIFY2(judged >= 1 && judged <= 2, address.c_str());
                }
            } else if (what == "in" || what == "out") {
                const std::string address = address_of(who);
                const std::string client = door.through_gate(address) ? door.arrive(address) : std::string();
                QVERIFY2(client.empty() == (what == "out"), qPrintable(step));
                if (!client.empty())
                    clients[who] = client;
            } else if (what == "hear") {
                door.hear(address_of(who));
            } else if (what == "fail") {
                door.fail(clients.at(who));
            } else if (what == "hang") {
                door.leave(clients.at(who), "AUTHENTICATION");
            } else if (what == "login") {
                door.login(clients.at(who));
                const PartnerNews *in = door.latest(PartnerNews::Kind::In);
                QVERIFY2(in && in->client == clients.at(who) && in->ask, qPrintable(step));
            } else if (what == "changed") {
                door.keeper.password_changed(door.now);
            } else if (what == "wait") {
                door.pass(who.toInt());
            } else if (what == "gate") {
                const std::string expected = who == "*" ? std::string() : network_of(who);
                QCOMPARE(QString::fromStdString(door.let_through()), QString::fromStdString(expected));
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
    }

    void a_login_begun_before_the_budget_was_spent_needs_the_users_yes()
    {
        Door door;
        const std::string early = door.arrive("192.0.2.7"); // at the password step
        QVERIFY(door.keeper.may_act(early));
        for (int i = 0; i < GuessBudget::PER_MINUTE; ++i)
            door.guess_from_fresh_address(i);
        QVERIFY(!door.keeper.may_act(early));
        door.login(early);
        const PartnerNews *in = door.latest(PartnerNews::Kind::In);
        QVERIFY(in && in->client == early && in->ask && !in->control);
        QVERIFY(!door.keeper.may_act(early));
    }

    void the_password_told_before_is_forgiven_once()
    {
        Door door;
        door.keeper.password_changed(door.now);
        int judged = 0;
        for (int i = 0; i < 20; ++i) {
            const std::string client = door.arrive("192.0.2.7");
            if (client.empty())
                break;
            door.fail(client);
            ++judged;
        }
        // one forgiven, then the usual three before a pause
        QCOMPARE(judged, Throttle::FAILURES_BEFORE_PAUSE + 1);
        QCOMPARE(door.news(PartnerNews::Kind::GuessingPaused), 1);
    }

    void connections_that_never_answer_are_no_guessers()
    {
        Door door;
        // ten addresses hold three connections each at the password step
        std::vector<std::string> silent;
        for (int a = 0; a < 10; ++a) {
            for (int c = 0; c < 3; ++c) {
                const std::string client = door.arrive("198.51.100." + std::to_string(a));
                if (!client.empty())
                    silent.push_back(client);
            }
        }
        for (int i = 0; i < 45; ++i)
            door.pass(1000);
        QCOMPARE(door.news(PartnerNews::Kind::GuessedFromMany), 0);
        // a real attack then is told once, with the addresses that guessed
        for (const std::string &client : silent)
            door.leave(client, "AUTHENTICATION");
        for (int i = 0; i < 40; ++i) {
            door.guess_from_fresh_address(i);
            door.pass(500);
        }
        QCOMPARE(door.news(PartnerNews::Kind::GuessedFromMany), 1);
        QVERIFY(door.latest(PartnerNews::Kind::GuessedFromMany)->count >= 1);
    }

    void every_address_of_this_machine_is_one_partner()
    {
        Door door;
        door.keeper.set_local_addresses({"192.0.2.2", "fd00::2", "fe80::1"});
        for (int i = 0; i < Throttle::FAILURES_BEFORE_PAUSE; ++i)
            door.fail(door.arrive("127.0.0.1"));
        for (const char *same : {"127.0.0.9", "192.0.2.2", "fd00::2", "fe80::1", "::1"})
            QVERIFY2(door.arrive(same).empty(), same);
        // another host of the same networks is a partner of its own
        QVERIFY(!door.arrive("192.0.2.3").empty());
        QVERIFY(!door.arrive("fd00::3").empty());
        // the gate is told which addresses are the machine's
        QVERIFY(door.gates.back().find("@192.0.2.2\n") != std::string::npos);
    }

    void the_users_word_takes_effect_at_once_data()
    {
        // the run's kind, the user's choice, whether the partner may act
        // right after it (before the server hears of it), whether someone
        // holding keys for them is told to let go
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("may_act");
        QTest::addColumn<bool>("let_go");
        const int control = int(PartnerInput::Control), ask = int(PartnerInput::AskFirst);
        QTest::newRow("Только просмотр") << control << int(PartnerChoice::ViewOnly) << false << true;
        QTest::newRow("Отключить") << control << int(PartnerChoice::Disconnect) << false << true;
        QTest::newRow("Разрешить управление again") << control << int(PartnerChoice::AllowControl) << true << false;
        QTest::newRow("asked: Разрешить управление") << ask << int(PartnerChoice::AllowControl) << true << false;
        QTest::newRow("asked: no answer in time") << ask << int(PartnerChoice::ViewOnly) << false << false;
    }
    void the_users_word_takes_effect_at_once()
    {
        QFETCH(int, input);
        QFETCH(int, choice);
        QFETCH(bool, may_act);
        QFETCH(bool, let_go);
        Door door{PartnerInput(input)};
        int revoked = 0;
        door.keeper.hands().on_revoked([&] { ++revoked; });
        const std::string client = door.arrive("192.0.2.7");
        // its input may come before the news of its login
        QCOMPARE(door.keeper.may_act(client), input == int(PartnerInput::Control));
        door.login(client);
        QCOMPARE(door.keeper.may_act(client), input == int(PartnerInput::Control));
        door.choose(client, PartnerChoice(choice));
        QCOMPARE(door.keeper.may_act(client), may_act);
        QCOMPARE(door.keeper.hands().may_act(std::stol(client.substr(2), nullptr, 16)), may_act);
        QCOMPARE(revoked, let_go ? 1 : 0);
        if (choice != int(PartnerChoice::Disconnect)) {
            // the notification is drawn from what the door now holds
            const PartnerNews *changed = door.latest(PartnerNews::Kind::Changed);
            QVERIFY(changed && changed->client == client && changed->control == may_act);
        }
        door.leave(client, "NORMAL");
        QVERIFY(!door.keeper.may_act(client));
        QVERIFY(!door.keeper.hands().anyone_may_act());
    }

    void a_partner_gone_before_its_login_news_lets_go()
    {
        // the server runs its after-login hook only between its updates: a
        // partner can act, and leave, before the door hears of the login
        Door door;
        int revoked = 0;
        door.keeper.hands().on_revoked([&] { ++revoked; });
        const std::string client = door.arrive("192.0.2.7");
        QVERIFY(door.keeper.may_act(client));
        door.leave(client, "NORMAL");
        QCOMPARE(door.latest(PartnerNews::Kind::Out)->client, client);
        QVERIFY(!door.keeper.may_act(client));
        QCOMPARE(revoked, 1);
    }

    void a_server_that_ended_takes_its_partners_with_it()
    {
        Door door;
        int revoked = 0;
        door.keeper.hands().on_revoked([&] { ++revoked; });
        const std::string in = door.arrive("192.0.2.7");
        door.login(in);
        const std::string at_password = door.arrive("192.0.2.8");
        QVERIFY(!in.empty() && !at_password.empty());
        door.server_ends();
        // the one logged in is told gone once; the other never came in
        QCOMPARE(door.news(PartnerNews::Kind::Out), 1);
        QCOMPARE(door.latest(PartnerNews::Kind::Out)->address, std::string("192.0.2.7"));
        QVERIFY(!door.keeper.hands().anyone_may_act());
        QCOMPARE(revoked, 1);
        // the next server's first client has the id the old one had: it is
        // a partner of its own, told with its own address, and its leaving
        // is not the old one's
        door.now += 1000;
        door.run_accept_as(in, "192.0.2.9");
        door.login(in);
        QCOMPARE(door.latest(PartnerNews::Kind::In)->address, std::string("192.0.2.9"));
        door.leave(in, "NORMAL");
        QCOMPARE(door.news(PartnerNews::Kind::Out), 2);
        QCOMPARE(door.latest(PartnerNews::Kind::Out)->address, std::string("192.0.2.9"));
    }

    void the_password_changes_at_most_once_a_minute()
    {
        Door door;
        // one address after another, three guesses each, for three minutes
        for (int i = 0; door.now < 1000000 + 180000; ++i) {
            for (int g = 0; g < 3; ++g) {
                const std::string client = door.arrive("10.1.0." + std::to_string(i % 250));
                if (!client.empty())
                    door.fail(client);
            }
            door.pass(2000);
        }
        const int changes = door.news(PartnerNews::Kind::NewPasswordDue);
        QVERIFY2(changes >= 1 && changes <= 3, qPrintable(QString::number(changes)));
    }

    void a_partner_with_the_password_told_before_is_no_guesser()
    {
        Door door;
        door.keeper.password_changed(door.now);
        door.pass(3000);
        // the partner types the old password once, then the new one
        const std::string first = door.arrive("192.0.2.7");
        door.fail(first);
        QVERIFY(!door.latest(PartnerNews::Kind::GuessingPaused));
        const std::string second = door.arrive("192.0.2.7");
        QVERIFY(!second.empty());
        door.login(second);
        QVERIFY(door.latest(PartnerNews::Kind::In));
        // a guesser long after the change is counted as before
        door.pass(PasswordSpacing::OLD_PASSWORD_GRACE_MS);
        for (int i = 0; i < 3; ++i)
            door.fail(door.arrive("192.0.2.66"));
        QVERIFY(door.latest(PartnerNews::Kind::GuessingPaused));
        QCOMPARE(door.latest(PartnerNews::Kind::GuessingPaused)->address, std::string("192.0.2.66"));
    }

    void a_failure_is_told_against_the_address_that_failed()
    {
        // a parked connection of one address is ended by the door while
        // another address's wrong password is already in the log
        Door door;
        for (int round = 0; round < 3; ++round) {
            const std::string parked = door.arrive("192.0.2.50");
            door.now += ConnectionPolicy::LOGIN_WITHIN_MS - 1000;
            const std::string guesser = door.arrive("192.0.2.60");
            // the login limit ends the parked one
            door.now += 1000;
            door.look();
            QVERIFY(door.keeper.by_client(parked)->ended && !door.keeper.by_client(guesser)->ended);
            door.judged(guesser, false); // the guesser's wrong password, told first
            door.leave(parked, "AUTHENTICATION");
            door.leave(guesser, "AUTHENTICATION");
            door.pass(1000);
        }
        const PartnerNews *paused = door.latest(PartnerNews::Kind::GuessingPaused);
        QVERIFY(paused);
        QCOMPARE(paused->address, std::string("192.0.2.60"));
    }

    void disconnect_falls_back_to_the_server_then_tells_the_user_data()
    {
        QTest::addColumn<bool>("handler_known");
        QTest::addColumn<int>("gone_after_step"); // 0: never
        QTest::newRow("the proxy's process ended, partner gone") << true << 1;
        QTest::newRow("the server ends it a second later") << true << 2;
        QTest::newRow("still there: the user is told") << true << 0;
        QTest::newRow("no proxy process known: the server at once") << false << 2;
    }
    void disconnect_falls_back_to_the_server_then_tells_the_user()
    {
        QFETCH(bool, handler_known);
        QFETCH(int, gone_after_step);
        Door door;
        const std::string client = handler_known ? door.arrive("192.0.2.7") : door.arrive_untraced("0xabc");
        door.login(client);
        door.choose(client, PartnerChoice::Disconnect);
        QCOMPARE(door.count(Kind::EndHandler), handler_known ? 1 : 0);
        QCOMPARE(door.count(Kind::RemoteDisconnect), handler_known ? 0 : 1);
        // the address is not let in again
        QVERIFY(door.arrive("192.0.2.7").empty() == handler_known);
        int step = handler_known ? 1 : 2;
        int remote = handler_known ? 0 : 1;
        for (; step <= 3; ++step) {
            if (step == gone_after_step) {
                door.leave(client, "NORMAL");
                QCOMPARE(door.latest(PartnerNews::Kind::Out)->client, client);
                break;
            }
            door.pass(Doorkeeper::DISCONNECT_CHECK_MS);
            remote += door.count(Kind::RemoteDisconnect, client);
        }
        QCOMPARE(remote, gone_after_step == 1 ? 0 : 1);
        QCOMPARE(door.news(PartnerNews::Kind::DisconnectFailed), gone_after_step ? 0 : 1);
        door.pass(10 * Doorkeeper::DISCONNECT_CHECK_MS);
        QCOMPARE(door.news(PartnerNews::Kind::DisconnectFailed), gone_after_step ? 0 : 1); // told once
    }

    void after_an_attack_the_door_forgets()
    {
        Door door;
        // 40 addresses guess until paused, a few at a time
        bool listed = false;
        for (int i = 0; i < 40; ++i) {
            listed = listed || (!door.gates.empty() && !door.gates.back().empty());
            for (int g = 0; g < Throttle::FAILURES_BEFORE_PAUSE; ++g) {
                const std::string client = door.arrive("10.2.0." + std::to_string(i));
                if (!client.empty())
                    door.fail(client);
            }
            door.pass(GuessBudget::WINDOW_MS / 10);
        }
        QVERIFY(listed);
        // once the pauses have run out without new failures the list is empty,
        // and the throttle's entries are gone: a fresh start for those addresses
        door.pass(Throttle::LONGEST_PAUSE_MS);
        door.pass(1000);
        QCOMPARE(door.gates.back(), std::string());
        QVERIFY(door.keeper.table().empty());
        QCOMPARE(door.keeper.next_tick_in(door.now), -1LL);
    }

    void loopback_is_one_partner()
    {
        // many loopback addresses are one address: three guesses, then a pause for all
        Door door;
        for (int i = 0; i < Throttle::FAILURES_BEFORE_PAUSE; ++i)
            door.fail(door.arrive("127.0.0." + std::to_string(10 + i)));
        QVERIFY(door.arrive("127.1.2.3").empty());
        QVERIFY(door.arrive("::1").empty());
        QVERIFY(door.arrive("::ffff:127.0.0.1").empty());
        QVERIFY(!door.arrive("192.0.2.7").empty());
    }

    void connections_are_read_again_only_when_their_age_changes_a_verdict()
    {
        // nothing comes due on its own: the door sleeps until an event
        Door door;
        QCOMPARE(door.keeper.next_judgement_after(door.now), -1LL);
        // a spare connection: again when its grace for young ones ends, then
        // at the login limit, where it is ended
        const long long first_seen = door.now;
        door.connect("192.0.2.1");
        QCOMPARE(door.keeper.next_judgement_after(door.now), first_seen + ConnectionPolicy::CAP_GRACE_MS);
        door.pass(ConnectionPolicy::CAP_GRACE_MS);
        door.look();
        QCOMPARE(door.keeper.next_judgement_after(door.now), first_seen + ConnectionPolicy::LOGIN_WITHIN_MS);
        door.pass(ConnectionPolicy::LOGIN_WITHIN_MS - ConnectionPolicy::CAP_GRACE_MS);
        door.look();
        QCOMPARE(door.count(Kind::EndHandler), 1);
        // once ended, or once logged in, a connection's age decides nothing
        QCOMPARE(door.keeper.next_judgement_after(door.now), -1LL);
        door.login(door.arrive("192.0.2.2"));
        door.pass(ConnectionPolicy::CAP_GRACE_MS);
        QCOMPARE(door.keeper.next_judgement_after(door.now), -1LL);
    }
};

QTEST_GUILESS_MAIN(TestDoorkeeper)
#include "tst_doorkeeper.moc"
