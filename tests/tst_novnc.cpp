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

    void run_length_is_seven() { QCOMPARE(Novnc::PASSWORD_LENGTH, 7); }

    void digits_are_spread_evenly()
    {
        // 70,000 digits: each expected 7,000 times; a biased pick (for
        // instance byte % 10 without rejection) gives 0..5 about 7,280.
        std::array<int, 10> counts{};
        std::array<int, 10> first_counts{};
        for (int i = 0; i < 10000; ++i) {
            const std::string password = Novnc::generate_password(Novnc::PASSWORD_LENGTH);
            ++first_counts[password[0] - '0'];
            for (char c : password)
                ++counts[c - '0'];
        }
        for (int digit = 0; digit < 10; ++digit) {
            QVERIFY2(counts[digit] > 6650 && counts[digit] < 7350, qPrintable(QString("digit %1: %2").arg(digit).arg(counts[digit])));
            // "0" may stand first
            QVERIFY(first_counts[digit] > 800);
        }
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
