// The user stays in charge of each partner, on a real desktop with a real
// notification daemon: the address stays in sight until a partner is in, and
// comes back when the last one leaves; who is in is shown for as long as they stay; "Только
// просмотр", "Разрешить управление" and "Отключить" act on that partner at
// once; --view-only lets nobody act; --ask asks in a dialog of the tool's own
// and never holds up the partners already in.
#include "desktop.h"
#include "farhost.h"
#include "hostprobe.h"
#include "notificationdesk.h"
#include "partnerhands.h"
#include "processtable.h"
#include "sharingrun.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QtTest>
#include <csignal>
#include <memory>

// Xlib last: its macros would clash with Qt's names
#include <X11/Xlib.h>
// a macro of Xlib's that would hide ProcessTable::Status
#undef Status

namespace {

const int KEYSYM_Q = 0x71;

// The root window's cut buffer, where the server puts a partner's paste,
// as hexadecimal bytes.
QByteArray cut_buffer(const Desktop &desktop)
{
    // xprop's 8x format: each byte as 0x..
    const QString shown = desktop.run("xprop", {"-root", "-f", "CUT_BUFFER0", "8x", "CUT_BUFFER0"});
    QByteArray hex;
    static const QRegularExpression byte("0x([0-9a-f]{1,2})");
    for (auto match = byte.globalMatch(shown.section('=', 1)); match.hasNext();)
        hex += match.next().captured(1).rightJustified(2, '0').toLatin1();
    return hex;
}

} // namespace

