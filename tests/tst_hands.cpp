// Who may act, as the one record tells it to the proxy's process of each
// partner: a change reaches the mirror before it returns, for a bound
// client only, and a client gone or a server ended takes its rights along;
// while a partner who may only watch is in, the user's copies wait.
#include "hands.h"

#include <QtTest>
#include <string>
#include <vector>

class TestHands : public QObject {
    Q_OBJECT

private slots:
    void changes_reach_the_proxy_at_once_data()
    {
        // `steps`: "bind CLIENT PID", "act CLIENT", "watch CLIENT",
        // "forget CLIENT", "clear"; `told`: the mirror's calls, "PID+" or "PID-"
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<int>("revoked"); // how often the desktop's side heard
        QTest::newRow("bound, then acting and watching")
            << QStringList{"bind 0x1 100", "act 0x1", "watch 0x1"} << QStringList{"100+", "100-"} << 1;
        QTest::newRow("acting before it is bound: told when bound")
            << QStringList{"act 0x1", "bind 0x1 100", "watch 0x1"} << QStringList{"100+", "100-"} << 1;
        QTest::newRow("never bound: the proxy never told")
            << QStringList{"act 0x1", "watch 0x1"} << QStringList{} << 1;
        QTest::newRow("watching twice: told once") << QStringList{"bind 0x1 100", "act 0x1", "watch 0x1", "watch 0x1"}
                                                   << QStringList{"100+", "100-"} << 1;
        QTest::newRow("gone: no longer acting, and forgotten")
            << QStringList{"bind 0x1 100", "act 0x1", "forget 0x1", "act 0x1"} << QStringList{"100+", "100-"} << 1;
        QTest::newRow("the server ended: everyone, and the ids are new after")
            << QStringList{"bind 0x1 100", "bind 0x2 200", "act 0x1", "act 0x2", "clear", "act 0x1"}
            << QStringList{"100+", "200+", "100-", "200-"} << 1;
    }
    void changes_reach_the_proxy_at_once()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, told);
        QFETCH(int, revoked);
        Hands hands;
        apply(hands, steps, told, revoked);
    }

    void a_partner_who_only_watches_holds_the_users_copies_back_data()
    {
        // `steps` as above; `watching` after each step
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("watching");
        QTest::newRow("nobody in") << QStringList{"clear"} << "n";
        QTest::newRow("let in to act, then set to watch, then to act")
            << QStringList{"act 0x1", "watch 0x1", "act 0x1"} << "nyn";
        QTest::newRow("let in to watch, and gone") << QStringList{"watch 0x1", "forget 0x1"} << "yn";
        QTest::newRow("one acts, one watches, the watcher leaves")
            << QStringList{"act 0x1", "watch 0x2", "forget 0x2", "forget 0x1"} << "nynn";
        QTest::newRow("the server ended") << QStringList{"watch 0x1", "act 0x2", "clear"} << "yyn";
    }
    void a_partner_who_only_watches_holds_the_users_copies_back()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, watching);
        Hands hands;
        int changes = 0;
        hands.on_change([&] { ++changes; });
        QString seen;
        bool before = false;
        for (const QString &step : steps) {
            const int changes_before = changes;
            apply(hands, {step}, {}, -1);
            seen += hands.anyone_watching() ? 'y' : 'n';
            // a change of who watches is always told
            if (hands.anyone_watching() != before)
                QVERIFY2(changes > changes_before, qPrintable(step));
            before = hands.anyone_watching();
        }
        QCOMPARE(seen, watching);
    }

private:
    // Runs `steps` on `hands`; checks the mirror's calls and the
    // revocations unless `revoked` is -1.
    void apply(Hands &hands, const QStringList &steps, const QStringList &told, int revoked)
    {
        QStringList calls;
        int revocations = 0;
        hands.mirror_to([&](pid_t handler, bool may_act) { calls << QString("%1%2").arg(handler).arg(may_act ? '+' : '-'); });
        hands.on_revoked([&] { ++revocations; });
        for (const QString &step : steps) {
            const QStringList words = step.split(' ');
            const std::string client = words.value(1).toStdString();
            if (words[0] == "bind")
                hands.bind(client, words[2].toInt());
            else if (words[0] == "act")
                hands.set(client, true);
            else if (words[0] == "watch")
                hands.set(client, false);
            else if (words[0] == "forget")
                hands.forget(client);
            else
                hands.clear();
        }
        if (revoked < 0)
            return;
        QCOMPARE(calls, told);
        QCOMPARE(revocations, revoked);
    }
};

QTEST_APPLESS_MAIN(TestHands)
#include "tst_hands.moc"
