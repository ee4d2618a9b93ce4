// Reliability: many runs at once, ports held by others, hostile environment
// values, and secrets. Every case adds a row to a report. Faults of the
// outside programs and the run's endings are checked by the launcher's tests.
#include "desktop.h"
#include "farhost.h"
#include "guessbudget.h"
#include "connectionpolicy.h"
#include "hostprobe.h"
#include "notificationdesk.h"
#include "partnerhands.h"
#include "remotepartner.h"
#include "portholder.h"
#include "processtable.h"
#include "reliabilityreport.h"
#include "sharingrun.h"
#include "sockettable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <set>

namespace {

// Needs three values from 0 to 255, since each is padded to two hex digits but not cut to them:
// {16, 192, 64} gives "#10c040", while 268 would give three digits and spoil the colour.
QString colour_name(const QList<int> &rgb)
{
    return QString("#%1%2%3").arg(rgb[0], 2, 16, QChar('0')).arg(rgb[1], 2, 16, QChar('0')).arg(rgb[2], 2, 16, QChar('0'));
}

// A visit without a "pixel" array gives an empty list, which equals none of the three-part
// colours, so a partner that saw nothing cannot count as having seen the right one.
QList<int> rgb_of(const QJsonObject &visit)
{
    QList<int> rgb;
    for (const QJsonValue &part : visit.value("pixel").toArray())
        rgb << part.toInt();
    return rgb;
}

QString first_line_of(const QString &errors, const QString &wanted)
{
    for (const QString &line : errors.split('\n')) {
        if (line.contains(wanted))
            return line.trimmed();
    }
    // With no matching line the first line of the trimmed text stands in, so the report still
    // shows something; empty errors give an empty string.
    return errors.trimmed().split('\n').value(0);
}

// A guesser's connections turned away before the password step: refused by
// the proxy's gate or the server, and cut by the launcher before the
// WebSocket opened.
QString turned_away(const QJsonObject &counts)
{
    // A count missing from the guesser's JSON reads as 0. With 5 refused and 3 cut the text is "8
    // (5 refused, 3 cut)".
    const int refused = counts.value("refused").toInt(), cut = counts.value("cut").toInt();
    return QString("%1 (%2 refused, %3 cut)").arg(refused + cut).arg(refused).arg(cut);
}

} // namespace

class TestReliability : public QObject {
    Q_OBJECT

    ReliabilityReport report;
    std::unique_ptr<Desktop> desktop;
    // Violations are gathered here instead of failing the case that met them;
    // secrets_across_all_cases turns them into one verdict at the end.
    QStringList secret_violations;
    int secret_checks = 0;

    // A run that should come up: window, password, a partner that logs in.
    struct Started {
        QString window, password;
        bool ok = false;
    };
    // Waits in the order the launcher gets ready: the address, then the window, then the password
    // copied from it. Whichever step fails, ok stays false and the later fields may be empty, so
    // callers must look at ok before using them.
    Started bring_up(SharingRun &run, const Desktop &on)
    {
        Started started;
        if (!run.wait_for_address(60000))
            return started;
        started.window = on.wait_for_window("Veskor");
        if (started.window.isEmpty())
            return started;
        started.password = on.copy_password(started.window);
        // Only a text of seven digits counts as a password. An empty or foreign clipboard would
        // otherwise be handed to the partners and make a later login fail for the wrong reason.
        started.ok = QRegularExpression("^\\d{7}$").match(started.password).hasMatch();
        return started;
    }

    // Looks for the password while the run is still up, as its processes and their output are part
    // of what is searched. It must not be called while a helper of the test itself has the
    // password on its command line, or that helper could be taken for a leak.
    void check_secrets(SharingRun &run, const QString &password, const QString &home)
    {
        ++secret_checks;
        if (HostProbe::secret_in_processes(password))
            secret_violations << "process list";
        if (run.standard_output().contains(password) || run.standard_error().contains(password))
            secret_violations << "output";
        const QStringList files = HostProbe::files_holding(home, password);
        if (!files.isEmpty())
            secret_violations << files;
        for (const QString &file : QDir(home + "/.vnc").entryList({"paswd*"}, QDir::Files)) {
            // Qt keeps permissions as hex digits, one each for owner, user, group and others.
            // 0x0777 drops the owner digit, and 0x0600 is read and write for the user alone, so
            // mode 0644 would show as 0x0644 and be noted.
            if ((QFileInfo(home + "/.vnc/" + file).permissions() & 0x0777) != 0x0600)
                secret_violations << file + " mode";
        }
    }

    // With a home shared by several runs, only the run's marked processes
    // tell which are its own.
    bool end_by_window(SharingRun &run, const Desktop &on, bool shared_home = false)
    {
        // The window is closed as a user would close it, and the run must then end with status 0.
        // Only whether there was a problem is returned, not its text.
        SharingRun::close_window(on);
        return run.end_problem(0, shared_home).isEmpty();
    }

