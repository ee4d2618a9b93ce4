#include "announcer.h"
#include "novnc.h"

#include <QtTest>
#include <array>
#include <set>

class TestNovnc : public QObject {
    Q_OBJECT
private slots:
    void password_shape_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("the run's length") << int(Novnc::PASSWORD_LENGTH);
        QTest::newRow("empty") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("longer than one read of randomness") << 100;
    }
    void password_shape()
    {
        QFETCH(int, length);
        const std::string password = Novnc::generate_password(length);
        QCOMPARE(int(password.size()), length);
        for (char c : password)
            QVERIFY2(c >= '0' && c <= '9', password.c_str());
    }

    void digits_are_spread_evenly()
    {
        // 700,000 digits, a chi-square test against the uniform spread. A
        // pick of byte % 10 without rejection favours 0..5 by 26:25 and
        // scores about 250; a fair pick stays below the 46 that a fair one
        // passes with a chance of one in a million (9 degrees of freedom).
        const int PASSWORDS = 100000;
        std::array<double, 10> counts{};
        std::array<int, 10> first_counts{};
        for (int i = 0; i < PASSWORDS; ++i) {
            const std::string password = Novnc::generate_password(Novnc::PASSWORD_LENGTH);
            ++first_counts[password[0] - '0'];
            for (char c : password)
                ++counts[c - '0'];
        }
        const double expected = PASSWORDS * Novnc::PASSWORD_LENGTH / 10.0;
        double chi_square = 0;
        for (double count : counts)
            chi_square += (count - expected) * (count - expected) / expected;
        QVERIFY2(chi_square < 46, qPrintable(QString("chi-square %1").arg(chi_square)));
        // every digit, "0" included, stands first in about a tenth of them
        for (int digit = 0; digit < 10; ++digit)
            QVERIFY2(first_counts[digit] > PASSWORDS / 10 * 9 / 10, qPrintable(QString::number(digit)));
    }

    void guessing_addresses_in_russian_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1 << "с 1 адреса";
        QTest::newRow("2") << 2 << "с 2 адресов";
        QTest::newRow("5") << 5 << "с 5 адресов";
        QTest::newRow("11") << 11 << "с 11 адресов";
        QTest::newRow("21") << 21 << "с 21 адреса";
        QTest::newRow("111") << 111 << "с 111 адресов";
        QTest::newRow("256") << 256 << "с 256 адресов";
    }
    void guessing_addresses_in_russian()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(Announcer::from_addresses(count)), text);
    }

    void runs_differ()
    {
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i)
            seen.insert(Novnc::generate_password(Novnc::PASSWORD_LENGTH));
        // 200 draws from 10^7: a repeat is a 0.2 % event, many are a fault
        QVERIFY(seen.size() >= 199);
    }
};

QTEST_GUILESS_MAIN(TestNovnc)
#include "tst_novnc.moc"
