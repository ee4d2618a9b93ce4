// Keys lent to symbols the desktop's layout lacks: recorded on the root
// window with the run that lent them, given back by that run, and by the
// next run when the one that lent them is gone, but only where the key
// still carries the symbol lent.
#include "desktop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

// after Qt's headers: Xlib's macros (Status, None, ...) would break them
#include "lentkeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char *const LEND = "--lend";

// The earlier run: lends a key to Ф and records it, prints the key's code,
// then ends without giving it back, as a run that was killed; with "stay",
// only once its standard input closes.
int earlier_run(const char *display_name, bool stay)
{
    ::Display *connection = XOpenDisplay(display_name);
    if (!connection)
        return 1;
    XkbDescPtr keymap = XkbGetMap(connection, XkbAllClientInfoMask, XkbUseCoreKbd);
    LentKeys keys(connection);
    if (!keymap || !keys.lend(keymap, XK_Cyrillic_ef))
        return 1;
    keys.record_if_due();
    XSync(connection, False);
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
        XkbDescPtr keymap = XkbGetMap(connection, XkbAllClientInfoMask, XkbUseCoreKbd);
        {
            LentKeys keys(connection);
            QVERIFY(keys.lend(keymap, XK_Cyrillic_ef));
            const int code = XKeysymToKeycode(connection, XK_Cyrillic_ef);
            QVERIFY(code != 0);
            // recorded only once the key is pressed
            QVERIFY(!desktop.run("xprop", {"-root", "_VESKOR_SHARE_LENT_KEYS"}).contains(" = "));
            keys.record_if_due();
            XSync(connection, False);
            QVERIFY(desktop.run("xprop", {"-root", "_VESKOR_SHARE_LENT_KEYS"})
                        .contains(QString("%1, %2, %3").arg(::getpid()).arg(code).arg(XK_Cyrillic_ef)));
            QVERIFY(keys.give_back());
            QCOMPARE(binding(desktop, code), QString());
            QVERIFY(!desktop.run("xprop", {"-root", "_VESKOR_SHARE_LENT_KEYS"}).contains(" = "));
            // nothing left to give back
            QVERIFY(!keys.give_back());
        }
        XkbFreeKeyboard(keymap, 0, True);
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