    // Attackers on the far host with 8 connections, each guess from the next
    // of `sources`, for `attack_s`; a partner at the far host's own address
    // tries once a second from the 5th second, and stays once in.
    struct Attack {
        QJsonObject counts;
        bool partner_in = false, asked = false, cut = false, ended = false;
        int tries = 0, told = 0;
        qint64 waited_ms = 0;
        QString output; // the run's standard output
    };
    // Brings up a run with a home of its own, sets the guesser on it, then lets a partner try
    // until it is in or 120 s have passed. An early return hands back the defaults, with
    // partner_in and ended false, so the callers' checks fail instead of passing on an attack that
    // did not take place.
    Attack attack(const FarHost &far, const QStringList &sources, int attack_s, bool until_partner_in)
    {
        Attack result;
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const Started started = bring_up(run, *desktop);
        if (!started.ok)
            return result;
        // A colon marks IPv6 sources. The guesser must aim at the near address of the same family
        // as its sources, while the partner below uses NEAR_ADDRESS in either case.
        const bool ipv6 = sources.value(0).contains(':');
        QProcess attacker;
        QStringList command = far.launcher();
        command << "/usr/bin/python3" << GUESSER << QString::number(run.web_port()) << QString::number(attack_s) << "8"
                << started.password << "--host" << (ipv6 ? FarHost::NEAR_ADDRESS6 : FarHost::NEAR_ADDRESS) << "--sources"
                << sources.join(',');
        // The list holds the far host's launcher first and the guesser's command after it. start()
        // takes both arguments by reference, so the list it reads has already lost its first
        // element, the program, whichever argument is evaluated first.
        attacker.start(command.takeFirst(), command);
        if (!attacker.waitForStarted())
            return result;
        QElapsedTimer clock;
        clock.start();
        // the partner's first try comes once the attack is under way
        while (clock.elapsed() < 5000 && attacker.state() == QProcess::Running)
            attacker.waitForFinished(int(5000 - clock.elapsed()));
        QElapsedTimer waiting;
        waiting.start();
        std::unique_ptr<RemotePartner> partner;
        // waited_ms is counted from here, about 5 s into the attack, and includes the failed tries
        // and the second between them. A partner that stays out ends the loop after 120 s with
        // partner_in still false.
        while (!result.partner_in && waiting.elapsed() < 120000) {
            ++result.tries;
            // The password is copied from the window again before each try, so the partner uses
            // what the user would read out at that moment.
            const QString shown = desktop->copy_password(started.window);
            // Each try is a new partner process, and the previous one is destroyed when it is
            // replaced. The one that gets in stays alive in this pointer, as the question about it
            // and its disconnection are looked at further down.
            partner = std::make_unique<RemotePartner>(run.web_port(), shown, QString(), FarHost::NEAR_ADDRESS, far.launcher());
            result.partner_in = partner->wait_connected().value("auth").toString() == "ok";
            if (!result.partner_in)
                attacker.waitForFinished(1000);
        }
        result.waited_ms = waiting.elapsed();
        // When only the partner's wait matters, the guesser is killed as soon as the wait is over,
        // and its counts may then be empty. Otherwise it runs to its own end, because the caller
        // judges those counts.
        if (until_partner_in) {
            attacker.kill();
            attacker.waitForFinished(10000);
        } else if (attacker.state() != QProcess::NotRunning) {
            attacker.waitForFinished(120000);
        }
        result.counts = QJsonDocument::fromJson(attacker.readAllStandardOutput()).object();
        // once the budget was spent, the partner's login is put to the user;
        // closed unanswered, the partner is disconnected
        const QString question = QString("Veskor — партнёр %1").arg(FarHost::FAR_ADDRESS);
        // The output is copied before the question is dealt with, and the warnings are counted in
        // that copy: two occurrences of the sentence give told 2, which the caller's "told once"
        // turns down.
        result.output = run.standard_output();
        result.told = result.output.count("Пароль пытаются подобрать");
        // The window is waited for only if the partner is in and the user was warned. Without a
        // warning no question is expected, and waiting for one would only cost time.
        result.asked = result.partner_in && result.told > 0 && !desktop->wait_for_window(question).isEmpty();
        if (result.asked) {
            // wmctrl -c asks the window to close, so the question ends without an answer. The
            // partner must then lose its connection within 10 s for cut to become true.
            desktop->run("wmctrl", {"-c", question});
            result.cut = partner->wait_disconnected(10000);
        }
        result.ended = end_by_window(run, *desktop);
        return result;
    }

