// A partner whose link drops and comes back: the partner's page (Chromium on
// a host of the test's own) logs in again by itself, without the password
// typed again, and shows the desktop within seconds of the link's return;
// the user hears once that the partner left and once that they came back.
// When the password changed meanwhile, the page asks for it.
#include "desktop.h"
#include "farhost.h"
#include "partnerpage.h"
#include "sharingrun.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// How long the link is down, and how soon after its return the partner
// sees the desktop again.
constexpr int OUTAGE_MS = 10000;
constexpr int BACK_WITHIN_MS = 5000;

// The run's lines about the far host's partner, in order: "in" and "out".
QStringList comings_and_goings(SharingRun &run)
{
    QStringList told;
    const QString in = QString("Партнёр %1 подключился к рабочему столу.").arg(FarHost::FAR_ADDRESS);
    const QString out = QString("Партнёр %1 отключился от рабочего стола.").arg(FarHost::FAR_ADDRESS);
    for (const QString &line : run.standard_output().split('\n')) {
        if (line == in)
            told << "in";
        else if (line == out)
            told << "out";
    }
    return told;
}

QString colour_name(const QList<int> &rgb)
{
    return QString("#%1%2%3").arg(rgb[0], 2, 16, QChar('0')).arg(rgb[1], 2, 16, QChar('0')).arg(rgb[2], 2, 16, QChar('0'));
}

QString as_words(const QList<int> &rgb)
{
    return QString("%1 %2 %3").arg(rgb[0]).arg(rgb[1]).arg(rgb[2]);
}

} // namespace

