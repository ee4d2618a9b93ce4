// Keys lent to symbols the desktop's layout lacks: recorded on the root
// window with the run that lent them before they are bound, given back by
// that run, and by the next run when the one that lent them is gone, but
// only where the key still carries the symbol lent; a key bound anew only
// once it was pressed long enough ago, never one held.
#include "desktop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

// after Qt's headers: Xlib's macros (Status, None, ...) would break them
#include "keyboardmap.h"
#include "lentkeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <cstdio>
#include <set>
#include <vector>
#include <cstring>
#include <unistd.h>

namespace {

const char *const LEND = "--lend";

using Clock = LentKeys::Clock;

// The keys without symbols, as the injector gives them to LentKeys.
std::vector<KeyCode> unbound(::Display *connection)
{
    std::vector<KeyCode> codes;
    XkbDescPtr keymap = XkbGetMap(connection, XkbAllClientInfoMask, XkbUseCoreKbd);
    for (int code = keymap->max_key_code; code >= keymap->min_key_code; --code) {
        if (XkbKeyNumGroups(keymap, code) == 0)
            codes.push_back(static_cast<KeyCode>(code));
    }
    XkbFreeKeyboard(keymap, 0, True);
    return codes;
}

// The keys just lent bound, as the injector binds them: together.
void bind_lent(::Display *connection, LentKeys &keys)
{
    KeyboardMap map(connection);
    map.bind(keys.take_bindings());
    XSync(connection, False);
}

// Every spare key lent at `start` (to 0x1000400, 0x1000401, …, in the
// order of `spare`) and bound; false when one could not be lent.
bool lend_every_spare_key(::Display *connection, LentKeys &keys, const std::vector<KeyCode> &spare,
                          Clock::time_point start, std::set<KeyCode> &keep)
{
    keys.refresh(spare);
    for (size_t i = 0; i < spare.size(); ++i) {
        if (keys.lend(0x1000400 + i, start, keep) != LentKeys::Outcome::Lent)
            return false;
    }
    bind_lent(connection, keys);
    return true;
}

// The earlier run: lends a key to Ф, prints the key's code, then ends
// without giving it back or pressing it, as a run that was killed; with
// "stay", only once its standard input closes.
int earlier_run(const char *display_name, bool stay)
{
    ::Display *connection = XOpenDisplay(display_name);
    if (!connection)
        return 1;
    LentKeys keys(connection);
    keys.refresh(unbound(connection));
    std::set<KeyCode> keep;
    if (keys.lend(XK_Cyrillic_ef, Clock::now(), keep) != LentKeys::Outcome::Lent)
        return 1;
    bind_lent(connection, keys);
    KeyCode code = XKeysymToKeycode(connection, XK_Cyrillic_ef);
    std::printf("%d\n", code);
    std::fflush(stdout);
    if (stay) {
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
    }
    ::_exit(0);
}

} // namespace

class TestLentKeys : public QObject {
    Q_OBJECT

    static QString binding(const Desktop &desktop, int code)
    {
        for (const QString &line : desktop.run("xmodmap", {"-pke"}).split('\n')) {
            if (line.startsWith(QString("keycode %1 =").arg(code, 3)))
                return line.section('=', 1).trimmed();
        }
        return "?";
    }

private slots:
    void given_back_by_the_run_that_lent_them()
    {
        Desktop desktop(false);
        QVERIFY(desktop.ok());
        ::Display *connection = XOpenDisplay(desktop.display().toLatin1().constData());
        QVERIFY(connection);
        {
            LentKeys keys(connection);
            keys.refresh(unbound(connection));
            std::set<KeyCode> keep;
            QVERIFY(keys.lend(XK_Cyrillic_ef, Clock::now(), keep) == LentKeys::Outcome::Lent);
            bind_lent(connection, keys);
            const int code = XKeysymToKeycode(connection, XK_Cyrillic_ef);
            QVERIFY(code != 0);
            QCOMPARE(keep, std::set<KeyCode>{static_cast<KeyCode>(code)});
            QCOMPARE(keys.lent_to(code), KeySym(XK_Cyrillic_ef));
            QVERIFY(desktop.run("xprop", {"-root", "_VESKOR_SHARE_LENT_KEYS"})
                        .contains(QString("%1, %2, %3").arg(::getpid()).arg(code).arg(XK_Cyrillic_ef)));
            QVERIFY(keys.give_back());
            QCOMPARE(binding(desktop, code), QString());
            QVERIFY(!desktop.run("xprop", {"-root", "_VESKOR_SHARE_LENT_KEYS"}).contains(" = "));
            // nothing left to give back
            QVERIFY(!keys.give_back());
        }
        XCloseDisplay(connection);
    }