    // Reads the kind that the data rows also put into the report. The IPv6 text has to match
    // exactly; any other kind must begin with its number, as section() takes the first word: "50
    // addresses in different /24s" gives 50.
    static QStringList attackers(const FarHost &far, const QString &kind)
    {
        // The cast allows adding addresses through a const reference. It is defined behaviour as
        // long as the FarHost itself is not const, which holds for the callers here.
        FarHost &host = const_cast<FarHost &>(far);
        if (kind == "a whole IPv6 /56")
            return host.add_addresses(256, FarHost::Spread::IPv6Slash56);
        const int count = kind.section(' ', 0, 0).toInt();
        // A single address needs no spreading; from two on, each goes into a different /24, so a
        // limit kept for one network does not catch them together.
        return host.add_addresses(count, count == 1 ? FarHost::Spread::Packed : FarHost::Spread::IPv4Networks);
    }

private slots:
    void initTestCase()
    {
        // One desktop serves the cases that do not need several. If it does not come up, QtTest
        // runs none of the test functions.
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    // The rows are written once, after the last case, into the directory the test was started
    // from. Cases therefore add their row before they verify, since a failing QVERIFY leaves the
    // function at once.
    void cleanupTestCase()
    {
        const QString path = QDir::current().filePath("RELIABILITY.md");
        QVERIFY(report.write(path));
        qInfo("report: %s", qPrintable(path));
    }

    void concurrent_runs()
    {
        const int RUNS = 8;
        QTemporaryDir home; // one user, one home
        // Declared before the runs, so it is destroyed after them: each run still has its display
        // and the shared home while it is being taken down.
        std::vector<std::unique_ptr<Desktop>> desktops;
        QList<QList<int>> colours;
        for (int i = 0; i < RUNS; ++i) {
            desktops.push_back(std::make_unique<Desktop>(true));
            QVERIFY(desktops.back()->ok());
            // A different colour for each display tells whose screen a partner sees. Run 0 gets
            // #10c040 and run 7 gets #d450c0. The parts must stay within 0 to 255: with ten runs
            // the last red would be 268.
            colours << QList<int>{0x10 + 0x1c * i, 0xc0 - 0x10 * i, 0x40 + (i % 2) * 0x80};
            desktops.back()->run("xsetroot", {"-solid", colour_name(colours.back())});
        }

        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<SharingRun>> runs;
        // All runs are started before any is waited for, so that they come up at the same time and
        // compete for ports and server sockets.
        for (int i = 0; i < RUNS; ++i)
            runs.push_back(std::make_unique<SharingRun>(*desktops[i], home.path()));
        const qint64 all_started = clock.elapsed();
        qint64 slowest = 0;
        bool all_ready = true;
        QString failures;
        // The runs are waited for one after another on one clock, so slowest ends as the moment
        // the last of them was seen ready. A failed run adds the end of its errors and does not
        // stop the loop, so several failures show up together.
        for (auto &run : runs) {
            if (!run->wait_for_address(90000)) {
                all_ready = false;
                failures += run->standard_error().right(300) + "\n";
            }
            slowest = std::max(slowest, clock.elapsed());
        }
        QVERIFY2(all_ready, qPrintable("not every run confirmed its sharing: " + failures));

        std::vector<QString> passwords;
        // Sets drop duplicates: if two of the eight runs shared a socket or a port, the size would
        // be 7 and ports_distinct false.
        std::set<QString> server_sockets;
        std::set<int> web_ports;
        for (int i = 0; i < RUNS; ++i) {
            const QString window = desktops[i]->wait_for_window("Veskor");
            passwords.push_back(desktops[i]->copy_password(window));
            server_sockets.insert(runs[i]->server_socket());
            web_ports.insert(runs[i]->web_port());
        }
        const bool ports_distinct = int(server_sockets.size()) == RUNS && int(web_ports.size()) == RUNS;

        int own_colour = 0, cross_refused = 0;
        for (int i = 0; i < RUNS; ++i) {
            const QJsonObject visit = RemotePartner::visit(runs[i]->web_port(), passwords[i], 5, 760);
            // The login and the colour must both be right for the sum to grow by one; a partner
            // let into a neighbour's desktop would log in and still not count.
            own_colour += visit.value("auth").toString() == "ok" && rgb_of(visit) == colours[i];
            // Each run is tried with the next one's password, the last with the first one's. Only
            // "failed" counts, so a visit that broke off before the password was judged is not
            // taken for a refusal.
            const QJsonObject other = RemotePartner::visit(runs[i]->web_port(), passwords[(i + 1) % RUNS]);
            cross_refused += other.value("auth").toString() == "failed";
            check_secrets(*runs[i], passwords[i], home.path());
        }

        // Half the runs are closed while the others go on, then the others are visited again. A
        // run that took down a neighbour's processes, or files in the shared home, would show here
        // as a lost login or a wrong colour.
        int closed_cleanly = 0, still_serving = 0;
        // The last argument says that the home is shared: the neighbours still at work there must
        // not be taken for leftovers of the run being closed.
        for (int i = 0; i < RUNS / 2; ++i)
            closed_cleanly += end_by_window(*runs[i], *desktops[i], true);
        for (int i = RUNS / 2; i < RUNS; ++i) {
            const QJsonObject visit = RemotePartner::visit(runs[i]->web_port(), passwords[i], 5, 760);
            still_serving += visit.value("auth").toString() == "ok" && rgb_of(visit) == colours[i];
        }
        for (int i = RUNS / 2; i < RUNS; ++i)
            closed_cleanly += end_by_window(*runs[i], *desktops[i], true);
        // Looked at once all eight are closed: no process left of any run, no web port listening
        // and no server socket answering. An empty socket name also fails, since it would mean the
        // run's socket was never learned.
        bool nothing_left = true;
        for (auto &run : runs)
            nothing_left = nothing_left && run->remaining().isEmpty() && !SharingRun::port_listening(run->web_port());
        for (const QString &socket : server_sockets)
            nothing_left = nothing_left && !socket.isEmpty() && !SocketTable::unix_listener(socket.toStdString());

        const bool ok = ports_distinct && own_colour == RUNS && cross_refused == RUNS && still_serving == RUNS / 2 &&
                        closed_cleanly == RUNS && nothing_left;
        // arg() fills every place with the lowest number still open, so one RUNS serves each %1 in
        // the text. %10 is read as place ten, not as %1 followed by a zero.
        report.add("load", QString("%1 runs of one user on %1 displays, started within %2 ms").arg(RUNS).arg(all_started),
                   "every run ready; distinct server sockets and ports; each partner sees its own colour with its own password only; "
                   "closing half leaves the rest serving; nothing remains",
                   QString("ready %1/%1, slowest after %2 ms; distinct server sockets %3, web ports %4; own colour %5/%1; "
                           "other run's password refused %6/%1; serving after half closed %7/%8; closed with status 0 "
                           "%9/%1; nothing remains: %10")
                       .arg(RUNS)
                       .arg(slowest)
                       .arg(server_sockets.size())
                       .arg(web_ports.size())
                       .arg(own_colour)
                       .arg(cross_refused)
                       .arg(still_serving)
                       .arg(RUNS / 2)
                       .arg(closed_cleanly)
                       .arg(nothing_left ? "yes" : "no"),
                   ok);
        QVERIFY(ok);
    }

    // Port 6080 is occupied once on each family's wildcard address, so a launcher that looked at
    // one family alone would miss the other row.
    void ports_held_by_others_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("address");
        QTest::newRow("6080 held on IPv4") << int(AF_INET) << "0.0.0.0";
        QTest::newRow("6080 held on the IPv6 wildcard") << int(AF_INET6) << "::";
    }
    void ports_held_by_others()
    {
        QFETCH(int, family);
        QFETCH(QString, address);
        // The holder is created before the run and lives to the end of the function, so the port
        // is taken for as long as the launcher might want it.
        PortHolder web(family, address.toLatin1(), 6080);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const Started started = bring_up(run, *desktop);
        const bool partner_in =
            started.ok && RemotePartner::visit(run.web_port(), started.password).value("auth").toString() == "ok";
        if (started.ok)
            check_secrets(run, started.password, home.path());
        const bool ended = started.ok && end_by_window(run, *desktop);
        // A login alone would not do: the port must also differ from 6080, which shows that the
        // run moved on instead of sharing the port with the holder.
        const bool ok = partner_in && ended && run.web_port() != 6080;
        report.add("faults", QTest::currentDataTag(), "the run succeeds on the next free port",
                   QString("web port %1, partner logged in: %2, clean end: %3")
                       .arg(run.web_port())
                       .arg(partner_in ? "yes" : "no")
                       .arg(ended ? "yes" : "no"),
                   ok);
        QVERIFY(ok);
    }

    // Here the guesser and the partner come from the same address, so the pause the guesses bring
    // about also meets the partner. The case shows that this pause ends and that the password in
    // the window then works.
    void guessing_through_the_proxy()
    {
        // eight parallel guessers for a minute, as an attacker would
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const Started started = bring_up(run, *desktop);
        QVERIFY(started.ok);
        QProcess guesser;
        guesser.start("/usr/bin/python3", {GUESSER, QString::number(run.web_port()), "60", "8", started.password});
        QVERIFY(guesser.waitForFinished(120000));
        const QJsonObject counts = QJsonDocument::fromJson(guesser.readAllStandardOutput()).object();
        const int judged = counts.value("failed").toInt();
        // Waits for the launcher to say that it takes no connections from this address. QTRY
        // handles events meanwhile, which lets the output of the run arrive.
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains("Подключения с этого адреса не принимаются"), 10000);

