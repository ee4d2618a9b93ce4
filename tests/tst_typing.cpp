// A partner types as a person does: at a fixed rate, never waiting for the
// desktop between keys, into an application that reads the keyboard's
// mapping as Xlib clients do (xev). Every character arrives, in order, on
// every layout, lent keys and ordinary ones mixed; keys that are none, or
// that control the X server, never reach it and hold nobody up; one
// partner's rare symbols never hold up another partner.
#include "desktop.h"
#include "farhost.h"
#include "partnerhands.h"
#include "sharingrun.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// Xlib last: its macros would clash with Qt's names
#include <X11/Xlib.h>

namespace {

const QString GREETING = QString::fromUtf8("привет, мир");
// 60 characters: Russian and English, capitals, digits and punctuation
const QString SENTENCE = QString::fromUtf8("Встреча в 10:30, Anna! Возьми ключ от room B и пропуск Олега");

const char *const CYRILLIC[][2] = {
    {"а", "a"},  {"б", "be"},     {"в", "ve"},       {"г", "ghe"},   {"д", "de"},       {"е", "ie"},  {"ё", "io"},
    {"ж", "zhe"}, {"з", "ze"},     {"и", "i"},        {"й", "shorti"}, {"к", "ka"},      {"л", "el"},  {"м", "em"},
    {"н", "en"},  {"о", "o"},      {"п", "pe"},       {"р", "er"},    {"с", "es"},       {"т", "te"},  {"у", "u"},
    {"ф", "ef"},  {"х", "ha"},     {"ц", "tse"},      {"ч", "che"},   {"ш", "sha"},      {"щ", "shcha"}, {"ъ", "hardsign"},
    {"ы", "yeru"}, {"ь", "softsign"}, {"э", "e"},     {"ю", "yu"},    {"я", "ya"},
};

// What a browser sends for `text` (the controller's stream, ^ for Shift
// held) and the symbols the application is to get.
struct Typing {
    QStringList stream;
    QStringList symbols;
};

Typing typing(const QString &text)
{
    Typing typed;
    for (const QChar character : text) {
        unsigned long keysym = character.unicode();
        bool shifted = character.isUpper() || QString("!@#$%^&*()_+{}|:\"<>?~").contains(character);
        if (character.unicode() >= 0x400) {
            keysym = 0;
            for (const auto &letter : CYRILLIC) {
                const QString lower = QString::fromUtf8(letter[0]);
                if (character.toLower() == lower.at(0)) {
                    const QString name = QString("Cyrillic_") + (character.isUpper() ? QString(letter[1]).toUpper() : letter[1]);
                    keysym = XStringToKeysym(name.toLatin1().constData());
                }
            }
        }
        typed.stream << (shifted ? "^" : "") + QString::number(keysym);
        typed.symbols << QString::fromLatin1(XKeysymToString(keysym));
    }
    return typed;
}

} // namespace

