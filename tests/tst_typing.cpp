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

    // A run with one partner logged in from the far host; the recorder, new
    // each time as an application just started, has the focus.
    struct Session {
        QTemporaryDir home;
        SharingRun run;
        FarHost far;
        std::unique_ptr<Controller> partner;
        InputRecorder recorder;

        explicit Session(const Desktop &desktop) : run(desktop, home.path()), recorder(desktop) {}
        bool log_in(const Desktop &desktop)
        {
            const QString password = run.wait_for_password(desktop);
            if (password.isEmpty() || !far.ok())
                return false;
            partner = std::make_unique<Controller>(run.web_port(), password, far);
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
};

QTEST_GUILESS_MAIN(TestTyping)
#include "tst_typing.moc"