    // Once every spare key is lent, one is bound anew only when it was
    // pressed REBIND_AFTER ago or longer, the one pressed longest ago
    // first, never one kept (held down); the record names a key's symbol
    // both before and after it is bound anew.
    void bound_anew_only_once_pressed_long_enough_ago()
    {
        Desktop desktop(false);
        QVERIFY(desktop.ok());
        ::Display *connection = XOpenDisplay(desktop.display().toLatin1().constData());
        QVERIFY(connection);
        {
            LentKeys keys(connection);
            const std::vector<KeyCode> spare = unbound(connection);
            QVERIFY(spare.size() >= 2);
            const Clock::time_point start = Clock::now();
            std::set<KeyCode> keep;
            // every spare key lent at `start`, the first pressed later
            QVERIFY(lend_every_spare_key(connection, keys, spare, start, keep));
            QCOMPARE(keep.size(), spare.size());
            for (size_t i = 0; i < spare.size(); ++i)
                QCOMPARE(XKeysymToKeycode(connection, 0x1000400 + i), spare[i]);
            const KeyCode first = spare.front(), second = spare[1];
            QCOMPARE(keys.lent_to(first), KeySym(0x1000400));
            keys.pressed(first, start + LentKeys::REBIND_AFTER);

            std::set<KeyCode> none;
            QVERIFY(keys.lend(0x1000500, start + LentKeys::REBIND_AFTER / 2, none) == LentKeys::Outcome::Later);
            QVERIFY(keys.free_at(none) == start + LentKeys::REBIND_AFTER);
            // the second is free first: the first was pressed later
            QVERIFY(keys.lend(0x1000500, start + LentKeys::REBIND_AFTER, none) == LentKeys::Outcome::Lent);
            QCOMPARE(none, std::set<KeyCode>{second});
            bind_lent(connection, keys);
            QCOMPARE(XKeysymToKeycode(connection, 0x1000500), second);
            QCOMPARE(keys.lent_to(first), KeySym(0x1000400));
            // kept keys are never taken, whatever their age
            std::set<KeyCode> all_kept(spare.begin(), spare.end());
            QVERIFY(keys.lend(0x1000501, start + 10 * LentKeys::REBIND_AFTER, all_kept) == LentKeys::Outcome::Later);
            QVERIFY(keys.free_at(all_kept) == Clock::time_point::max());
            QVERIFY(keys.give_back());
        }
        XCloseDisplay(connection);
    }

    // Once every spare key is lent, the keys wanted next are bound anew
    // together: the wait is for as many as are wanted, unless they come free
    // far apart.
    void keys_that_come_free_together_are_bound_together()
    {
        Desktop desktop(false);
        QVERIFY(desktop.ok());
        ::Display *connection = XOpenDisplay(desktop.display().toLatin1().constData());
        QVERIFY(connection);
        {
            LentKeys keys(connection);
            const std::vector<KeyCode> spare = unbound(connection);
            QVERIFY(spare.size() >= 3);
            const Clock::time_point start = Clock::now();
            std::set<KeyCode> keep;
            QVERIFY(lend_every_spare_key(connection, keys, spare, start, keep));
            // pressed at start + 0, 10 ms and far later: the others stay
            // pressed at start
            const auto ms = [](int n) { return std::chrono::milliseconds(n); };
            keys.pressed(spare[1], start + ms(10));
            keys.pressed(spare[2], start + 10 * LentKeys::REBIND_AFTER);
            for (size_t i = 3; i < spare.size(); ++i)
                keys.pressed(spare[i], start + 10 * LentKeys::REBIND_AFTER);
            const std::set<KeyCode> none;
            QVERIFY(keys.free_at(none, 1) == start + LentKeys::REBIND_AFTER);
            QVERIFY(keys.free_at(none, 2) == start + LentKeys::REBIND_AFTER + ms(10));
            // the third comes free long after: not waited for
            QVERIFY(keys.free_at(none, 3) == start + LentKeys::REBIND_AFTER + LentKeys::GATHER);
            QVERIFY(keys.give_back());
        }
        XCloseDisplay(connection);
    }

