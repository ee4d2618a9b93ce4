// Slow requests from many addresses never keep the partner out: 40 addresses
// of another host, four connections each, that complete TLS and then send
// their request a byte every 2 s, as long as they are let; the real partner,
// at an address of its own, logs in five times meanwhile, each time trying
// once a second until it is in, and once through its browser.
#include "desktop.h"
#include "farhost.h"
#include "partnerpage.h"
#include "remotepartner.h"
#include "sharingrun.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <unistd.h>

class TestSlowRequests : public QObject {
    Q_OBJECT

private slots:
    void the_partner_gets_in_past_slow_requests()
    {
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        Desktop desktop(true);
        QVERIFY(desktop.ok());
        QTemporaryDir home;
        SharingRun run(desktop, home.path());
        const QString password = run.wait_for_password(desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        const QStringList sources = far.add_addresses(40, FarHost::Spread::IPv4Networks);
        QCOMPARE(sources.size(), 40);

        const int attack_s = 90;
        QProcess attacker;
        QStringList command = far.launcher();
        command << "/usr/bin/python3" << SLOW_REQUESTS << QString::number(run.web_port()) << QString::number(attack_s) << "4"
                << "--host" << FarHost::NEAR_ADDRESS << "--sources" << sources.join(',');
        attacker.start(command.takeFirst(), command);
        QVERIFY(attacker.waitForStarted());
        // the slow connections are all open before the partner comes
        attacker.waitForFinished(8000);
        QCOMPARE(attacker.state(), QProcess::Running);

        // the partner's browser, its page and the client's files included
        {
            QElapsedTimer opened;
            opened.start();
            PartnerPage page(far, "droppedlink.mjs", {run.address(), password, FarHost::NEAR_ADDRESS});
            const QJsonObject connected = page.wait_for("connected", 90000);
            qInfo("the partner's page in after %lld ms (its browser's start included)", opened.elapsed());
            QVERIFY2(connected.value("connected").toBool(), qPrintable(as_text(connected)));
        }
        QList<qint64> waits;
        for (int login = 0; login < 5 && attacker.state() == QProcess::Running; ++login) {
            QElapsedTimer waiting;
            waiting.start();
            bool in = false;
            while (!in && waiting.elapsed() < 30000) {
                const qint64 began = waiting.elapsed();
                in = RemotePartner::visit_from(FarHost::NEAR_ADDRESS, run.web_port(), password, far.launcher())
                         .value("auth")
                         .toString() == "ok";
                // the next try a second after this one began
                if (!in)
                    attacker.waitForFinished(int(std::max<qint64>(0, began + 1000 - waiting.elapsed())));
            }
            waits << (in ? waiting.elapsed() : 120000);
        }
        attacker.terminate();
        attacker.waitForFinished(10000);
        qInfo("the attacker: %s", attacker.readAllStandardOutput().constData());
        QStringList shown;
        for (qint64 ms : waits)
            shown << QString::number(ms / 1000.0, 'f', 1);
        qInfo("the partner in after %s s", qPrintable(shown.join(", ")));
        QCOMPARE(waits.size(), 5);
        std::sort(waits.begin(), waits.end());
        QVERIFY2(waits.at(2) <= 10000, qPrintable(shown.join(", ")));

        SharingRun::close_window(desktop);
        EXPECT_CLEAN_END(run, 0);
    }
};

QTEST_GUILESS_MAIN(TestSlowRequests)
#include "tst_slowrequests.moc"
