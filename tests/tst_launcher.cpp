// The real program on a desktop with a window manager: its window, its
// endings, and what its clean-up ends and spares.
#include "desktop.h"
#include "hostprobe.h"
#include "partner.h"
#include "processtable.h"
#include "sharingrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

std::unique_ptr<QProcess> start_decoy(const QString &name)
{
    auto process = std::make_unique<QProcess>();
    process->start("bash", {"-c", "exec -a " + name + " sleep 300"});
    process->waitForStarted(5000);
    return process;
}

} // namespace

class TestLauncher : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

    // Starts a run and waits until its window shows; returns its window id.
    QString start_shown(SharingRun &run, const Desktop &on)
    {
        if (!run.wait_for_address())
            return {};
        return on.wait_for_window("Veskor");
    }

    void expect_clean_end(SharingRun &run, int status)
    {
        QVERIFY2(run.wait_for_exit(), "the launcher did not end");
        QCOMPARE(run.status(), status);
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
        if (run.web_port())
            QVERIFY(!SharingRun::port_listening(run.web_port()));
    }

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void window_shows_password_and_closing_ends_the_sharing()
    {
        const int segments_before = HostProbe::shared_memory_segments();
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString window = start_shown(run, *desktop);
        QVERIFY2(!window.isEmpty(), qPrintable(run.standard_error()));
        QVERIFY(run.address().endsWith(QString(":%1/vnc.html").arg(run.web_port())));

        const auto area = desktop->geometry(window);
        QCOMPARE(area[2], 300);
        QCOMPARE(area[3], 150);
        QCOMPARE(desktop->run("xdotool", {"getwindowname", window}), QString("Veskor"));
        desktop->run("xdotool", {"windowsize", window, "640", "480"});
        QTest::qWait(300);
        QCOMPARE(desktop->geometry(window)[2], 300);
        QCOMPARE(desktop->geometry(window)[3], 150);

        const QString password = desktop->copy_password(window);
        QVERIFY2(QRegularExpression("^\\d{7}$").match(password).hasMatch(), qPrintable(password));
        QVERIFY(!HostProbe::secret_in_processes(password));

        Partner partner(run.web_port(), password);
        QCOMPARE(partner.wait_connected().value("auth").toString(), QString("ok"));

        desktop->run("wmctrl", {"-c", "Veskor"});
        expect_clean_end(run, 0);
        QVERIFY2(partner.wait_disconnected(), "the partner stayed connected");
        QVERIFY(!run.standard_output().contains(password));
        QVERIFY(!run.standard_error().contains(password));
        QCOMPARE(HostProbe::shared_memory_segments(), segments_before);
    }

    void signals_end_the_run_data()
    {
        QTest::addColumn<int>("signum");
        QTest::addColumn<bool>("to_group");
        QTest::addColumn<bool>("window_open");
        QTest::addColumn<int>("status");
        QTest::newRow("SIGINT to the group, window open") << int(SIGINT) << true << true << 0;
        QTest::newRow("SIGINT during start-up") << int(SIGINT) << false << false << 0;
        QTest::newRow("SIGTERM, window open") << int(SIGTERM) << false << true << 128 + SIGTERM;
        QTest::newRow("SIGTERM during start-up") << int(SIGTERM) << false << false << 128 + SIGTERM;
        QTest::newRow("SIGHUP, window open") << int(SIGHUP) << false << true << 128 + SIGHUP;
    }
    void signals_end_the_run()
    {
        QFETCH(int, signum);
        QFETCH(bool, to_group);
        QFETCH(bool, window_open);
        QFETCH(int, status);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        if (window_open) {
            QVERIFY(!start_shown(run, *desktop).isEmpty());
        } else {
            // the servers are being started
            QElapsedTimer waited;
            waited.start();
            while (run.remaining(true).isEmpty() && !run.wait_for_exit(0) && waited.elapsed() < 20000)
                QTest::qWait(10);
            if (run.remaining(true).isEmpty())
                qWarning() << "no server seen; pid" << run.pid() << "status" << run.status() << run.standard_error()
                           << desktop->run("sh", {"-c", "ps -eo pid,ppid,pgid,stat,etimes,args | grep -v '\\['"});
            QVERIFY(!run.remaining(true).isEmpty());
        }
        run.send_signal(signum, to_group);
        expect_clean_end(run, status);
        QVERIFY(desktop->run("xdotool", {"search", "--onlyvisible", "--name", "^Veskor$"}).isEmpty());
    }

    void clean_up_spares_what_is_not_the_runs()
    {
        auto viewer = start_decoy("xvncviewer");
        Desktop other(true);
        QVERIFY(other.ok());
        QTemporaryDir home, other_home;
        SharingRun second(other, other_home.path());
        const QString second_window = start_shown(second, other);
        QVERIFY(!second_window.isEmpty());
        const QString second_password = other.copy_password(second_window);

        SharingRun run(*desktop, home.path());
        QVERIFY(!start_shown(run, *desktop).isEmpty());
        desktop->run("wmctrl", {"-c", "Veskor"});
        expect_clean_end(run, 0);

        QVERIFY(ProcessTable::is_running(static_cast<pid_t>(viewer->processId())));
        QVERIFY(ProcessTable::is_running(static_cast<pid_t>(second.pid())));
        QCOMPARE(Partner::visit(second.web_port(), second_password).value("auth").toString(), QString("ok"));

        other.run("wmctrl", {"-c", "Veskor"});
        expect_clean_end(second, 0);
        viewer->kill();
        viewer->waitForFinished(5000);
    }

    void killed_launcher_leaves_no_proxy()
    {
        QTemporaryDir home;
        auto first = std::make_unique<SharingRun>(*desktop, home.path());
        const QString window = start_shown(*first, *desktop);
        QVERIFY(!window.isEmpty());
        Partner partner(first->web_port(), desktop->copy_password(window));
        QCOMPARE(partner.wait_connected().value("auth").toString(), QString("ok"));

        first->send_signal(SIGKILL);
        QVERIFY(first->wait_for_exit());
        // the proxy and its per-connection children go with the launcher
        QTRY_VERIFY_WITH_TIMEOUT(!first->remaining().join('\n').contains("websockify"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!SharingRun::port_listening(first->web_port()), 5000);
        QVERIFY(partner.wait_disconnected());
        // the window went with its process; the next run removes the rest
        SharingRun next(*desktop, home.path());
        QVERIFY(!start_shown(next, *desktop).isEmpty());
        desktop->run("wmctrl", {"-c", "Veskor"});
        expect_clean_end(next, 0);
        QVERIFY2(first->remaining().isEmpty(), qPrintable(first->remaining().join('\n')));
    }

    void lost_display_still_cleans_up()
    {
        Desktop doomed(true);
        QVERIFY(doomed.ok());
        QTemporaryDir home;
        SharingRun run(doomed, home.path());
        QVERIFY(!start_shown(run, doomed).isEmpty());
        doomed.kill_server();
        QVERIFY(run.wait_for_exit());
        QVERIFY(run.status() != 0);
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
        QVERIFY(!SharingRun::port_listening(run.web_port()));
    }

    void failures_are_reported_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("missing_tools");
        QTest::addColumn<QString>("message");
        QTest::newRow("no display") << QStringList{"DISPLAY="} << QStringList{} << "Нет доступа к дисплэю.";
        QTest::newRow("display without a number") << QStringList{"DISPLAY=abc"} << QStringList{}
                                                  << "Нет доступа к дисплэю.";
        QTest::newRow("x11vnc missing")
            << QStringList{} << QStringList{"x11vnc"}
            << "Команда mkdir -p -m 700 ~/.vnc ; x11vnc -storepasswd ~/.vnc/paswd-{host}-{pid} завершилась с ошибкой.";
        QTest::newRow("netstat missing") << QStringList{} << QStringList{"netstat"}
                                         << "Команда netstat -ltn завершилась с ошибкой.";
        QTest::newRow("HOME unset") << QStringList{"HOME="} << QStringList{}
                                    << "Не задан домашний каталог пользователя (переменная HOME).";
    }
    void failures_are_reported()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, missing_tools);
        QFETCH(QString, message);
        QTemporaryDir home, bin;
        if (!missing_tools.isEmpty())
            environment << "PATH=" + HostProbe::path_without(bin, missing_tools);
        SharingRun run(*desktop, home.path(), environment);
        QVERIFY(run.wait_for_exit(40000));
        QCOMPARE(run.status(), 1);
        message.replace("{pid}", QString::number(run.pid())).replace("{host}", QSysInfo::machineHostName());
        QVERIFY2(run.standard_error().contains(message), qPrintable(run.standard_error()));
        QVERIFY(!run.standard_output().contains("Адрес"));
        QVERIFY2(run.remaining().isEmpty(), qPrintable(run.remaining().join('\n')));
        QVERIFY(desktop->run("xdotool", {"search", "--onlyvisible", "--name", "^Veskor$"}).isEmpty());
    }

    void failing_listing_at_the_end_is_reported()
    {
        QTemporaryDir home, bin;
        QFile ps(bin.filePath("ps"));
        QVERIFY(ps.open(QIODevice::WriteOnly));
        // ps works while the sharing starts and fails once the window is closed
        ps.write(QString("#!/bin/sh\n[ -e %1/broken ] && exit 1\nexec /bin/ps \"$@\"\n").arg(bin.path()).toUtf8());
        ps.close();
        ps.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SharingRun run(*desktop, home.path(), {"PATH=" + bin.path() + ":" + qEnvironmentVariable("PATH")});
        QVERIFY(!start_shown(run, *desktop).isEmpty());
        QFile(bin.filePath("broken")).open(QIODevice::WriteOnly);
        desktop->run("wmctrl", {"-c", "Veskor"});
        QVERIFY(run.wait_for_exit());
        QCOMPARE(run.status(), 1);
        QVERIFY(run.standard_error().contains("Команда ps -aux | grep \"vnc\" завершилась с ошибкой."));
        // the recorded processes were ended before the listing failed
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