    // A lent key that someone else bound since is theirs: never given back
    // by this run, nor lent again.
    void a_key_bound_by_someone_else_is_theirs()
    {
        Desktop desktop(false);
        QVERIFY(desktop.ok());
        ::Display *connection = XOpenDisplay(desktop.display().toLatin1().constData());
        QVERIFY(connection);
        {
            LentKeys keys(connection);
            keys.refresh(unbound(connection));
            std::set<KeyCode> keep;
            QVERIFY(keys.lend(XK_Cyrillic_ef, Clock::now(), keep) == LentKeys::Outcome::Lent);
            bind_lent(connection, keys);
            const KeyCode code = *keep.begin();
            desktop.run("xmodmap", {"-e", QString("keycode %1 = a").arg(code)});
            keys.refresh(unbound(connection));
            QCOMPARE(keys.lent_to(code), KeySym(NoSymbol));
            QVERIFY(!keys.give_back());
            QVERIFY2(binding(desktop, code).startsWith("a A"), qPrintable(binding(desktop, code)));
        }
        XCloseDisplay(connection);
    }

    void left_by_a_run_that_ended_data()
    {
        QTest::addColumn<bool>("still_running");
        QTest::addColumn<bool>("bound_anew");
        QTest::addColumn<bool>("given_back");
        QTest::newRow("the run is gone") << false << false << true;
        QTest::newRow("the run still runs") << true << false << false;
        QTest::newRow("the key was bound anew since") << false << true << false;
    }

    void left_by_a_run_that_ended()
    {
        QFETCH(bool, still_running);
        QFETCH(bool, bound_anew);
        QFETCH(bool, given_back);
        Desktop desktop(false);
        QVERIFY(desktop.ok());
        QProcess earlier;
        earlier.start(QCoreApplication::applicationFilePath(),
                      QStringList{LEND, desktop.display()} + (still_running ? QStringList{"stay"} : QStringList{}));
        QVERIFY(earlier.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(earlier.canReadLine() || (earlier.waitForReadyRead(100) && earlier.canReadLine()), 20000);
        const int code = earlier.readLine().trimmed().toInt();
        QVERIFY(code > 0);
        if (!still_running)
            QVERIFY(earlier.waitForFinished(20000));
        QVERIFY2(binding(desktop, code).startsWith("Cyrillic_ef Cyrillic_EF"), qPrintable(binding(desktop, code)));
        if (bound_anew)
            desktop.run("xmodmap", {"-e", QString("keycode %1 = a").arg(code)});
        const QString bound = binding(desktop, code);

        ::Display *connection = XOpenDisplay(desktop.display().toLatin1().constData());
        QVERIFY(connection);
        {
            LentKeys next(connection);
            XSync(connection, False);
        }
        const QString record = desktop.run("xprop", {"-root", "_VESKOR_SHARE_LENT_KEYS"});
        XCloseDisplay(connection);
        if (given_back)
            QCOMPARE(binding(desktop, code), QString());
        else
            QCOMPARE(binding(desktop, code), bound);
        // a gone run's record goes whatever became of its key
        QCOMPARE(record.contains(QString("%1, %2").arg(earlier.processId()).arg(code)), still_running);
        if (still_running) {
            earlier.closeWriteChannel();
            QVERIFY(earlier.waitForFinished(20000));
        }
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], LEND) == 0)
        return earlier_run(argv[2], argc >= 4 && std::strcmp(argv[3], "stay") == 0);
    QCoreApplication application(argc, argv);
    TestLentKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lentkeys.moc"
