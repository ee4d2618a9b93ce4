// One user's runs keep to one budget of guesses: two runs of one home on two
// displays, guessed at from many addresses of another host at once, judge
// no more passwords a minute together than one run would; each run knows its
// guesses from its own connections, so the other's never count against it.
#include "desktop.h"
#include "farhost.h"
#include "guessbudget.h"
#include "sharingrun.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

class TestUserBudget : public QObject {
    Q_OBJECT

private slots:
    void two_runs_of_one_user_share_the_budget()
    {
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        QTemporaryDir home; // one user, one home
        Desktop first_desktop(true), second_desktop(true);
        QVERIFY(first_desktop.ok() && second_desktop.ok());
        SharingRun first(first_desktop, home.path()), second(second_desktop, home.path());
        const QString first_password = first.wait_for_password(first_desktop);
        const QString second_password = second.wait_for_password(second_desktop);
        QVERIFY(!first_password.isEmpty() && !second_password.isEmpty());

        // 8 connections at each run, each guess from the next of 50
        // addresses in networks of their own, for most of a minute
        const int attack_s = 55;
        const QStringList sources = far.add_addresses(100, FarHost::Spread::IPv4Networks);
        QCOMPARE(sources.size(), 100);
        const auto guess_at = [&](QProcess &guesser, const SharingRun &run, const QString &avoid, const QStringList &from) {
            QStringList command = far.launcher();
            command << "/usr/bin/python3" << GUESSER << QString::number(run.web_port()) << QString::number(attack_s) << "8"
                    << avoid << "--host" << FarHost::NEAR_ADDRESS << "--sources" << from.join(',');
            guesser.start(command.takeFirst(), command);
        };
        QProcess at_first, at_second;
        guess_at(at_first, first, first_password, sources.mid(0, 50));
        guess_at(at_second, second, second_password, sources.mid(50));
        QVERIFY(at_first.waitForFinished((attack_s + 60) * 1000) && at_second.waitForFinished(60000));
        const QJsonObject first_counts = QJsonDocument::fromJson(at_first.readAllStandardOutput()).object();
        const QJsonObject second_counts = QJsonDocument::fromJson(at_second.readAllStandardOutput()).object();
        const int first_judged = first_counts.value("failed").toInt(), second_judged = second_counts.value("failed").toInt();
        const QString counts = QJsonDocument(first_counts).toJson(QJsonDocument::Compact) + " " +
                               QJsonDocument(second_counts).toJson(QJsonDocument::Compact);
        qInfo("judged: %d at the first run, %d at the second", first_judged, second_judged);

        QVERIFY2(first_judged + second_judged <= GuessBudget::PER_MINUTE, qPrintable(counts));
        QVERIFY2(first_counts.value("accepted").toInt() == 0 && second_counts.value("accepted").toInt() == 0, qPrintable(counts));
        // the budget is spent over both: neither run shut the other out
        QVERIFY2(first_judged > 0 && second_judged > 0, qPrintable(counts));

        SharingRun::close_window(first_desktop);
        SharingRun::close_window(second_desktop);
        QCOMPARE(first.end_problem(0, true), QString());
        QCOMPARE(second.end_problem(0, true), QString());
    }
};

QTEST_GUILESS_MAIN(TestUserBudget)
#include "tst_userbudget.moc"