class TestPartners : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

    // The partner clicks into the recorder and types; what arrived. A
    // partner who may not act is given time enough for events to show.
    QStringList act(Controller &partner, InputRecorder &recorder, int within_ms)
    {
        recorder.clear();
        recorder.focus();
        partner.ask(QString("click %1 %2").arg(recorder.inside_x).arg(recorder.inside_y));
        partner.ask(QString("key %1").arg(KEYSYM_Q));
        // the frame after the events: the server has handled them by then
        partner.ask("frame");
        return recorder.received(within_ms);
    }

    // Whether the partner's click and key come to arrive, once the change the
    // user made has reached the server; a few tries within `timeout_ms`.
    bool comes_to_act(Controller &partner, InputRecorder &recorder, int timeout_ms = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            if (act(partner, recorder, 1000) == QStringList{"ButtonPress", "KeyPress"})
                return true;
        } while (waited.elapsed() < timeout_ms);
        return false;
    }

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void the_partners_notification_switches_and_disconnects()
    {
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        InputRecorder recorder(*desktop);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        const QStringList others = far.add_addresses(1);
        QCOMPARE(others.size(), 1);
        Controller partner(run.web_port(), password, far);
        QCOMPARE(partner.ask().value("auth").toString(), QString("ok"));

        // shown while the partner is in: who, that they may act, the actions; no timeout
        const QStringList shown = desk.wait_for_call(QString("Партнёр %1 подключён — управление разрешено").arg(FarHost::FAR_ADDRESS));
        QVERIFY2(!shown.isEmpty(), qPrintable(run.standard_output()));
        QCOMPARE(shown.value(2), QString("view-only|Только просмотр|disconnect|Отключить"));
        QCOMPARE(shown.value(3), QString("0"));
        QCOMPARE(act(partner, recorder, 5000), (QStringList{"ButtonPress", "KeyPress"}));

        // "Только просмотр": nothing of the partner's reaches the desktop, the picture still does
        QVERIFY(desk.pick("Только просмотр"));
        const QStringList watching = desk.wait_for_call(QString("Партнёр %1 подключён — только просмотр").arg(FarHost::FAR_ADDRESS));
        QCOMPARE(watching.value(2), QString("allow-control|Разрешить управление|disconnect|Отключить"));
        QVERIFY2(watching.value(4) != "0", "the notification was not replaced");
        // the change reaches the server a moment later: from then on, nothing
        QElapsedTimer switching;
        switching.start();
        while (!act(partner, recorder, 1000).isEmpty() && switching.elapsed() < 10000) {
        }
        QCOMPARE(act(partner, recorder, 2000), QStringList());
        // nor does a paste: once the server has answered the frame asked
        // after it, it has dropped the paste or put it in the cut buffer
        const auto paste_lands = [&](int attempt) {
            const QByteArray text = QString::fromUtf8("только смотрю %1").arg(attempt).toUtf8().toHex();
            return partner.ask("paste " + text).value("sent").toString() == "paste" &&
                   partner.ask("frame").value("frame").toBool() && cut_buffer(*desktop).contains(text);
        };
        // the first paste after the choice already: the proxy holds the
        // partner's pastes where they enter
        QVERIFY(!paste_lands(1));

        // "Разрешить управление": it arrives again, and so do pastes, into
        // the desktop's clipboard as any text
        QVERIFY(desk.pick("Разрешить управление"));
        QVERIFY(comes_to_act(partner, recorder));
        const QString acting_paste = QString::fromUtf8("управляю — ёЁ");
        QCOMPARE(partner.ask("paste " + acting_paste.toUtf8().toHex()).value("sent").toString(), QString("paste"));
        QTRY_COMPARE_WITH_TIMEOUT(desktop->run("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), acting_paste,
                                  10000);

        // "Отключить": the connection ends at once, the partner's second one
        // (another tab) too, the address stays out, another gets in
        const QString acting_summary = QString("Партнёр %1 подключён — управление разрешено").arg(FarHost::FAR_ADDRESS);
        int shown_before = 0;
        for (const QStringList &call : desk.notify_calls())
            shown_before += call.value(0) == acting_summary;
        Controller second_tab(run.web_port(), password, far);
        QCOMPARE(second_tab.ask().value("auth").toString(), QString("ok"));
        QVERIFY(!desk.wait_for_call(acting_summary, 20000, shown_before).isEmpty());
        const int closes = desk.close_calls();
        QVERIFY(desk.pick("Отключить"));
        QElapsedTimer cut;
        cut.start();
        QCOMPARE(partner.ask("wait-close", 5000).value("disconnected").toBool(), true);
        QCOMPARE(second_tab.ask("wait-close", 5000).value("disconnected").toBool(), true);
        QVERIFY2(cut.elapsed() < 1000 + 500, qPrintable(QString::number(cut.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(desk.close_calls() > closes, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(QString("Партнёр %1 отключился от рабочего стола.").arg(FarHost::FAR_ADDRESS)), 5000);
        Controller again(run.web_port(), password, far);
        QVERIFY(again.ask().value("auth").toString() != "ok");
        Controller other(run.web_port(), password, far, others.first());
        QCOMPARE(other.ask().value("auth").toString(), QString("ok"));

        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void the_address_stays_until_a_partner_is_in()
    {
        const QString summary = "Удалённый доступ открыт";
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        const auto closed = [&] {
            int count = 0;
            for (const QStringList &notification : desk.history())
                count += notification.value(0) == summary;
            return count;
        };
        const auto clipboard = [&] { return desktop->run("xclip", {"-o", "-selection", "clipboard"}, 3000); };

        // no timeout, the action offered; the password is on the clipboard now
        const QStringList told = desk.wait_for_call(summary);
        QVERIFY2(!told.isEmpty(), qPrintable(run.standard_output()));
        QVERIFY2(told.value(1).contains(run.address()), qPrintable(told.value(1)));
        QCOMPARE(told.value(2), QString("copy-address|Скопировать адрес"));
        QCOMPARE(told.value(3), QString("0"));
        QCOMPARE(clipboard(), password);

        // the action puts the first address on the clipboard; the notification stays
        QVERIFY(desk.pick("Скопировать адрес"));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), run.address(), 10000);
        QCOMPARE(closed(), 0);

        // the first partner in closes it
        auto partner = std::make_unique<Controller>(run.web_port(), password, QString("127.0.0.1"));
        QCOMPARE(partner->ask().value("auth").toString(), QString("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 1, 10000);
        // the partner's paste takes the clipboard meanwhile
        const QString pasted = QString::fromUtf8("от партнёра");
        QCOMPARE(partner->ask("paste " + pasted.toUtf8().toHex()).value("sent").toString(), QString("paste"));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), pasted, 10000);

        // the partner leaves, nobody is in: back as it was, the action copies again
        partner.reset();
        const QStringList back = desk.wait_for_call(summary, 20000, 1);
        QVERIFY2(!back.isEmpty(), qPrintable(run.standard_output()));
        QCOMPARE(back.value(1), told.value(1));
        QCOMPARE(back.value(2), QString("copy-address|Скопировать адрес"));
        QCOMPARE(back.value(3), QString("0"));
        QVERIFY(desk.pick("Скопировать адрес"));
        QTRY_COMPARE_WITH_TIMEOUT(clipboard(), run.address(), 10000);

        // it does not outlive the run
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
        QTRY_COMPARE_WITH_TIMEOUT(closed(), 2, 10000);
    }

    void typing_arrives_as_typed_data()
    {
        QTest::addColumn<QStringList>("layout"); // setxkbmap's arguments
        QTest::addColumn<bool>("second_group");  // the layout's second group active
        QTest::addColumn<QStringList>("extra");  // symbols typed after the common ones
        QTest::newRow("us") << QStringList{"us"} << false << QStringList{};
        QTest::newRow("us,ru with English active") << QStringList{"us,ru"} << false << QStringList{};
        QTest::newRow("us,ru with Russian active") << QStringList{"us,ru"} << true << QStringList{};
        QTest::newRow("ru,us") << QStringList{"ru,us"} << false << QStringList{};
        // AltGr for @ and €, a letter the layout composes with a dead key
        QTest::newRow("de") << QStringList{"de"} << false << QStringList{"EuroSign", "eacute"};
    }
    void typing_arrives_as_typed()
    {
        QFETCH(QStringList, layout);
        QFETCH(bool, second_group);
        QFETCH(QStringList, extra);
        // the group is switched as a user would, with the key the option names
        QStringList setting{"-layout", layout.join(',')};
        if (second_group)
            setting << "-option" << "grp:caps_toggle";
        desktop->run("setxkbmap", setting);
        if (second_group)
            desktop->run("xdotool", {"key", "Caps_Lock"});
        InputRecorder recorder(*desktop);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        Controller partner(run.web_port(), password, far);
        QCOMPARE(partner.ask().value("auth").toString(), QString("ok"));
        recorder.focus();
        recorder.clear();

        // as a browser sends them: the symbol of each character typed, Shift
        // held for capitals, Control for a shortcut; each one sent once the
        // desktop has the one before (tst_typing types at a person's rate,
        // without waiting)
        int sent = 0;
        const auto key = [&](const char *name) {
            const bool keyed = partner.ask(QString("key %1").arg(XStringToKeysym(name))).value("sent").toString() == "key";
            ++sent;
            return keyed && recorder.pressed(sent).size() >= sent;
        };
        const auto hold = [&](const char *name, bool down) {
            return partner.ask(QString("%1 %2").arg(down ? "down" : "up").arg(XStringToKeysym(name))).value("sent").toString() ==
                   (down ? "down" : "up");
        };
        QStringList typed;
        for (const char *letter : {"Cyrillic_pe", "Cyrillic_er", "Cyrillic_i", "Cyrillic_ve", "Cyrillic_ie", "Cyrillic_te"}) {
            QVERIFY(key(letter));
            typed << letter;
        }
        QVERIFY(hold("Shift_L", true) && key("Cyrillic_PE") && key("Cyrillic_IO") && hold("Shift_L", false));
        typed << "Cyrillic_PE" << "Cyrillic_IO";
        QVERIFY(hold("Shift_L", true) && key("H") && hold("Shift_L", false) && key("i") && key("1"));
        typed << "H" << "i" << "1";
        QVERIFY(hold("Shift_L", true) && key("at") && hold("Shift_L", false));
        typed << "at";
        QVERIFY(hold("Control_L", true) && key("c") && hold("Control_L", false));
        typed << "c+Control";
        for (const QString &name : extra) {
            QVERIFY(key(name.toLatin1().constData()));
            typed << name;
        }
        const QStringList arrived = recorder.pressed(typed.size());
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
        desktop->run("setxkbmap", {"-layout", "us", "-option", ""});
        QVERIFY2(arrived == typed, qPrintable(arrived.join(' ') + " / " + typed.join(' ')));
    }

    void nothing_lands_after_the_users_choice_data()
    {
        // `choice`: the action the user picks; `rate`: keys a second the
        // partner sends (0: all at once); `keys`: what they send
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QStringList>("keys");
        const QStringList burst = lent_symbols(300) + QVector<QString>(300, QString::number(0x7a)).toList();
        QTest::newRow("a burst, Отключить") << "Отключить" << 0 << burst;
        QTest::newRow("a burst, Только просмотр") << "Только просмотр" << 0 << burst;
        QTest::newRow("a steady stream, Отключить") << "Отключить" << 30 << lent_symbols(180);
        QTest::newRow("a steady stream, Только просмотр") << "Только просмотр" << 30 << lent_symbols(180);
    }
    void nothing_lands_after_the_users_choice()
    {
        QFETCH(QString, choice);
        QFETCH(int, rate);
        QFETCH(QStringList, keys);
        desktop->run("setxkbmap", {"-layout", "us", "-option", ""});
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        InputRecorder recorder(*desktop);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        const QStringList others = far.add_addresses(1);
        QCOMPARE(others.size(), 1);
        Controller partner(run.web_port(), password, far);
        QCOMPARE(partner.ask().value("auth").toString(), QString("ok"));
        QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — управление разрешено").arg(FarHost::FAR_ADDRESS)).isEmpty());
        recorder.focus();
        recorder.clear();

        if (rate == 0)
            QCOMPARE(partner.ask("stream 0 " + keys.join(' ')).value("sent").toString(), QString("stream"));
        else
            partner.ask("stream " + QString::number(rate) + " " + keys.join(' '), 0);
        // the partner's keys are landing; meanwhile another partner logs in,
        // and leaves again (its notification would offer the same actions)
        QTRY_VERIFY_WITH_TIMEOUT(recorder.pressed_now().size() >= 5, 20000);
        {
            Controller second(run.web_port(), password, far, others.first());
            QCOMPARE(second.ask({}, 10000).value("auth").toString(), QString("ok"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(QString("Партнёр %1 отключился").arg(others.first())), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.pressed_now().size() >= 10, 20000);

        const int closes = desk.close_calls();
        QVERIFY(desk.pick(choice));
        QElapsedTimer since_click;
        since_click.start();
        // the launcher has taken the user's word once the partner's
        // notification changes (or goes, for "Отключить"); the click's way
        // to it over the session bus is not the launcher's, a busy machine
        // makes it slow
        if (choice == "Отключить")
            QTRY_VERIFY_WITH_TIMEOUT(desk.close_calls() > closes, 10000);
        else
            QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — только просмотр").arg(FarHost::FAR_ADDRESS), 10000).isEmpty());
        const qint64 acted_ms = since_click.elapsed();
        const int at_click = recorder.pressed_now().size();
        // the partner's stream has ended (or was cut), and what the desktop
        // took meanwhile has shown
        if (rate != 0)
            partner.ask({}, 30000);
        QTest::qWait(1000);
        const int after = recorder.pressed_now().size() - at_click;
        qInfo("%d of %lld keys landed before the launcher took the click (%lld ms after it), %d after", at_click,
              static_cast<long long>(keys.size()), static_cast<long long>(acted_ms), after);
        // the loop that answers the user is never held up by the partner's
        // input; once it took the word, at most a key already on its way lands
        QVERIFY2(acted_ms < 5000, qPrintable(QString::number(acted_ms)));
        QVERIFY2(after <= 2, qPrintable(QString("%1 keystrokes after the click").arg(after)));
        QVERIFY(at_click < keys.size() - 10);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void held_keys_are_let_go_of_data()
    {
        // how the partner comes to be unable to act: "leaves", or the action
        // the user picks
        QTest::addColumn<QString>("ending");
        QTest::newRow("the partner leaves") << "leaves";
        QTest::newRow("Только просмотр") << "Только просмотр";
        QTest::newRow("Отключить") << "Отключить";
        QTest::newRow("the run ends") << "run ends";
    }
    void held_keys_are_let_go_of()
    {
        QFETCH(QString, ending);
        desktop->run("setxkbmap", {"-layout", "us", "-option", ""});
        NotificationDesk desk(desktop->display(), true);
        QVERIFY(desk.ok());
        InputRecorder recorder(*desktop);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {"DBUS_SESSION_BUS_ADDRESS=" + desk.bus_address()});
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        auto partner = std::make_unique<Controller>(run.web_port(), password, far);
        const QJsonObject login = partner->ask();
        QVERIFY2(login.value("auth").toString() == "ok", qPrintable(run.standard_error()));
        QVERIFY(!desk.wait_for_call(QString("Партнёр %1 подключён — управление разрешено").arg(FarHost::FAR_ADDRESS)).isEmpty());
        recorder.focus();
        recorder.clear();

        // Ctrl and x held, and a symbol the layout lacks held on a lent key
        // (applications may name that one as they please: its key is looked at)
        const QStringList held{"Control_L", "x"};
        QVERIFY(partner->ask(QString("down %1").arg(XStringToKeysym("Control_L"))).contains("sent"));
        QVERIFY(partner->ask(QString("down %1").arg(XStringToKeysym("x"))).contains("sent"));
        QVERIFY(partner->ask(QString("down %1").arg(XStringToKeysym("Cyrillic_ef"))).contains("sent"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.pressed_now().contains("x+Control"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(any_key_down(*desktop, {"Cyrillic_ef"}), 10000);
        QVERIFY(any_key_down(*desktop, held));

        QElapsedTimer since;
        if (ending == "leaves") {
            since.start();
            partner.reset();
        } else if (ending == "run ends") {
            since.start();
            SharingRun::close_window(*desktop);
        } else {
            QVERIFY(desk.pick(ending));
            since.start();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!any_key_down(*desktop, held + QStringList{"Cyrillic_ef"}), 5000);
        qInfo("let go of %lld ms after the partner could no longer act", static_cast<long long>(since.elapsed()));
        QVERIFY2(since.elapsed() < 1500, qPrintable(QString::number(since.elapsed())));
        // no auto-repeat runs on once let go of
        const int pressed = recorder.pressed_now().size();
        QTest::qWait(1000);
        QCOMPARE(recorder.pressed_now().size(), pressed);
        if (ending == "run ends") {
            EXPECT_CLEAN_END(run, 0);
            // the lent key is given back: the layout has no Cyrillic left
            QVERIFY(!desktop->run("xmodmap", {"-pke"}).contains("Cyrillic_ef"));
        } else {
            SharingRun::close_window(*desktop);
            EXPECT_CLEAN_END(run, 0);
        }
    }

    void a_restarted_server_tells_its_own_partners()
    {
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        const QStringList others = far.add_addresses(1);
        QCOMPARE(others.size(), 1);
        const QString first_in = QString("Партнёр %1 подключился к рабочему столу.").arg(FarHost::FAR_ADDRESS);
        const QString first_out = QString("Партнёр %1 отключился от рабочего стола.").arg(FarHost::FAR_ADDRESS);
        const QString second_in = QString("Партнёр %1 подключился к рабочему столу.").arg(others.first());
        const QString second_out = QString("Партнёр %1 отключился от рабочего стола.").arg(others.first());
        auto first = std::make_unique<Controller>(run.web_port(), password, far);
        QCOMPARE(first->ask().value("auth").toString(), QString("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(first_in), 10000);

        // the server ends outright; the launcher starts another
        pid_t server = 0;
        for (pid_t pid : SharingRun::marked_by(run.pid())) {
            ProcessTable::Status status;
            if (ProcessTable::read_status(pid, status) && status.parent == run.pid() &&
                QString::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(pid) + "/cmdline")).contains("x11vnc"))
                server = pid;
        }
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(first_out), 10000);
        first.reset();

        // the new server numbers its clients afresh: its partner is its own
        std::unique_ptr<Controller> second;
        QElapsedTimer waited;
        waited.start();
        do {
            second = std::make_unique<Controller>(run.web_port(), password, far, others.first());
        } while (second->ask().value("auth").toString() != "ok" && waited.elapsed() < 20000);
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(second_in), 10000);
        second.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains(second_out), 10000);
        const QString told = run.standard_output();
        QCOMPARE(told.count(first_out), 1);
        QCOMPARE(told.count(second_in), 1);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
        QTRY_COMPARE_WITH_TIMEOUT(HostProbe::shared_memory_of({server}), 0, 10000);
    }

    void a_partner_in_on_a_quiet_screen_leaves_the_launcher_asleep()
    {
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        Controller partner(run.web_port(), password, far);
        QCOMPARE(partner.ask().value("auth").toString(), QString("ok"));
        // past the login's own work, and the spare connection's grace
        QTest::qWait(2000);
        // how often the launcher's main thread went to sleep and was woken
        const QString status = QString("/proc/%1/task/%1/status").arg(run.pid());
        const auto wakes = [&] {
            const QString text = QString::fromLatin1(ProcessTable::read_file(status.toStdString()).c_str());
            return QRegularExpression("voluntary_ctxt_switches:\\s*(\\d+)").match(text).captured(1).toLongLong();
        };
        const long long before = wakes();
        QElapsedTimer spell;
        spell.start();
        QTest::qWait(9000);
        const long long woken = wakes() - before;
        qInfo("the launcher woke %lld times in %lld ms", woken, static_cast<long long>(spell.elapsed()));
        // a look for a vanished network every few seconds; a launcher that
        // looks for new connections over and over wakes tens of times
        QVERIFY2(woken <= spell.elapsed() / 1000, qPrintable(QString("%1 wakes in %2 ms").arg(woken).arg(spell.elapsed())));
        QCOMPARE(partner.ask("frame").value("frame").toBool(), true);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void view_only_lets_nobody_act()
    {
        InputRecorder recorder(*desktop);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {}, QString(), "exec \"$0\" --view-only");
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));
        FarHost far;
        QVERIFY(far.ok());
        Controller partner(run.web_port(), password, far);
        QCOMPARE(partner.ask().value("auth").toString(), QString("ok"));
        QCOMPARE(act(partner, recorder, 2000), QStringList());
        QCOMPARE(partner.ask("frame").value("frame").toBool(), true);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void ask_first_data()
    {
        // `button`: where in the dialog the user clicks (x, y), or nothing to
        // close it unanswered; `may_act`: whether the partner's input arrives
        QTest::addColumn<QPoint>("button");
        QTest::addColumn<bool>("may_act");
        QTest::newRow("Разрешить управление") << QPoint(97, 98) << true;
        QTest::newRow("Только просмотр") << QPoint(262, 98) << false;
        QTest::newRow("closed unanswered") << QPoint() << false;
    }
    void ask_first()
    {
        QFETCH(QPoint, button);
        QFETCH(bool, may_act);
        InputRecorder recorder(*desktop);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {}, QString(), "exec \"$0\" --ask");
        const QString password = run.wait_for_password(*desktop);
        QVERIFY2(!password.isEmpty(), qPrintable(run.standard_error()));

        FarHost far;
        QVERIFY(far.ok());
        const QStringList others = far.add_addresses(1);
        QCOMPARE(others.size(), 1);
        // a first partner, let in to act, keeps getting frames while the next one is asked about
        Controller first(run.web_port(), password, far);
        QCOMPARE(first.ask().value("auth").toString(), QString("ok"));
        const QString first_dialog = desktop->wait_for_window(QString("Veskor — партнёр %1").arg(FarHost::FAR_ADDRESS));
        QVERIFY(!first_dialog.isEmpty());
        QCOMPARE(act(first, recorder, 2000), QStringList()); // only watching until the user answers
        desktop->run("xdotool", {"mousemove", "--window", first_dialog, "97", "98", "click", "1"});
        QVERIFY(comes_to_act(first, recorder));

        Controller partner(run.web_port(), password, far, others.first());
        QCOMPARE(partner.ask().value("auth").toString(), QString("ok"));
        const QString asked_about = "Veskor — партнёр " + others.first();
        const QString dialog = desktop->wait_for_window(asked_about);
        QVERIFY(!dialog.isEmpty());
        // the question names the address; meanwhile the picture keeps coming
        for (int i = 0; i < 3; ++i)
            QCOMPARE(first.ask("frame", 5000).value("frame").toBool(), true);
        QCOMPARE(act(partner, recorder, 2000), QStringList());
        // nor a paste of theirs, while the first may act: the server has
        // dropped it or put it in the cut buffer once it answers the frame
        // asked after it; the first partner's paste lands
        const QByteArray held_paste = QString::fromUtf8("жду ответа").toUtf8().toHex();
        QCOMPARE(partner.ask("paste " + held_paste).value("sent").toString(), QString("paste"));
        QVERIFY(partner.ask("frame").value("frame").toBool());
        QVERIFY(!cut_buffer(*desktop).contains(held_paste));
        const QByteArray acting_paste = QString::fromUtf8("управляю").toUtf8().toHex();
        QCOMPARE(first.ask("paste " + acting_paste).value("sent").toString(), QString("paste"));
        QVERIFY(first.ask("frame").value("frame").toBool());
        QVERIFY(cut_buffer(*desktop).contains(acting_paste));

        if (button.isNull())
            desktop->run("wmctrl", {"-c", asked_about});
        else
            desktop->run("xdotool", {"mousemove", "--window", dialog, QString::number(button.x()),
                                     QString::number(button.y()), "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(desktop->run("xdotool", {"search", "--onlyvisible", "--name", asked_about})
                                     .isEmpty(),
                                 10000);
        if (may_act)
            QVERIFY(comes_to_act(partner, recorder));
        else
            QCOMPARE(act(partner, recorder, 3000), QStringList());
        QCOMPARE(partner.ask("frame").value("frame").toBool(), true);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }
};

QTEST_GUILESS_MAIN(TestPartners)
#include "tst_partners.moc"
