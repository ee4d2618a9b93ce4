// The clean-up ends the run's processes and leftovers of dead runs, and
// spares everything else whose listing line merely holds "vnc".
#include "pathoverride.h"
#include "processtable.h"
#include "temporaryhome.h"
#include "vncrunner.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>
#include <unistd.h>

class TestCleanup : public QObject {
    Q_OBJECT

    // A process named `name` (so its listing line holds "vnc"), with an
    // optional run mark in its environment.
    static std::unique_ptr<QProcess> start_named(const QString &name, const QString &mark, const QStringList &prefix = {})
    {
        auto process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove("VESKOR_SHARE_RUN");
        if (!mark.isEmpty())
            environment.insert("VESKOR_SHARE_RUN", mark);
        process->setProcessEnvironment(environment);
        const QStringList command{"bash", "-c", "exec -a " + name + " sleep 120"};
        process->start((prefix + command).first(), (prefix + command).mid(1));
        process->waitForStarted(5000);
        // bash has replaced itself once the name shows
        const std::string cmdline = "/proc/" + std::to_string(process->processId()) + "/cmdline";
        for (int i = 0; i < 500 && ProcessTable::read_file(cmdline).rfind(name.toStdString(), 0) != 0; ++i)
            QThread::msleep(10);
        return process;
    }

    static QString mark_of(pid_t pid)
    {
        ProcessTable::Status status;
        ProcessTable::read_status(pid, status);
        return QString("%1:%2").arg(pid).arg(status.start_time);
    }

    static bool alive(const std::unique_ptr<QProcess> &process)
    {
        return ProcessTable::is_running(static_cast<pid_t>(process->processId()));
    }

    // The clean-up tidies ~/.vnc; never the real one.
    TemporaryHome home;

private slots:
    void sweep_ends_ours_and_spares_the_rest()
    {
        // ours: a background command of this very process, with a child
        VncRunner runner;
        runner.pid_auth = VncRunner::run_daemon_command("sleep 120 & exec sleep 121");
        QVERIFY(runner.pid_auth > 0);
        QTRY_COMPARE(ProcessTable::family_of(runner.pid_auth).size(), size_t(2));
        const pid_t child = ProcessTable::family_of(runner.pid_auth)[1];

        // a leftover of a run whose launcher no longer lives
        auto leftover = start_named("x11vnc-leftover", "999999999:1");
        QVERIFY(alive(leftover));
        // a live run of another launcher (our parent stands in for it)
        auto other_run = start_named("x11vnc-other-run", mark_of(::getppid()));
        // the user's own VNC viewer
        auto viewer = start_named("xvncviewer", "");

        // another user's process, even with a dead run's mark
        QVERIFY2(::geteuid() == 0, "starting a process of another user needs root");
        auto stranger = start_named("vnc-of-nobody", "999999999:1",
                                    {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        QVERIFY(alive(stranger));

        runner.kill_vnc_processes();

        QCOMPARE(runner.pid_auth, pid_t(0));
        QVERIFY(!ProcessTable::is_running(child));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(leftover), 5000);
        QVERIFY(alive(other_run));
        QVERIFY(alive(viewer));
        QVERIFY(alive(stranger));
        // this test program's own name holds "vnc" as well
        QVERIFY(ProcessTable::is_running(::getpid()));

        for (auto *process : {other_run.get(), viewer.get(), stranger.get()}) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    void fresh_runner_still_sweeps()
    {
        // the interrupt path: a fresh runner knows no ids, yet our commands go
        const pid_t daemon = VncRunner::run_daemon_command("sleep 120");
        QVERIFY(daemon > 0);
        // the mark is there once the shell has become the command
        QTRY_COMPARE(ProcessTable::read_file("/proc/" + std::to_string(daemon) + "/comm"), std::string("sleep\n"));
        VncRunner fresh = VncRunner::get_object();
        fresh.kill_vnc_processes();
        QVERIFY(!ProcessTable::is_running(daemon));
        // a second clean-up finds nothing and is no error
        VncRunner::get_object().kill_vnc_processes();
    }

    void failing_listing_is_reported_after_the_kill()
    {
        VncRunner runner;
        runner.pid_novnc = VncRunner::run_daemon_command("sleep 120");
        QTemporaryDir bin;
        QVERIFY(QFile::link("/bin/grep", bin.filePath("grep")));
        PathOverride path(bin.path(), PathOverride::Replace);
        const pid_t recorded = runner.pid_novnc;
        QString message;
        try {
            runner.kill_vnc_processes();
        } catch (const VncRunner::BashException &error) {
            message = error.what();
        }
        path.restore();
        QCOMPARE(message, QString("Команда ps -aux | grep \"vnc\" завершилась с ошибкой."));
        QVERIFY(!ProcessTable::is_running(recorded));
    }
};

QTEST_GUILESS_MAIN(TestCleanup)
#include "tst_cleanup.moc"
