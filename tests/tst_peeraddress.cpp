// Partner addresses as the kernel's socket tables print them, shown as people
// write them, and grouped as the front door counts them.
#include "peeraddress.h"

#include <QtTest>

// QtTest calls from_kernel once for each row of from_kernel_data, and network once for each row of
// network_data, pairing them by the _data suffix.
class TestPeerAddress : public QObject {
    Q_OBJECT

private slots:
    void from_kernel_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("text");
        // A row with empty text stands for input that from_kernel must turn down; its group is
        // then not looked at.
        QTest::addColumn<QString>("group");
        // little-endian words, as /proc/net/tcp{,6} print them on this machine
        QTest::newRow("IPv4 loopback") << "0100007F" << "127.0.0.1" << "127.0.0.0/8";
        // The four bytes stand in reverse: 0302017F read from the back is 7F 01 02 03, which is
        // 127.1.2.3.
        QTest::newRow("another IPv4 loopback address") << "0302017F" << "127.1.2.3" << "127.0.0.0/8";
        QTest::newRow("IPv4-mapped loopback") << "0000000000000000FFFF00000100007F" << "127.0.0.1" << "127.0.0.0/8";
        QTest::newRow("IPv4 192.0.2.7") << "070200C0" << "192.0.2.7" << "192.0.2.7";
        QTest::newRow("IPv4-mapped IPv6") << "0000000000000000FFFF0000070200C0" << "192.0.2.7" << "192.0.2.7";
        // Word by word, B80D0120 becomes 2001:0db8 and 02000100 becomes 0001:0002; these first 64
        // bits make the group.
        QTest::newRow("IPv6 /64") << "B80D0120020001000000000001000000" << "2001:db8:1:2::1" << "2001:db8:1:2::/64";
        QTest::newRow("IPv6 loopback") << "00000000000000000000000001000000" << "::1" << "127.0.0.0/8";
        // One bit away from ::1, this address must not fall into the loopback group.
        QTest::newRow("IPv6 next to loopback") << "00000000000000000000000002000000" << "::2" << "::/64";
        QTest::newRow("not hexadecimal") << "0100007G" << "" << "";
        QTest::newRow("empty") << "" << "" << "";
    }
    void from_kernel()
    {
        QFETCH(QString, hex);
        QFETCH(QString, text);
        QFETCH(QString, group);
        const auto address = PeerAddress::from_kernel(hex.toStdString());
        QCOMPARE(bool(address), !text.isEmpty());
        if (address) {
            QCOMPARE(QString::fromStdString(address->text()), text);
            QCOMPARE(QString::fromStdString(address->group()), group);
            // Both ways in must give equal values, so a mapped address has to equal the plain IPv4
            // one.
            QVERIFY(*address == *PeerAddress::from_text(text.toStdString()));
        }
    }

    void network_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("network");
        QTest::newRow("IPv4") << "192.0.2.7" << "192.0.2.0/24";
        QTest::newRow("IPv4-mapped") << "::ffff:198.51.100.200" << "198.51.100.0/24";
        QTest::newRow("IPv6") << "2001:db8:1:2::1" << "2001:db8:1::/48";
        // The fourth part differs, ff00 against 2, but lies beyond the first 48 bits.
        QTest::newRow("IPv6, another /64 of the same site") << "2001:db8:1:ff00::9" << "2001:db8:1::/48";
        QTest::newRow("loopback") << "127.3.2.1" << "127.0.0.0/8";
        QTest::newRow("IPv6 loopback") << "::1" << "127.0.0.0/8";
    }
    void network()
    {
        QFETCH(QString, text);
        QFETCH(QString, network);
        // The result of from_text is dereferenced unchecked, so a new row needs text that parses.
        QCOMPARE(QString::fromStdString(PeerAddress::from_text(text.toStdString())->network()), network);
    }
};

QTEST_APPLESS_MAIN(TestPeerAddress)
#include "tst_peeraddress.moc"
