// The proxy's gate reading the launcher's list: who it turns away, the one
// network it lets through while everyone else is, and that it tells the
// launcher of every address it is asked about, turned away or not.
#include "gatelist.h"
#include "peeraddress.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestGate : public QObject {
    Q_OBJECT

private slots:
    void the_gate_follows_the_list_data()
    {
        // the connection's address; everyone turned away; the network let
        // through all the same, named by one of its addresses; groups listed
        // on their own; this machine's own addresses; whether it gets in
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("everyone");
        QTest::addColumn<QString>("through");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<bool>("in");
        const QStringList none;
        QTest::newRow("an empty list") << "198.51.100.7" << false << "" << none << none << true;
        QTest::newRow("everyone") << "198.51.100.7" << true << "" << none << none << false;
        QTest::newRow("the network let through") << "198.51.100.7" << true << "198.51.100.200" << none << none << true;
        QTest::newRow("another network") << "198.51.101.7" << true << "198.51.100.200" << none << none << false;
        QTest::newRow("a paused address of the network let through")
            << "198.51.100.7" << true << "198.51.100.200" << QStringList{"198.51.100.7"} << none << false;
        QTest::newRow("an IPv6 /48 let through")
            << "2001:db8:1:2::5" << true << "2001:db8:1:ff::1" << none << none << true;
        QTest::newRow("an IPv6 /48 next to it")
            << "2001:db8:2::5" << true << "2001:db8:1:ff::1" << none << none << false;
        QTest::newRow("a paused /64 of the /48 let through")
            << "2001:db8:1:2::5" << true << "2001:db8:1:ff::1" << QStringList{"2001:db8:1:2::/64"} << none << false;
        QTest::newRow("IPv4-mapped, its network let through")
            << "::ffff:198.51.100.7" << true << "198.51.100.200" << none << none << true;
        QTest::newRow("this machine's address, loopback let through")
            << "192.0.2.2" << true << "127.0.0.1" << none << QStringList{"192.0.2.2"} << true;
        QTest::newRow("the exception alone turns nobody away")
            << "198.51.101.7" << false << "198.51.100.200" << none << none << true;
        QTest::newRow("a network listed on its own")
            << "198.51.100.7" << false << "" << QStringList{"198.51.100.0/24"} << none << false;
    }
    void the_gate_follows_the_list()
    {
        QFETCH(QString, address);
        QFETCH(bool, everyone);
        QFETCH(QString, through);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, local);
        QFETCH(bool, in);
        // the list as the launcher writes it, networks named as it names them
        std::vector<std::string> refused_groups, local_addresses;
        for (const QString &group : refused)
            refused_groups.push_back(group.toStdString());
        for (const QString &own : local)
            local_addresses.push_back(own.toStdString());
        std::string network;
        if (!through.isEmpty()) {
            const auto peer = PeerAddress::from_text(through.toStdString());
            QVERIFY(peer);
            network = peer->network();
        }
        const auto listing = GateList().update(everyone, refused_groups, local_addresses, network);
        QVERIFY(listing);
        QTemporaryDir dir;
        QFile file(dir.filePath("turned-away"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(listing->data(), qint64(listing->size()));
        file.close();

        QProcess gate;
        gate.start("/usr/bin/python3", {GATE_CHECK, GATE_DIR, file.fileName(), address});
        QVERIFY(gate.waitForFinished(30000));
        const QStringList answer = QString::fromUtf8(gate.readAllStandardOutput()).split(' ');
        QVERIFY2(answer.size() == 2, qPrintable(gate.readAllStandardError()));
        QCOMPARE(answer.at(0), QString(in ? "in" : "refused"));
        // told of, whatever the verdict, so that every network is seen
        QCOMPARE(answer.at(1).trimmed(), address);
    }

    void the_gate_waits_a_moment_for_the_launcher_data()
    {
        // the list when asked, the list the launcher writes once told of the
        // address (";" between lines), whether the connection gets in
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("in");
        QTest::newRow("everyone turned away, then its network let through") << "*" << "*;+198.51.100.0/24" << true;
        QTest::newRow("another network let through") << "*" << "*;+198.51.101.0/24" << false;
        QTest::newRow("a paused address waits for nothing") << "198.51.100.7" << "" << false;
    }
    void the_gate_waits_a_moment_for_the_launcher()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, in);
        QTemporaryDir dir;
        QFile file(dir.filePath("turned-away"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString(before).replace(';', '\n').toLatin1() + "\n");
        file.close();
        QProcess gate;
        gate.start("/usr/bin/python3", {GATE_CHECK, GATE_DIR, file.fileName(), "198.51.100.7", after});
        QVERIFY(gate.waitForFinished(30000));
        const QStringList answer = QString::fromUtf8(gate.readAllStandardOutput()).split(' ');
        QVERIFY2(answer.size() == 2, qPrintable(gate.readAllStandardError()));
        QCOMPARE(answer.at(0), QString(in ? "in" : "refused"));
        QCOMPARE(answer.at(1).trimmed(), QString("198.51.100.7"));
    }
};

QTEST_GUILESS_MAIN(TestGate)
#include "tst_gate.moc"
