// The VNC server's sleeps between polls, with the library the launcher
// preloads into it: a write on the wake pipe ends the sleep and the one right
// after it (x11vnc's nap, then its pause before the next poll), without one a
// sleep lasts its time, a pipe nobody writes to any more leaves plain sleeps,
// and the server's children go without the library.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestWakeableSleep : public QObject {
    Q_OBJECT

    // The sleeper with the library and the pipe at `pipe`.
    void start(QProcess &sleeper, const QString &pipe, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_PRELOAD", WAKEABLE_SLEEP);
        environment.insert("VESKOR_SERVER_WAKE", pipe);
        sleeper.setProcessEnvironment(environment);
        sleeper.start(SLEEPER, arguments);
        QVERIFY(sleeper.waitForReadyRead(30000));
        QCOMPARE(sleeper.readLine(), QByteArray("sleeping\n"));
    }

private slots:
    void a_change_ends_the_sleep_and_the_next_and_children_go_without()
    {
        QTemporaryDir directory;
        const QByteArray pipe = directory.filePath("changed").toLocal8Bit();
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        const int launcher_end = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(launcher_end >= 0);
        QProcess sleeper;
        QElapsedTimer slept;
        slept.start();
        // a nap, the pause after it, then a sleep after the next poll
        start(sleeper, pipe, {"600000", "600000", "700"});
        // the sleeper may still be on its way into the sleep: the byte waits
        QCOMPARE(::write(launcher_end, "!", 1), ssize_t(1));
        QVERIFY(sleeper.waitForFinished(60000));
        QVERIFY2(slept.elapsed() >= 700, qPrintable(QString::number(slept.elapsed())));
        QCOMPARE(sleeper.readAll(), QByteArray("3 sleeps ended as select's timeout, children preload: nothing\n"));
        // the wake was taken: nothing is left for a later sleep
        char left;
        QCOMPARE(::read(launcher_end, &left, 1), ssize_t(-1));
        ::close(launcher_end);
    }

    void without_a_change_the_sleep_lasts_its_time_data()
    {
        // `writer`: whether the launcher holds the pipe open (without it,
        // the pipe has had a writer that is gone)
        QTest::addColumn<bool>("writer");
        QTest::newRow("the launcher running") << true;
        QTest::newRow("the launcher gone") << false;
    }

    void without_a_change_the_sleep_lasts_its_time()
    {
        QFETCH(bool, writer);
        QTemporaryDir directory;
        const QByteArray pipe = directory.filePath("changed").toLocal8Bit();
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        int launcher_end = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(launcher_end >= 0);
        QProcess sleeper;
        QElapsedTimer slept;
        slept.start();
        start(sleeper, pipe, {"700"});
        if (!writer)
            ::close(launcher_end);
        QVERIFY(sleeper.waitForFinished(60000));
        QVERIFY2(slept.elapsed() >= 700, qPrintable(QString::number(slept.elapsed())));
        QCOMPARE(sleeper.readAll(), QByteArray("1 sleeps ended as select's timeout, children preload: nothing\n"));
        if (writer)
            ::close(launcher_end);
    }
};

QTEST_GUILESS_MAIN(TestWakeableSleep)
#include "tst_wakeablesleep.moc"