class TestDroppedLink : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void the_page_comes_back_by_itself_data()
    {
        QTest::addColumn<bool>("whole_link");
        // the partner's own network goes (the browser hears of it), or a
        // path further on stops carrying their packets (nothing tells; the
        // old connection's end then arrives with the path's return, about
        // when the page logs in again)
        QTest::newRow("the partner's link goes down") << true;
        QTest::newRow("the path loses the partner's packets") << false;
    }

    void the_page_comes_back_by_itself()
    {
        QFETCH(bool, whole_link);
        desktop->run("xsetroot", {"-solid", "#336699"});
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        PartnerPage page(far, "droppedlink.mjs", {run.address(), password, FarHost::NEAR_ADDRESS});
        const QJsonObject connected = page.wait_for("connected");
        QVERIFY2(connected.value("connected").toBool(), qPrintable(as_text(connected)));
        QVERIFY(connected.value("asked").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(comings_and_goings(run), QStringList{"in"}, 20000);

        QStringList expected{"in"};
        QList<qint64> back_ms;
        for (int outage = 1; outage <= 5; ++outage) {
            QVERIFY(whole_link ? far.cut() : far.cut(FarHost::FAR_ADDRESS));
            QElapsedTimer down;
            down.start();
            // the desktop changes while the partner cannot see it: the colour
            // they see next came over the new connection. It changes at the
            // end: the server, whose changes go unanswered meanwhile, would
            // find the partner gone by itself in the outage's first seconds
            const QList<int> colour{0x20 * outage, 0x80, 0xff - 0x20 * outage};
            QTest::qWait(int(std::max<qint64>(0, OUTAGE_MS - 1000 - down.elapsed())));
            desktop->run("xsetroot", {"-solid", colour_name(colour)});
            QTest::qWait(int(std::max<qint64>(0, OUTAGE_MS - down.elapsed())));
            QVERIFY(far.restore());
            QElapsedTimer back;
            back.start();
            page.send("see " + as_words(colour));
            const QJsonObject seen = page.wait_for("seen");
            const qint64 took = back.elapsed();
            QVERIFY2(seen.contains("seen"), qPrintable(as_text(seen)));
            back_ms << took;
            qInfo("outage %d: the desktop seen again %lld ms after the link's return (%s)", outage, took,
                  qPrintable(as_text(seen)));
            // without the password typed again, over a new connection
            QVERIFY2(!seen.value("asked").toBool(), qPrintable(as_text(seen)));
            QCOMPARE(seen.value("connections").toInt(), outage + 1);
            QVERIFY2(took <= BACK_WITHIN_MS, qPrintable(QString("%1 ms").arg(took)));
            // told once that the partner left, once that they came back
            expected << "out" << "in";
            QTRY_VERIFY2_WITH_TIMEOUT(comings_and_goings(run) == expected, qPrintable(comings_and_goings(run).join(' ') + "\n" + run.standard_output().right(3000)), 30000);
            qInfo("outage %d: told %lld ms after the link's return", outage, back.elapsed());
        }
        qInfo("back after each outage (ms): %s",
              qPrintable(QString::number(back_ms[0]) + ", " + QString::number(back_ms[1]) + ", " +
                         QString::number(back_ms[2]) + ", " + QString::number(back_ms[3]) + ", " +
                         QString::number(back_ms[4])));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void a_changed_password_is_asked_for()
    {
        desktop->run("xsetroot", {"-solid", "#336699"});
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        const QStringList guessers = far.add_addresses(5);
        QCOMPARE(guessers.size(), 5);
        PartnerPage page(far, "droppedlink.mjs", {run.address(), password, FarHost::NEAR_ADDRESS});
        const QJsonObject connected = page.wait_for("connected");
        QVERIFY2(connected.value("connected").toBool(), qPrintable(as_text(connected)));
        QTRY_COMPARE_WITH_TIMEOUT(comings_and_goings(run), QStringList{"in"}, 20000);

        // while the partner's path is lost, others guess (two wrong
        // passwords an address, never held back): the tenth calls for a new
        // password
        QVERIFY(far.cut(FarHost::FAR_ADDRESS));
        QString wrong = password;
        wrong[3] = QChar('0' + (password[3].digitValue() + 1) % 10);
        for (const QString &source : guessers) {
            for (int guess = 0; guess < 2; ++guess) {
                QProcess client;
                const QStringList command = far.launcher() + QStringList{"/usr/bin/python3", RFB_CLIENT,
                                                                         QString::number(run.web_port()), wrong, "--host",
                                                                         FarHost::NEAR_ADDRESS, "--source", source};
                client.start(command.first(), command.mid(1));
                QVERIFY(client.waitForFinished(40000));
                QVERIFY2(client.readAllStandardOutput().contains("\"failed\""), qPrintable(source));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains("пароль сменён"), 20000);
        QString fresh;
        QTRY_VERIFY_WITH_TIMEOUT((fresh = desktop->copy_password(desktop->wait_for_window("Veskor"))) != password, 20000);
        const QList<int> colour{0xc0, 0x40, 0x20};
        desktop->run("xsetroot", {"-solid", colour_name(colour)});

        // the path stays lost until the page has given its connection up: a
        // shorter loss goes unnoticed, and the page then just carries on
        page.send("gone");
        const QJsonObject gone = page.wait_for("gone");
        QVERIFY2(gone.value("gone").toBool(), qPrintable(as_text(gone)));

        // back: the kept password no longer opens, and the page asks by itself
        QVERIFY(far.restore());
        page.send("asked");
        const QJsonObject asked = page.wait_for("asked", 60000);
        QVERIFY2(asked.value("asked").toBool(), qPrintable(as_text(asked)));
        QCOMPARE(asked.value("connections").toInt(), 1);
        page.send("password " + fresh);
        page.send("see " + as_words(colour));
        const QJsonObject seen = page.wait_for("seen");
        QVERIFY2(seen.contains("seen"), qPrintable(as_text(seen)));
        QCOMPARE(seen.value("connections").toInt(), 2);
        QTRY_VERIFY2_WITH_TIMEOUT(comings_and_goings(run) == (QStringList{"in", "out", "in"}),
                                  qPrintable(comings_and_goings(run).join(' ')), 30000);
        // the partner's old password was taken for the one told before: not held back
        QVERIFY2(!run.standard_output().contains(QString("С адреса %1").arg(FarHost::FAR_ADDRESS)),
                 qPrintable(run.standard_output()));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }
};

QTEST_GUILESS_MAIN(TestDroppedLink)
#include "tst_droppedlink.moc"