class TestTyping : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

    // A run with one partner logged in, from this machine or from the far
    // host (for a second partner at another address); the recorder, new
    // each time as an application just started, has the focus.
    struct Session {
        QTemporaryDir home;
        SharingRun run;
        std::unique_ptr<FarHost> far;
        std::unique_ptr<Controller> partner;
        InputRecorder recorder;

        explicit Session(const Desktop &desktop, bool from_far_host = false)
            : run(desktop, home.path()), far(from_far_host ? std::make_unique<FarHost>() : nullptr), recorder(desktop)
        {
        }
        bool log_in(const Desktop &desktop)
        {
            const QString password = run.wait_for_password(desktop);
            if (password.isEmpty() || (far && !far->ok()))
                return false;
            partner = far ? std::make_unique<Controller>(run.web_port(), password, *far)
                          : std::make_unique<Controller>(run.web_port(), password, QString("127.0.0.1"));
            if (partner->ask().value("auth").toString() != "ok")
                return false;
            recorder.focus();
            recorder.clear();
            return true;
        }
    };

    void set_layout(const QStringList &layout, bool second_group, const QString &option = {})
    {
        QStringList setting{"-layout", layout.join(','), "-option", ""};
        if (second_group)
            setting << "-option" << "grp:caps_toggle";
        if (!option.isEmpty())
            setting << "-option" << option;
        desktop->run("setxkbmap", setting);
        if (second_group)
            desktop->run("xdotool", {"key", "Caps_Lock"});
    }

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void cleanup() { desktop->run("setxkbmap", {"-layout", "us", "-option", ""}); }

    void typed_at_a_persons_rate_arrives_whole_data()
    {
        QTest::addColumn<QStringList>("layout"); // setxkbmap's layouts
        QTest::addColumn<bool>("second_group");  // the layout's second group active
        QTest::addColumn<int>("rate");           // keys a second
        const QList<QPair<QString, QPair<QStringList, bool>>> layouts{
            {"us", {{"us"}, false}},
            {"de", {{"de"}, false}},
            {"us,ru with English active", {{"us", "ru"}, false}},
            {"us,ru with Russian active", {{"us", "ru"}, true}},
            {"ru,us", {{"ru", "us"}, false}},
        };
        for (const auto &layout : layouts) {
            for (int rate : {8, 20, 40}) {
                QTest::newRow(qPrintable(QString("%1, %2 a second").arg(layout.first).arg(rate)))
                    << layout.second.first << layout.second.second << rate;
            }
        }
    }
    void typed_at_a_persons_rate_arrives_whole()
    {
        QFETCH(QStringList, layout);
        QFETCH(bool, second_group);
        QFETCH(int, rate);
        set_layout(layout, second_group);
        Session session(*desktop);
        QVERIFY2(session.log_in(*desktop), qPrintable(session.run.standard_error()));

        const Typing greeting = typing(GREETING), sentence = typing(SENTENCE);
        QCOMPARE(sentence.symbols.size(), 60);
        const QStringList stream = greeting.stream + QStringList{"32"} + sentence.stream;
        const QStringList expected = greeting.symbols + QStringList{"space"} + sentence.symbols;
        QCOMPARE(session.partner->ask(QString("stream %1 %2").arg(rate).arg(stream.join(' '))).value("keys").toInt(),
                 stream.size());
        // how long after the last key was sent the application has it all
        QElapsedTimer lag;
        lag.start();
        const QStringList arrived = session.recorder.pressed(expected.size(), 30000);
        qInfo("the last key %lld ms after it was sent", static_cast<long long>(lag.elapsed()));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(session.run, 0);
        QCOMPARE(arrived, expected);
    }

    // An application that reads the keyboard at its first key and is slow
    // to wait for events after it (a small stand-in makes that moment long):
    // keys lent meanwhile would reach it as no symbol.
    void an_application_reading_the_keyboard_gets_every_lent_key()
    {
        set_layout({"us"}, false);
        Session session(*desktop);
        QVERIFY2(session.log_in(*desktop), qPrintable(session.run.standard_error()));
        QProcess reader;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", desktop->display());
        reader.setProcessEnvironment(environment);
        reader.start(SLOW_READER, QStringList{});
        QVERIFY(reader.waitForReadyRead(20000));
        const QString window = QString::fromLatin1(reader.readLine()).section(' ', 1).trimmed();
        QVERIFY(window.startsWith("0x"));
        desktop->run("xdotool", {"windowfocus", "--sync", window});
        const Typing greeting = typing(GREETING);
        QCOMPARE(session.partner->ask("stream 40 " + greeting.stream.join(' ')).value("keys").toInt(), greeting.stream.size());
        QStringList arrived;
        QElapsedTimer waited;
        waited.start();
        while (arrived.size() < greeting.symbols.size() && waited.elapsed() < 30000) {
            if (reader.canReadLine() || reader.waitForReadyRead(100)) {
                while (reader.canReadLine())
                    arrived << QString::fromLatin1(reader.readLine()).trimmed();
            }
        }
        reader.kill();
        reader.waitForFinished(5000);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(session.run, 0);
        QCOMPARE(arrived, greeting.symbols);
    }

    // A paste typed as keys, as password managers and tools type a string:
    // all at once.
    void a_paste_typed_as_keys_arrives_whole()
    {
        set_layout({"us"}, false);
        Session session(*desktop);
        QVERIFY2(session.log_in(*desktop), qPrintable(session.run.standard_error()));
        QString text;
        while (text.size() < 200)
            text += GREETING + " " + SENTENCE + " ";
        const Typing paste = typing(text.left(200));
        QCOMPARE(session.partner->ask("stream 0 " + paste.stream.join(' ')).value("keys").toInt(), 200);
        const QStringList arrived = session.recorder.pressed(200, 60000);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(session.run, 0);
        QCOMPARE(arrived, paste.symbols);
    }

    void keys_that_are_none_or_control_the_server_are_refused_data()
    {
        // `option`: setxkbmap's; `commands`: the partner's; `unbound`: a
        // symbol no key may carry after; `message`: what standard error says once
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("unbound");
        QTest::addColumn<QString>("message");
        const QString none = QString::fromUtf8("которого нет ни на одной клавиатуре");
        const QString harmful = QString::fromUtf8("управляет X-сервером или компьютером");
        const auto thrice = [](const QString &command) { return QStringList{command, command, command}; };
        const auto with_control_alt = [](unsigned long keysym) {
            return QStringList{"down 65507", "down 65513", QString("key %1").arg(keysym), "up 65513", "up 65507"};
        };
        QTest::newRow("beyond every keysym") << "" << thrice("key 2147483649") << "" << none;
        QTest::newRow("a keysym of no keyboard") << "" << thrice("key 305419896") << "" << none;
        QTest::newRow("Terminate_Server") << "" << thrice("key 65237") << "Terminate_Server" << harmful;
        QTest::newRow("XF86Switch_VT_1") << "" << thrice("key 269024769") << "" << harmful;
        QTest::newRow("Control+Alt+F1") << "" << with_control_alt(0xffbe) + with_control_alt(0xffbe) << "" << harmful;
        QTest::newRow("Control+Alt+BackSpace where it ends the server")
            << "terminate:ctrl_alt_bksp" << with_control_alt(0xff08) << "" << harmful;
    }
    void keys_that_are_none_or_control_the_server_are_refused()
    {
        QFETCH(QString, option);
        QFETCH(QStringList, commands);
        QFETCH(QString, unbound);
        QFETCH(QString, message);
        set_layout({"us"}, false, option);
        Session session(*desktop);
        QVERIFY2(session.log_in(*desktop), qPrintable(session.run.standard_error()));
        for (const QString &command : commands)
            QVERIFY(!session.partner->ask(command).contains("error"));
        // a key the layout has, sent after them: once it is in, they were
        // handled, and the X server is still there
        QVERIFY(!session.partner->ask("key 122").contains("error"));
        // Alt itself reaches it, held with Control
        const int alts = commands.count("down 65513");
        QStringList arrived = session.recorder.pressed(alts + 1);
        QCOMPARE(arrived.count("Alt_L+Control"), alts);
        arrived.removeAll("Alt_L+Control");
        QCOMPARE(arrived, QStringList{"z"});
        // no spare key was bound for them
        QCOMPARE(session.recorder.seen("MappingNotify event"), 0);
        if (!unbound.isEmpty())
            QVERIFY(!desktop->run("xmodmap", {"-pke"}).contains(unbound));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(session.run, 0);
        QCOMPARE(session.run.standard_error().count(message), 1);
    }

    // A partner whose symbols need more spare keys than the keyboard has
    // waits for keys to come free; another partner's keys go on meanwhile.
    void rare_symbols_of_one_partner_hold_up_no_other()
    {
        set_layout({"us"}, false);
        Session session(*desktop, true);
        QVERIFY2(session.log_in(*desktop), qPrintable(session.run.standard_error()));
        const QStringList others = session.far->add_addresses(1);
        QCOMPARE(others.size(), 1);
        Controller other(session.run.web_port(), session.run.wait_for_password(*desktop), *session.far, others.first());
        QCOMPARE(other.ask().value("auth").toString(), QString("ok"));
        session.recorder.focus();

        // 300 ideographs, each its own spare key
        QStringList rare, rare_names;
        for (unsigned long keysym = 0x1004e00; keysym < 0x1004e00 + 300; ++keysym) {
            rare << QString::number(keysym);
            rare_names << QString::fromLatin1(XKeysymToString(keysym));
        }
        QCOMPARE(session.partner->ask("stream 0 " + rare.join(' ')).value("keys").toInt(), rare.size());
        QCOMPARE(other.ask("stream 0 111 107").value("keys").toInt(), 2);
        const QStringList arrived = session.recorder.pressed(302, 120000);
        // the keys lent together, and bound anew together as they come free:
        // every application reads the keyboard again a few times a batch of
        // spare keys, not for every key (a window manager that reads it
        // slowly was still reading when the user closed the window)
        const int changes = session.recorder.seen("MappingNotify event");
        qInfo("keyboard changes seen by the application: %d", changes);
        QVERIFY2(changes < rare.size(), qPrintable(QString::number(changes)));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(session.run, 0);
        QStringList rare_arrived = arrived;
        rare_arrived.removeAll("o");
        rare_arrived.removeAll("k");
        QCOMPARE(rare_arrived, rare_names);
        QVERIFY2(arrived.indexOf("k") >= 0 && arrived.indexOf("k") < arrived.indexOf(rare_names.last()),
                 qPrintable(QString("o, k at %1, %2 of %3").arg(arrived.indexOf("o")).arg(arrived.indexOf("k")).arg(arrived.size())));
    }
};

QTEST_GUILESS_MAIN(TestTyping)
#include "tst_typing.moc"