        // then the partner from the same address, with the password the
        // window shows, once the pause is over
        const QString shown = desktop->copy_password(started.window);
        QElapsedTimer waited;
        waited.start();
        QJsonObject partner = RemotePartner::visit(run.web_port(), shown);
        // The partner tries again about once a second for up to 330 s. The time it needed goes
        // into the report, but only getting in at all is judged.
        while (partner.value("auth").toString() != "ok" && waited.elapsed() < 330000) {
            QThread::msleep(1000);
            partner = RemotePartner::visit(run.web_port(), shown);
        }
        const bool partner_in = partner.value("auth").toString() == "ok";
        // Done only now that the guesser has ended, as it was started with the password among its
        // arguments.
        check_secrets(run, shown, home.path());
        const bool ended = end_by_window(run, *desktop);
        // The lower bound shows that guesses did reach the password step. A guesser that failed to
        // start its work gives empty counts, which read as 0 judged and 0 accepted and would pass
        // the other two conditions.
        const bool ok = judged >= 3 && judged <= 10 && counts.value("accepted").toInt() == 0 && partner_in && ended;
        report.add("guessing", "8 parallel connections guess passwords for 60 s through the proxy",
                   "at most 10 passwords judged in the minute; the partner then logs in with the password the window "
                   "shows",
                   QString("%1 judged, %2 turned away before the password step; partner logged in after %3 s: %4; "
                           "clean end: %5 (before the throttle: 357 judged a minute)")
                       .arg(judged)
                       .arg(turned_away(counts))
                       .arg(waited.elapsed() / 1000)
                       .arg(partner_in ? "yes" : "no")
                       .arg(ended ? "yes" : "no"),
                   ok);
        QVERIFY2(ok, qPrintable(QJsonDocument(counts).toJson(QJsonDocument::Compact)));
    }


    void an_attacker_cannot_shut_the_partner_out()
    {
        // an attacker at an address of its own on another host guesses with 8
        // connections and parks 4 more at the password step for a minute; the
        // partner at another address of that host logs in meanwhile, three
        // times, with the password the window shows
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const Started started = bring_up(run, *desktop);
        QVERIFY(started.ok);
        // The guesser gets an added address of its own, while the partner goes on using the far
        // host's first one. Limits kept for one address must then leave the other alone.
        const QStringList attacker_address = far.add_addresses(1);
        QCOMPARE(attacker_address.size(), 1);
        QProcess attacker;
        QStringList command = far.launcher();
        command << "/usr/bin/python3" << GUESSER << QString::number(run.web_port()) << "60" << "8" << started.password
                << "--host" << FarHost::NEAR_ADDRESS << "--source" << attacker_address.first() << "--park" << "4";
        attacker.start(command.takeFirst(), command);
        QVERIFY(attacker.waitForStarted());
        QElapsedTimer attack;
        attack.start();
        int partner_in = 0;
        qint64 slowest_login = 0;
        for (const qint64 moment : {10000, 30000, 50000}) {
            // the attack goes on meanwhile: this only paces the partner's visits
            attacker.waitForFinished(int(std::max<qint64>(1, moment - attack.elapsed())));
            // The password is read from the window anew for each of the three visits, and before
            // the clock starts, so that copying it does not count as login time.
            const QString shown = desktop->copy_password(started.window);
            QElapsedTimer login;
            login.start();
            partner_in +=
                RemotePartner::visit_from(FarHost::NEAR_ADDRESS, run.web_port(), shown, far.launcher()).value("auth").toString() ==
                "ok";
            slowest_login = std::max(slowest_login, login.elapsed());
        }
        // The last visit starts 50 s into an attack of 60 s, so the guesser is still to finish; it
        // prints its counts as one JSON object.
        QVERIFY(attacker.waitForFinished(120000));
        const QJsonObject counts = QJsonDocument::fromJson(attacker.readAllStandardOutput()).object();
        const int judged = counts.value("failed").toInt();
        QList<double> held;
        for (const QJsonValue &seconds : counts.value("parked_held").toArray())
            held << seconds.toDouble();
        // Sorting puts the shortest hold first and the longest last, so two comparisons cover them
        // all. An empty list, when no parked connection was reported, fails the case.
        std::sort(held.begin(), held.end());
        const bool parked_dropped = !held.isEmpty() && held.first() >= 15 && held.last() <= 25;
        const bool ended = end_by_window(run, *desktop);
        // "at the first try": every visit got in; its time is reported, and
        // held to a bound generous enough for a loaded machine
        const bool ok = partner_in == 3 && slowest_login < 10000 && judged <= 10 && counts.value("accepted").toInt() == 0 &&
                        parked_dropped && ended;
        QStringList held_text;
        for (double seconds : held)
            held_text << QString::number(seconds, 'f', 1);
        report.add("lockout", "an attacker at one address guesses with 8 connections and parks 4 at the password step for "
                              "60 s; the partner at another address logs in at 10, 30 and 50 s",
                   "the partner gets in at the first try each time; the attacker's address gets at most 10 passwords "
                   "judged; parked connections are dropped 20–25 s after they reach the server",
                   QString("partner in %1 of 3, slowest login %2 ms; attacker: %3 judged, %4 turned away; parked held "
                           "%5 s; clean end: %6 (before: the partner was turned away on every attempt)")
                       .arg(partner_in)
                       .arg(slowest_login)
                       .arg(judged)
                       .arg(turned_away(counts))
                       .arg(held_text.join(", "))
                       .arg(ended ? "yes" : "no"),
                   ok);
        QVERIFY2(ok, qPrintable(QJsonDocument(counts).toJson(QJsonDocument::Compact)));
    }

    void guessing_from_many_addresses_data()
    {
        // The text is read by attackers() as well as shown in the report, so rewording a row can
        // change which addresses are used.
        QTest::addColumn<QString>("kind");
        QTest::newRow("1 address") << "1 address";
        QTest::newRow("10 addresses") << "10 addresses in different /24s";
        QTest::newRow("50 addresses") << "50 addresses in different /24s";
        QTest::newRow("IPv6 /56") << "a whole IPv6 /56";
    }
    void guessing_from_many_addresses()
    {
        QFETCH(QString, kind);
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        const QStringList sources = attackers(far, kind);
        QVERIFY(!sources.isEmpty());
        // 58 s keep the attack within one minute, which is the span the budget of guesses is given
        // for.
        const int attack_s = 58;
        const Attack seen = attack(far, sources, attack_s, false);
        const int judged = seen.counts.value("failed").toInt();
        // A single address is stopped by its own limit of 10 before the common budget is spent, so
        // no warning may appear. With more addresses exactly one warning, a question and a
        // disconnection are required.
        const bool one = sources.size() == 1;
        // a budget that addresses cannot multiply; the user hears of it once
        // when it is spent, and the next login waits for their word; one
        // address stays within its own limit
        const bool ok = judged <= GuessBudget::PER_MINUTE && seen.counts.value("accepted").toInt() == 0 && seen.partner_in &&
                        (one ? judged <= 10 && seen.told == 0 : seen.told == 1 && seen.asked && seen.cut) && seen.ended;
        report.add("many addresses", QString("%1 attacking on another host, 8 connections, a guess each from the next "
                                             "address, for %2 s; a partner at a fresh address tries once a second from "
                                             "the 5th second")
                                         .arg(kind)
                                         .arg(attack_s),
                   "at most 30 passwords judged a minute however many addresses; the user is told once when the budget "
                   "is spent and asked about the next login; the partner gets in",
                   QString("%1 judged, %2 turned away; told %3 time(s), asked: %4 (unanswered, disconnected: %5); partner "
                           "in after %6 s (%7 tries): %8; clean end: %9 (before: 141–156 judged a minute with a fresh "
                           "address for every guess; told about 35 times in 45 s by connections that never answered)")
                       .arg(judged)
                       .arg(turned_away(seen.counts))
                       .arg(seen.told)
                       .arg(seen.asked ? "yes" : "no")
                       .arg(seen.cut ? "yes" : "no")
                       .arg(seen.waited_ms / 1000.0, 0, 'f', 1)
                       .arg(seen.tries)
                       .arg(seen.partner_in ? "yes" : "no")
                       .arg(seen.ended ? "yes" : "no"),
                   ok);
        QVERIFY2(ok, qPrintable(QJsonDocument(seen.counts).toJson(QJsonDocument::Compact) + " " + seen.output));
    }

    void the_partner_gets_in_during_attacks_data()
    {
        // the attackers; how soon the partner is in (median, and every time)
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("median_ms");
        QTest::addColumn<int>("slowest_ms");
        QTest::newRow("5 addresses") << "5 addresses in different /24s" << 10000 << 60000;
        QTest::newRow("50 addresses") << "50 addresses in different /24s" << 10000 << 60000;
        QTest::newRow("IPv6 /56") << "a whole IPv6 /56" << 10000 << 60000;
    }
    void the_partner_gets_in_during_attacks()
    {
        QFETCH(QString, kind);
        QFETCH(int, median_ms);
        QFETCH(int, slowest_ms);
        FarHost far;
        QVERIFY(far.ok());
        const QStringList sources = attackers(far, kind);
        QVERIFY(!sources.isEmpty());
        const int ATTACKS = 5;
        QList<qint64> waits;
        int silent_logins = 0;
        bool all_ended = true;
        for (int i = 0; i < ATTACKS; ++i) {
            const Attack seen = attack(far, sources, 40, true);
            waits << (seen.partner_in ? seen.waited_ms : 120000);
            // a login after the budget was spent that nobody was asked about
            silent_logins += seen.told > 0 && seen.partner_in && !seen.asked;
            all_ended = all_ended && seen.ended;
        }
        std::sort(waits.begin(), waits.end());
        const qint64 median = waits.at(ATTACKS / 2), slowest = waits.last();
        QStringList shown;
        for (qint64 ms : waits)
            shown << QString::number(ms / 1000.0, 'f', 1);
        const bool ok = median <= median_ms && slowest <= slowest_ms && silent_logins == 0 && all_ended;
        report.add("many addresses", QString("%1 attacks from %2 on another host; a partner at a fresh address tries once "
                                             "a second from the 5th second of each")
                                         .arg(ATTACKS)
                                         .arg(kind),
                   QString("the partner in within %1 s (median), within %2 s every time; no login after the budget was "
                           "spent without the user's word")
                       .arg(median_ms / 1000)
                       .arg(slowest_ms / 1000),
                   QString("partner in after %1 s (median %2 s); logins nobody was asked about: %3; clean ends: %4 (before: "
                           "0 of 42 tries in 50 s with 5 addresses)")
                       .arg(shown.join(", "))
                       .arg(median / 1000.0, 0, 'f', 1)
                       .arg(silent_logins)
                       .arg(all_ended ? "yes" : "no"),
                   ok);
        QVERIFY2(ok, qPrintable(shown.join(", ")));
    }

    void a_flood_from_one_address_is_held_to_the_caps()
    {
        // 300 TLS connections opened and held from an address of their own on
        // another host; the partner at another address of that host logs in
        // meanwhile
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const Started started = bring_up(run, *desktop);
        QVERIFY(started.ok);
        // The run's own processes and memory are taken before the flood; the later figures are
        // judged as growth over these, not as absolute sizes.
        const auto own = SharingRun::marked_by(run.pid());
        // PSS divides a shared page among the processes that share it, so the sum over forked
        // processes does not count the same memory again for each of them.
        const long own_pss = HostProbe::pss_kb(own);
        const QStringList flood_address = far.add_addresses(1);
        QCOMPARE(flood_address.size(), 1);
        QProcess flood;
        QStringList command = far.launcher();
        command << "/usr/bin/python3" << FLOOD << QString::number(run.web_port()) << "300" << "10" << "--host"
                << FarHost::NEAR_ADDRESS << "--source" << flood_address.first();
        flood.start(command.takeFirst(), command);
        QVERIFY(flood.waitForStarted());
        // Two peaks are kept. most_processes includes the short rush while the connections open
        // and is only reported; most_while_held is taken once the caps have had time to act, and
        // is judged.
        size_t most_processes = own.size(), most_while_held = own.size();
        long most_pss = own_pss;
        bool partner_in = false;
        qint64 partner_login = -1;
        QElapsedTimer clock, holding;
        clock.start();
        QByteArray flood_output;
        // The wait of 100 ms also sets the pace of the sampling: until the flood ends, each turn
        // reads its output, counts the processes and adds up their memory.
        while (!flood.waitForFinished(100)) {
            // The output is collected piece by piece, since the word that starts the holding clock
            // may arrive split over two reads, and the counts are taken from the same text
            // afterwards.
            flood_output += flood.readAllStandardOutput();
            if (!holding.isValid() && flood_output.contains("holding"))
                holding.start();
            const auto processes = SharingRun::marked_by(run.pid());
            most_processes = std::max(most_processes, processes.size());
            // once all are open, the launcher has had a moment to look at the last
            if (holding.isValid() && holding.elapsed() > ConnectionPolicy::CAP_GRACE_MS + 500)
                most_while_held = std::max(most_while_held, processes.size());
            most_pss = std::max(most_pss, HostProbe::pss_kb(processes));
            // The partner visits once, after 3 s; partner_login is -1 until then and so marks the
            // visit as still to come. Sampling stands still while the login lasts.
            if (partner_login < 0 && clock.elapsed() > 3000) {
                QElapsedTimer login;
                login.start();
                partner_in = RemotePartner::visit_from(FarHost::NEAR_ADDRESS, run.web_port(), started.password, far.launcher())
                                 .value("auth") == "ok";
                partner_login = login.elapsed();
            }
        }
        flood_output += flood.readAllStandardOutput();
        // The counts are expected on the second line. If it is missing, value(1) is empty and the
        // numbers read as 0, so delivered does not reach 300 and the case fails.
        const QJsonObject flooded = QJsonDocument::fromJson(flood_output.split('\n').value(1)).object();
        QElapsedTimer settling;
        settling.start();
        while (SharingRun::marked_by(run.pid()).size() > own.size() && settling.elapsed() < 15000)
            QThread::msleep(50);
        // Compared for equality, not for "no more than": a run that lost one of its own processes
        // in the flood has not come back either.
        const bool back = SharingRun::marked_by(run.pid()).size() == own.size();
        const bool ended = end_by_window(run, *desktop);
        // the caps: the connections held are 4 of the flooding address and
        // the partner's, each served by a process of the proxy
        const size_t allowed = own.size() + ConnectionPolicy::PER_ADDRESS + 1;
        // Kilobytes to whole MiB, rounded down: a growth of 153000 kB gives 149 and still passes
        // the bound of 150.
        const long grown_mib = (most_pss - own_pss) / 1024;
        // the defence, not the attacker's success: every connection was
        // answered (its handshake done, or cut by the caps), the caps held
        const int delivered = flooded.value("opened").toInt() + flooded.value("failed").toInt();
        const bool ok = delivered == 300 && most_while_held <= allowed && grown_mib < 150 && partner_in &&
                        partner_login < 5000 && back && ended;
        // The places are filled by number, not by where they stand in the text. %11 and %12 appear
        // early on but take the last two arguments, so a new value belongs at the end of the chain
        // with the next number.
        report.add("flood", "300 TLS connections opened and held from one address",
                   "the run's processes stay within the caps, its memory grows by less than 150 MiB, a partner at "
                   "another address gets in, and 15 s after the flood the run is back to its own processes",
                   QString("%1 handshakes completed, %12 cut during theirs, in %2 s, %3 closed by the server; the run's processes at most %4 while "
                           "they were held (%11 at the peak of the opening; its own %5); memory (PSS) at most +%6 MiB; "
                           "partner in: %7 after %8 ms; back to its own processes: %9; clean end: %10 (before: 303 "
                           "processes, +1010 MiB)")
                       .arg(flooded.value("opened").toInt())
                       .arg(flooded.value("opening_s").toDouble())
                       .arg(flooded.value("closed_by_server").toInt())
                       .arg(most_while_held)
                       .arg(own.size())
                       .arg(grown_mib)
                       .arg(partner_in ? "yes" : "no")
                       .arg(partner_login)
                       .arg(back ? "yes" : "no")
                       .arg(ended ? "yes" : "no")
                       .arg(most_processes)
                       .arg(flooded.value("failed").toInt()),
                   ok);
        QVERIFY2(ok, qPrintable(QJsonDocument(flooded).toJson(QJsonDocument::Compact) +
                                QString(" processes %1 (%2 at the peak) pss +%3 MiB")
                                    .arg(most_while_held)
                                    .arg(most_processes)
                                    .arg(grown_mib)));
    }

    void a_partner_whose_network_vanishes_is_seen_gone()
    {
        // the partner on another host; its network goes away without a word
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const Started started = bring_up(run, *desktop);
        QVERIFY(started.ok);
        // This partner stays connected, unlike those of visit(), so there is a live session to
        // lose when the link goes down.
        RemotePartner partner(run.web_port(), started.password, {}, FarHost::NEAR_ADDRESS, far.launcher());
        QCOMPARE(partner.wait_connected().value("auth").toString(), QString("ok"));
        const QString left = QString("Партнёр %1 отключился от рабочего стола.").arg(FarHost::FAR_ADDRESS);
        // The launcher must have announced the partner before the link is cut; otherwise there
        // would be nobody whose leaving it could report.
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(QString("Партнёр %1 подключился").arg(FarHost::FAR_ADDRESS)),
                                 10000);
        QVERIFY(far.cut());
        QElapsedTimer since_cut;
        since_cut.start();
        // Waits up to 90 s although 60 s is the bound, so that a late notice goes into the report
        // with its time instead of looking like none at all.
        while (!run.standard_output().contains(left) && since_cut.elapsed() < 90000)
            QTest::qWait(100); // the launcher's output is read while events are processed
        const qint64 told_after = since_cut.elapsed();
        const bool told = run.standard_output().contains(left);
        const bool ended = end_by_window(run, *desktop);
        const bool ok = told && told_after <= 60000 && ended;
        report.add("dead partners", "a logged-in partner's network vanishes (its link goes down: no FIN, no reset)",
                   "the user is told within a minute that the partner left",
                   QString("told: %1, after %2 s; clean end: %3")
                       .arg(told ? "yes" : "no")
                       .arg(told_after / 1000.0, 0, 'f', 1)
                       .arg(ended ? "yes" : "no"),
                   ok);
        QVERIFY2(ok, qPrintable(run.standard_output()));
    }

    void the_partners_hands_leave_with_their_control_data()
    {
        // the stream the partner sends (keys a second, 0: all at once),
        // the user's action, and what was seen before the input left the
        // window's loop
        QTest::addColumn<int>("rate");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("before");
        QTest::newRow("a burst of 300 characters the layout lacks and 300 z; \"Только просмотр\" a moment later")
            << 0 << lent_symbols(300) + QVector<QString>(300, QString::number(0x7a)).toList() << "Только просмотр"
            << "all 300 z typed over the next 30 s; a second partner's login timed out after 10 s";
        QTest::newRow("30 characters the layout lacks a second for 6 s; \"Отключить\" a moment later")
            << 30 << lent_symbols(180) << "Отключить" << "111 of 175 keystrokes landed after \"Отключить\"";
    }
    void the_partners_hands_leave_with_their_control()
    {
        QFETCH(int, rate);
        QFETCH(QStringList, keys);
        QFETCH(QString, choice);
        QFETCH(QString, before);
        desktop->run("setxkbmap", {"-layout", "us", "-option", ""});
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        InputRecorder recorder(*desktop);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        QVERIFY2(run.wait_for_address(), qPrintable(run.standard_error()));
        const QString password = desktop->copy_password(desktop->wait_for_window("Veskor"));
        FarHost far;
        QVERIFY(far.ok());
        const QStringList others = far.add_addresses(2);
        QCOMPARE(others.size(), 2);
        Controller partner(run.web_port(), password, far);
        QCOMPARE(partner.ask().value("auth").toString(), QString("ok"));
        QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — управление разрешено").arg(FarHost::FAR_ADDRESS)).isEmpty());
        recorder.focus();
        recorder.clear();
        partner.ask("stream " + QString::number(rate) + " " + keys.join(' '), rate == 0 ? 30000 : 0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.pressed_now().size() >= 5, 20000);
        // another partner logs in while the stream is put on the desktop
        QElapsedTimer login;
        login.start();
        auto second = std::make_unique<Controller>(run.web_port(), password, far, others.at(0));
        const bool second_in = second->ask({}, 10000).value("auth").toString() == "ok";
        const qint64 second_ms = login.elapsed();
        // it leaves again: its notification would offer the same actions
        second.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(QString("Партнёр %1 отключился").arg(others.at(0))), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.pressed_now().size() >= 10, 20000);
        // the click counts from when the launcher has it: the notification
        // replaced, or the partner told gone (dunst's menu returns before
        // the launcher hears of the choice, and a batch of lent keys is put
        // on the desktop within a millisecond)
        QVERIFY(desk.pick(choice));
        if (choice == "Отключить")
            QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(QString("Партнёр %1 отключился").arg(FarHost::FAR_ADDRESS)), 10000);
        else
            QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — только просмотр").arg(FarHost::FAR_ADDRESS)).isEmpty());
        const int at_click = recorder.pressed_now().size();
        if (rate != 0)
            partner.ask({}, 30000);
        QTest::qWait(1000);
        const int after = recorder.pressed_now().size() - at_click;

        // a third partner holds Ctrl and x, then leaves (once)
        qint64 let_go_ms = 0;
        int repeats = 0;
        const bool holds = rate != 0;
        if (holds) {
            auto holder = std::make_unique<Controller>(run.web_port(), password, far, others.at(1));
            QCOMPARE(holder->ask().value("auth").toString(), QString("ok"));
            recorder.focus();
            recorder.clear();
            holder->ask(QString("down %1").arg(keysym_of("Control_L")));
            holder->ask(QString("down %1").arg(keysym_of("x")));
            QTRY_VERIFY_WITH_TIMEOUT(recorder.pressed_now().contains("x+Control"), 10000);
            QElapsedTimer left;
            left.start();
            holder.reset();
            while (any_key_down(*desktop, {"Control_L", "x"}) && left.elapsed() < 10000)
                QTest::qWait(5);
            let_go_ms = left.elapsed();
            const int repeats_before = recorder.pressed_now().size();
            QTest::qWait(1000);
            repeats = recorder.pressed_now().size() - repeats_before;
        }
        const bool clean = end_by_window(run, *desktop);

        const bool ok = after <= 2 && second_in && let_go_ms < 1000 && repeats == 0 && clean;
        report.add("partner's hands", QTest::currentDataTag(),
                   "no keystroke lands after the click; a second partner logs in meanwhile within 10 s",
                   QString("%1 of %2 keystrokes landed before the click, %3 after it; second partner in: %4 after %5 ms; "
                           "clean end: %6 (before: %7)")
                       .arg(at_click).arg(keys.size()).arg(after).arg(second_in ? "yes" : "no").arg(second_ms)
                       .arg(clean ? "yes" : "no").arg(before),
                   after <= 2 && second_in && clean);
        if (holds)
            report.add("partner's hands", "a partner holds Ctrl and x, then leaves",
                   "both are let go of within a second; nothing repeats after",
                   QString("let go of after %1 ms; %2 repeats in the next second (before: both stayed down, x repeating as "
                           "Ctrl+x, 133 events in 3 s and still going at 8 s)")
                       .arg(let_go_ms).arg(repeats),
                   let_go_ms < 1000 && repeats == 0);
        QVERIFY2(ok, qPrintable(QString("after %1, second %2, let go %3 ms, repeats %4").arg(after).arg(second_in).arg(let_go_ms).arg(repeats)));
    }

    // MARKER, :N and HOMEDIR in the values are placeholders, filled in by the test function once
    // the display and the temporary directories are known.
    void hostile_environment_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("DISPLAY with command substitution") << "DISPLAY" << "$(touch MARKER):N";
        QTest::newRow("DISPLAY with backticks") << "DISPLAY" << "`touch MARKER`:N";
        QTest::newRow("DISPLAY with ;") << "DISPLAY" << ":N;touch MARKER";
        QTest::newRow("DISPLAY with |") << "DISPLAY" << ":N|touch MARKER";
        QTest::newRow("DISPLAY with a glob") << "DISPLAY" << "*";
        QTest::newRow("DISPLAY with a newline") << "DISPLAY" << ":N\ntouch MARKER";
        QTest::newRow("DISPLAY of 100 kB") << "DISPLAY" << QString(100000, 'a') + ":N";
        QTest::newRow("HOME with spaces and shell syntax") << "HOME" << "HOMEDIR/a b;$(touch MARKER)`touch MARKER`";
        QTest::newRow("XAUTHORITY naming a directory") << "XAUTHORITY" << "HOMEDIR";
        QTest::newRow("XAUTHORITY naming a missing file") << "XAUTHORITY" << "HOMEDIR/missing";
    }
    void hostile_environment()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QTemporaryDir base, work;
        const QString marker = work.filePath("MARKER");
        // With display :5 the value ":N;touch MARKER" becomes ":5;touch " and the marker's full
        // path. If a shell ever ran that text, the marker file would exist afterwards.
        value.replace("MARKER", marker).replace(":N", desktop->display()).replace("HOMEDIR", base.path());
        QString home = base.path();
        // A hostile HOME must really exist, or the run would fail for want of it. The marker's
        // path inside the name brings slashes with it, so several nested directories are made.
        if (variable == "HOME") {
            home = value;
            QVERIFY(QDir().mkpath(home));
        }
        SharingRun run(*desktop, home, {variable + "=" + value});
        bool worked = false;
        // Two endings are accepted: the sharing comes up and is used once and closed, or the
        // launcher refuses. Which of them a value leads to is not fixed here.
        if (run.wait_for_address(60000)) {
            const QString window = desktop->wait_for_window("Veskor");
            const QString password = desktop->copy_password(window);
            worked = RemotePartner::visit(run.web_port(), password).value("auth").toString() == "ok";
            check_secrets(run, password, home);
            desktop->run("wmctrl", {"-c", "Veskor"});
        }
        // Waits for the exit on either path: after the window was closed above, or after a
        // refusal, where there is no window to close.
        const bool ended = run.wait_for_exit(60000);
        const QString errors = run.standard_error();
        const bool refused = errors.contains("Нет доступа к дисплэю.") || errors.contains("Не удалось показать окно");
        const bool nothing_left = run.wait_until_nothing_remains();
        const bool injected = QFile::exists(marker);
        // The status must fit the outcome: 0 after a sharing that worked, anything else after a
        // refusal. A run that did neither, or printed a refusal and still ended with 0, fails.
        const bool ok = ended && !injected && nothing_left && ((worked && run.status() == 0) || (refused && run.status() != 0));
        // Both refusal messages begin with the Cyrillic letter searched for here, so the report
        // tends to show the refusal itself and not an earlier line in Latin letters.
        report.add("hostile input", QTest::currentDataTag(),
                   "no foreign command runs; a working sharing or a Russian refusal; nothing left",
                   QString("%1; status %2; injected command ran: %3; nothing left: %4")
                       .arg(worked ? "sharing worked" : "refused: " + first_line_of(errors, "Н"))
                       .arg(run.status())
                       .arg(injected ? "yes" : "no")
                       .arg(nothing_left ? "yes" : "no"),
                   ok);
        QVERIFY2(ok, qPrintable(errors));
    }

    void key_never_served_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("/novnc.pem") << "/novnc.pem";
        QTest::newRow("/./novnc.pem") << "/./novnc.pem";
        // %2e is an encoded dot. The dots are sent encoded so that they reach the server as they
        // are and are not resolved on the way.
        QTest::newRow("/%2e%2e/novnc.pem") << "/%2e%2e/novnc.pem";
        QTest::newRow("/app/../novnc.pem") << "/app/%2e%2e/novnc.pem";
        QTest::newRow("directory listing") << "/";
    }
    void key_never_served()
    {
        QFETCH(QString, path);
        // One run serves all the rows: the first row starts it and the row named "directory
        // listing" ends it. That row must stay the last, as a row after it would start a run that
        // nothing here closes.
        static std::unique_ptr<SharingRun> shared;
        static QTemporaryDir home;
        if (!shared) {
            shared = std::make_unique<SharingRun>(*desktop, home.path());
            QVERIFY(shared->wait_for_address());
        }
        const auto answer = RemotePartner::fetch(shared->web_port(), path);
        // The file's name counts as a leak as well as its content, which is what makes the
        // directory listing a useful row. A status of 0 fails too, so a request without an answer
        // does not pass for a refusal.
        const bool leaked = answer.second.contains("PRIVATE KEY") || answer.second.contains("novnc.pem");
        report.add("secrets", "GET " + path, "the TLS key is never served",
                   QString("status %1, key or its name in the answer: %2").arg(answer.first).arg(leaked ? "yes" : "no"),
                   !leaked && answer.first != 0);
        QVERIFY(!leaked && answer.first != 0);
        if (QString(QTest::currentDataTag()) == "directory listing") {
            // Nothing so far has waited for the window, and closing it before it is there would do
            // nothing.
            desktop->wait_for_window("Veskor");
            QVERIFY(end_by_window(*shared, *desktop));
            shared.reset();
        }
    }

    // Has to come after the cases that call check_secrets. Run alone it fails, since with no
    // checks made an empty list of violations would prove nothing.
    void secrets_across_all_cases()
    {
        report.add("secrets", QString("password in process lists, environments, output and files (%1 runs checked)").arg(secret_checks),
                   "only in the run's own password file, mode 0600",
                   secret_violations.isEmpty() ? "nowhere else" : secret_violations.join(", "),
                   secret_violations.isEmpty() && secret_checks > 0);
        QVERIFY(secret_checks > 0);
        QVERIFY2(secret_violations.isEmpty(), qPrintable(secret_violations.join(", ")));
    }
};

// Creates an application object without a GUI, whose event loop the waits and child processes of
// these cases use; the windows belong to other programs.
QTEST_GUILESS_MAIN(TestReliability)
#include "tst_reliability.moc"
