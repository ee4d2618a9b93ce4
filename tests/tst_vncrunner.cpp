#include "pathoverride.h"
#include "processtable.h"
#include "temporaryhome.h"
#include "display.h"
#include "environmentoverride.h"
#include "ports.h"
#include "proxylog.h"
#include "servercommands.h"
#include "vncrunner.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Captures what the program writes to its own standard error.
class StderrCapture {
public:
    // Swaps descriptor 2 itself rather than a stream object, so output of child processes that
    // inherit it is caught as well as the test's own.
    StderrCapture()
    {
        saved = ::dup(2);
        file.open();
        ::dup2(file.handle(), 2);
    }
    // Ends the capture and returns what was written. Call it once per object: it closes the saved
    // descriptor after putting it back. Callers do so before they compare, so that standard error
    // is in place again when a check fails.
    QString text()
    {
        ::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        // The duplicated descriptors share one file offset, which the writers have moved to the
        // end.
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    QTemporaryFile file;
    // The original standard error, held open from the constructor until text() restores it.
    int saved;
};

class TestVncRunner : public QObject {
    Q_OBJECT
    // The clean-up tidies ~/.vnc; never the real one.
    TemporaryHome home;

private slots:
    void fill_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("expected");
        QTest::newRow("display") << "x11vnc -display {0} -x" << "x11vnc -display :7 -x";
        // Each occurrence is replaced, not just the first: "{0}{0}" with ":7" gives ":7:7".
        QTest::newRow("repeated") << "{0}{0}" << ":7:7";
        QTest::newRow("named") << "--cert {cert} {listen_port} 127.0.0.1:{target_port}"
                               << "--cert /c.pem 6081 127.0.0.1:5901";
        QTest::newRow("none") << "ps -aux" << "ps -aux";
    }
    void fill()
    {
        QFETCH(QString, templ);
        QFETCH(QString, expected);
        // All rows get the same four values, so a template that lacks some of the placeholders
        // must simply leave those values unused.
        const std::string filled = ServerCommands::fill(
            templ.toStdString(),
            {{"{0}", ":7"}, {"{cert}", "/c.pem"}, {"{listen_port}", "6081"}, {"{target_port}", "5901"}});
        QCOMPARE(QString::fromStdString(filled), expected);
    }

    void run_command_output_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        // The blank line stays and no newline is added after "c": the output is neither trimmed
        // nor completed.
        QTest::newRow("exact output") << "printf 'a b\\n\\nc'" << "a b\n\nc" << "";
        QTest::newRow("empty") << "true" << "" << "";
        QTest::newRow("only stderr") << "echo complaint >&2" << "" << "complaint\n";
        // Both the pipe and the tilde need a shell; started directly, echo would print "~ | tr a-z
        // A-Z" as it stands.
        QTest::newRow("pipe and tilde") << "echo ~ | tr a-z A-Z" << QDir::homePath().toUpper() + "\n" << "";
    }
    void run_command_output()
    {
        QFETCH(QString, command);
        QFETCH(QString, output);
        QFETCH(QString, error);
        StderrCapture capture;
        const std::string result = VncRunner::run_command(command.toStdString());
        QCOMPARE(capture.text(), error);
        QCOMPARE(QString::fromStdString(result), output);
    }

    void run_command_failure_data()
    {
        QTest::addColumn<QString>("command");
        // grep finds no match and exits with 1, and as the last command of the pipe it sets the
        // status of the whole.
        QTest::newRow("status 1") << "netstat -ltup | grep LISTEN-NEVER-THERE";
        QTest::newRow("missing program") << "no-such-program-here --x";
        // $$ is the shell's own process id, so the shell dies by a signal and has no exit status
        // to report.
        QTest::newRow("killed by a signal") << "kill -9 $$";
    }
    void run_command_failure()
    {
        QFETCH(QString, command);
        StderrCapture capture;
        try {
            VncRunner::run_command(command.toStdString());
            // Reached only when nothing was thrown; standard error has to be back before QFAIL
            // leaves the function.
            capture.text();
            QFAIL("no exception");
        } catch (const VncRunner::BashException &error) {
            capture.text();
            QCOMPARE(QString(error.what()), "Команда " + command + " завершилась с ошибкой.");
        }
    }

    void run_command_input()
    {
        const std::string input = "first\nsecond\n";
        QCOMPARE(QString::fromStdString(VncRunner::run_command("cat", &input)), QString("first\nsecond\n"));
        // with input, standard error is shown only when the command fails
        StderrCapture quiet;
        // Here the command succeeds, so "prompt" must not appear; the next one exits with 3, and
        // its "why" must.
        VncRunner::run_command("echo prompt >&2; cat >/dev/null", &input);
        QCOMPARE(quiet.text(), QString());
        StderrCapture loud;
        QVERIFY_EXCEPTION_THROWN(VncRunner::run_command("echo why >&2; exit 3", &input), VncRunner::BashException);
        QCOMPARE(loud.text(), QString("why\n"));
        // a command that never reads its input neither blocks nor kills us
        const std::string big(1 << 20, 'x');
        // The input is 1,048,576 bytes, far more than the 65,536 a Linux pipe holds by default, so
        // it could not just wait in a pipe while echo exits without reading.
        QCOMPARE(QString::fromStdString(VncRunner::run_command("echo done", &big)), QString("done\n"));
    }

    // The daemon reports on itself: a script writes five lines, namely its standard output, the
    // VESKOR_SHARE_RUN variable, its standard input, its working directory and its process group,
    // and the test compares each one with what run_daemon_command should have set up.
    void run_daemon_command()
    {
        QTemporaryDir dir;
        const QString report = dir.filePath("report");
        const QString script = dir.filePath("report.sh");
        QFile file_script(script);
        QVERIFY(file_script.open(QIODevice::WriteOnly));
        // The report is written under a .tmp name and then renamed, so the wait below never finds
        // a half-written file. The final exec keeps the process alive under the same id until the
        // test kills it.
        file_script.write(QString("out=$(readlink /proc/$$/fd/1) in=$(readlink /proc/$$/fd/0)\n"
                                  "printf '%s\\n%s\\n%s\\n%s\\n%s\\n' \"$out\" \"$VESKOR_SHARE_RUN\" \"$in\" \"$(pwd)\" "
                                  "\"$(ps -o pgid= -p $$ | tr -d ' ')\" > %1.tmp\n"
                                  "mv %1.tmp %1\nexec sleep 30\n").arg(report).toUtf8());
        // Closing flushes the text; without it the shell could read an empty or cut script.
        file_script.close();
        // a simple command: the shell replaces itself with it
        const pid_t pid = VncRunner::run_daemon_command("sh " + script.toStdString());
        QVERIFY(pid > 0);
        QTRY_VERIFY(QFile::exists(report));
        QFile file(report);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QCOMPARE(lines.value(0), QString("/dev/null"));
        ProcessTable::Status self;
        QVERIFY(ProcessTable::read_status(::getpid(), self));
        // The variable holds this process's id and start time joined by a colon. The start time
        // tells this run from a later process that was given the same id.
        QCOMPARE(lines.value(1), QString("%1:%2").arg(::getpid()).arg(self.start_time));
        // nothing read from the terminal, nothing loaded from where the user
        // stands, and Ctrl-C at the terminal does not reach it
        QCOMPARE(lines.value(2), QString("/dev/null"));
        QCOMPARE(lines.value(3), QString("/"));
        // A group id equal to its own process id means the daemon leads a group of its own, while
        // the terminal sends Ctrl-C to the foreground group.
        QCOMPARE(lines.value(4), QString::number(pid));
        QCOMPARE(::kill(pid, SIGKILL), 0);
        // waitpid works only on a direct child, so the id returned must be the daemon's own and
        // not that of a shell in between. It also reaps the killed process.
        QCOMPARE(::waitpid(pid, nullptr, 0), pid);
    }

    void port_list_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QList<int>>("ports");
        const QString header = "Active Internet connections (only servers)\n"
                               "Proto Recv-Q Send-Q Local Address           Foreign Address         State      \n";
        QTest::newRow("ipv4") << header + "tcp        0      0 127.0.0.1:5900          0.0.0.0:*               LISTEN     \n"
                              << QList<int>{5900};
        // Both spellings of the IPv6 any-address contain colons themselves, so the port is what
        // follows the last one: ":::5900" gives 5900 and "[::]:6080" gives 6080.
        QTest::newRow("ipv6 both forms")
            << "tcp6       0      0 :::5900                 :::*                    LISTEN     \n"
               "tcp6       0      0 [::]:6080               [::]:*                  LISTEN     \n"
            << QList<int>{5900, 6080};
        QTest::newRow("taken 5900 and 5901")
            << header + "tcp        0      0 0.0.0.0:5900            0.0.0.0:*               LISTEN     \n"
                        "tcp        0      0 127.0.0.1:5901          0.0.0.0:*               LISTEN     \n"
            << QList<int>{5900, 5901};
        QTest::newRow("with owners") << "tcp        0      0 0.0.0.0:6080            0.0.0.0:*               LISTEN      "
                                        "4242/python         \n"
                                     << QList<int>{6080};
        // A name in place of a number yields no port, and the line is passed over without an
        // error.
        QTest::newRow("service name") << "tcp        0      0 0.0.0.0:x11             0.0.0.0:*               LISTEN\n"
                                      << QList<int>{};
        QTest::newRow("none at all") << header << QList<int>{};
        QTest::newRow("empty") << "" << QList<int>{};
        // Port 5900 is the local end of a connection here; only lines in state LISTEN count.
        QTest::newRow("not listening")
            << "tcp        0      0 127.0.0.1:5900          127.0.0.1:40000         ESTABLISHED\n" << QList<int>{};
    }
    void port_list()
    {
        QFETCH(QString, listing);
        QFETCH(QList<int>, ports);
        const auto parsed = Ports::parse_listing(listing.toStdString());
        QCOMPARE(QList<int>(parsed.begin(), parsed.end()), ports);
    }

    void pick_port_data()
    {
        QTest::addColumn<QList<int>>("taken");
        QTest::addColumn<int>("web");
        QTest::newRow("all free") << QList<int>{} << 6080;
        QTest::newRow("5900 taken: the server needs no port") << QList<int>{5900} << 6080;
        QTest::newRow("6080 and 6081 taken") << QList<int>{6080, 6081, 22} << 6082;
        // The lowest free port from 6080 up is taken, not the one after the highest taken: with
        // 6080 and 6082 in use the answer is 6081.
        QTest::newRow("gap") << QList<int>{6080, 6082} << 6081;
    }
    void pick_port()
    {
        QFETCH(QList<int>, taken);
        QFETCH(int, web);
        VncRunner runner;
        QCOMPARE(runner.pick_port(std::vector<int>(taken.begin(), taken.end())), web);
        // The choice is also kept in the runner, and both must agree.
        QCOMPARE(runner.web_port, web);
    }

    void pick_port_bounded()
    {
        // Fills 6080 to 6179, a hundred ports. Port 6180 is not in the list, yet the search must
        // give up with an exception rather than go on to it.
        std::vector<int> taken;
        for (int port = 6080; port < 6180; ++port)
            taken.push_back(port);
        VncRunner runner;
        QVERIFY_EXCEPTION_THROWN(runner.pick_port(taken), VncRunner::StartFailedException);
    }

    // Rows give a value of DISPLAY and the display expected from it, without host or screen:
    // "localhost:10.0" gives ":10". An empty result means that no display was found and the start
    // must be refused.
    void display_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("display");
        QTest::newRow(":0") << QByteArray(":0") << true << ":0";
        QTest::newRow(":1.0") << QByteArray(":1.0") << true << ":1";
        QTest::newRow("localhost:10.0") << QByteArray("localhost:10.0") << true << ":10";
        QTest::newRow("unset") << QByteArray() << false << "";
        QTest::newRow("empty") << QByteArray("") << true << "";
        QTest::newRow("no colon") << QByteArray("abc") << true << "";
        QTest::newRow("colon only") << QByteArray(":") << true << "";
        // In this row and the next three the value is shell text. If the shell ever ran it, touch
        // would create the marker file, which must not exist afterwards.
        QTest::newRow("command substitution") << QByteArray("$(touch MARKER):0") << true << ":0";
        QTest::newRow("backticks") << QByteArray("`touch MARKER`:1") << true << ":1";
        QTest::newRow("semicolon") << QByteArray(":0;touch MARKER") << true << ":0";
        QTest::newRow("pipe") << QByteArray(":0|touch MARKER") << true << ":0";
        QTest::newRow("glob") << QByteArray("*") << true << "";
        // Two lines, each a display by itself, are refused rather than the first one being picked.
        QTest::newRow("newline") << QByteArray(":0\n:1") << true << "";
        // A plain echo of this value would take "-n" for an option.
        QTest::newRow("echo option") << QByteArray("-n :4") << true << ":4";
        // Long, but still below the 128 KiB that Linux allows for one environment string, so the
        // shell can be started with it.
        QTest::newRow("100 kB") << QByteArray(100000, 'a') + ":5" << true << ":5";
    }
    void display()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, set);
        QFETCH(QString, display);
        QTemporaryDir dir;
        const QString marker = dir.filePath("marker");
        value.replace("MARKER", marker.toLocal8Bit());
        // The "unset" row passes a null QByteArray, the "empty" row a set but empty one; both must
        // end without a display.
        EnvironmentOverride environment({{"DISPLAY", set ? value : QByteArray()}});
        const QString found = QString::fromStdString(Display::parse(VncRunner::run_command(Display::GET_DISPLAY)));
        VncRunner runner;
        bool refused = false;
        // Only rows without a display call start_novnc; with one found it would go on to start
        // servers.
        if (display.isEmpty()) {
            try {
                runner.start_novnc();
            } catch (const VncRunner::NoDisplayException &) {
                refused = true;
            }
        }
        environment.restore();
        QCOMPARE(found, display);
        QVERIFY(!QFile::exists(marker));
        if (display.isEmpty()) {
            QVERIFY(refused);
            // The refusal came before anything was started: neither process id has been set.
            QCOMPARE(runner.pid_auth, pid_t(0));
            QCOMPARE(runner.pid_novnc, pid_t(0));
        }
    }

    void failing_port_scan_names_its_command()
    {
        QTemporaryDir bin;
        // The link puts /bin/false under the name netstat at the front of PATH, so the scan's
        // command starts normally but exits with status 1.
        QVERIFY(QFile::link("/bin/false", bin.filePath("netstat")));
        PathOverride path(bin.path(), PathOverride::Prepend);
        VncRunner runner;
        QString message;
        try {
            runner.get_free_port();
        } catch (const VncRunner::BashException &error) {
            message = error.what();
        }
        path.restore();
        QCOMPARE(message, QString("Команда netstat -ltn завершилась с ошибкой."));
    }

    void ports_named_by_starting_servers_are_taken()
    {
        // stand-ins for another run's servers that do not listen yet
        QProcess server, proxy;
        // exec -a sets the process's argv[0], so a plain sleep shows a server's command line in
        // /proc. Neither process opens a port; the numbers can be found only in those command
        // lines.
        server.start("bash", {"-c", "exec -a 'x11vnc -rfbport 5977' sleep 60"});
        proxy.start("bash", {"-c", "exec -a 'python -m websockify --web /w 6177 127.0.0.1:5978' sleep 60"});
        QVERIFY(server.waitForStarted() && proxy.waitForStarted());
        QTRY_VERIFY(ProcessTable::read_file("/proc/" + std::to_string(server.processId()) + "/cmdline").find("5977") !=
                    std::string::npos);
        QTRY_VERIFY(ProcessTable::read_file("/proc/" + std::to_string(proxy.processId()) + "/cmdline").find("6177") !=
                    std::string::npos);
        VncRunner runner;
        runner.web_port = 6177;
        const int chosen = runner.get_free_port();
        server.kill();
        proxy.kill();
        server.waitForFinished();
        proxy.waitForFinished();
        QCOMPARE(chosen, 6178);
    }

    void password_file_unreadable_to_a_watching_user_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("first stores") << false;
        QTest::newRow("replacements") << true;
    }
    void password_file_unreadable_to_a_watching_user()
    {
        QFETCH(bool, replacing);
        const int stores = 150;
        // a home others may enter, with a ~/.vnc they may read, as other VNC
        // tools leave it; /tmp, so that its parents let them in too
        QTemporaryDir home("/tmp/veskor-watched-home-XXXXXX");
        QVERIFY(home.isValid());
        const QString directory = home.filePath(".vnc");
        QCOMPARE(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
        QCOMPARE(::mkdir(QFile::encodeName(directory).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(directory).constData(), 0755), 0);
        EnvironmentOverride environment({{"HOME", QFile::encodeName(home.path())}});
        // the usual umask, whatever the one the tests run with
        struct Umask {
            mode_t saved = ::umask(022);
            ~Umask() { ::umask(saved); }
        } usual;

        // given on the command line: the checkout may be closed to that user
        QFile script(WATCHER);
        QVERIFY(script.open(QIODevice::ReadOnly));
        QProcess watcher;
        watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                  QString::fromUtf8(script.readAll()), directory});
        QVERIFY(watcher.waitForStarted(30000));
        while (!watcher.canReadLine() && watcher.waitForReadyRead(60000)) {
        }
        QCOMPARE(watcher.readLine(), QByteArray("ready\n"));

        {
            VncRunner runner;
            // seven digits, as the window's: x11vnc 0.9.17 refuses more than 8
            if (replacing)
                runner.set_password("7000000");
            for (int i = 0; i < stores; ++i) {
                const std::string password = std::to_string(1000000 + i);
                if (replacing)
                    runner.change_password(password);
                else
                    runner.set_password(password);
            }
        }
        watcher.closeWriteChannel();
        QVERIFY(watcher.waitForFinished(60000));
        QCOMPARE(watcher.exitCode(), 0);
        const QByteArray report = watcher.readAll().trimmed();
        qInfo("watcher: %s", report.constData());
        const QJsonObject counts = QJsonDocument::fromJson(report).object();
        // each store makes its file (a replacement its staged one, then moves
        // it into place), and the watcher tried it while it was there
        QVERIFY2(counts.value("seen").toInt() >= stores, report.constData());
        QVERIFY2(counts.value("denied").toInt() > 0, report.constData());
        QVERIFY2(counts.value("opened").toInt() == 0,
                 qPrintable(QString("read %1 of %2 stores: %3")
                                .arg(counts.value("opened").toInt())
                                .arg(stores)
                                .arg(QString::fromUtf8(report))));
    }

    void the_proxys_log_is_the_users_alone_data()
    {
        // what stands at ~/.vnc/websockify.log before the run: "none",
        // "open" (a file others may read), "link" (to a file elsewhere),
        // "large" (past what is kept)
        QTest::addColumn<QString>("before");
        QTest::newRow("no ~/.vnc yet") << "none";
        QTest::newRow("a file others may read") << "open";
        QTest::newRow("a link to a file elsewhere") << "link";
        QTest::newRow("a log past what is kept") << "large";
    }
    void the_proxys_log_is_the_users_alone()
    {
        QFETCH(QString, before);
        // A home for this row alone, so no ~/.vnc or log from another row is there.
        TemporaryHome own;
        QTemporaryDir elsewhere;
        const QString log = own.path() + "/.vnc/websockify.log";
        const QString target = elsewhere.filePath("target");
        // Appending creates a missing file and keeps what an existing one holds, so it serves both
        // for the earlier log and for the proxy's later lines.
        const auto write = [](const QString &path, const QByteArray &text) {
            QFile file(path);
            return file.open(QIODevice::Append) && file.write(text) == text.size();
        };
        if (before != "none")
            QVERIFY(QDir().mkpath(own.path() + "/.vnc"));
        if (before == "open") {
            QVERIFY(write(log, "earlier run\n"));
            // Qt's permission bits are hexadecimal, with one digit each for owner, current user,
            // group and others: 0x6644 is the file mode 0644.
            QVERIFY(QFile::setPermissions(log, QFileDevice::Permissions(0x6644)));
        } else if (before == "link") {
            QVERIFY(write(target, "not the log\n"));
            QVERIFY(QFile::link(target, log));
        } else if (before == "large") {
            // One byte past the limit, the smallest size that has to be set aside.
            QVERIFY(write(log, QByteArray(static_cast<int>(ProxyLog::KEPT_BYTES) + 1, 'x')));
        }

        ProxyLog proxy_log;
        proxy_log.prepare();
        struct stat info {};
        // lstat looks at the entry itself. stat would follow a link left in place and report a
        // regular file.
        QCOMPARE(::lstat(log.toLocal8Bit().constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        // The mask 07777 includes the set-id and sticky bits, so those must be clear as well.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // prepare had to create the directory in this row. The mask drops Qt's separate owner
        // digit and leaves user, group and others: full rights for the user, none for the rest.
        if (before == "none")
            QCOMPARE(QFileInfo(own.path() + "/.vnc").permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        if (before == "link") {
            QFile untouched(target);
            QVERIFY(untouched.open(QIODevice::ReadOnly));
            QCOMPARE(untouched.readAll(), QByteArray("not the log\n"));
        }
        if (before == "large") {
            // The large log was moved aside whole, with its one byte over the limit, and the new
            // one starts empty.
            QCOMPARE(QFileInfo(log).size(), qint64(0));
            QCOMPARE(QFileInfo(log + ".old").size(), qint64(ProxyLog::KEPT_BYTES + 1));
        }

        // only this run's lines, the last of them, each set apart
        QCOMPARE(QString::fromStdString(proxy_log.last_lines()), QString());
        QByteArray said;
        for (int i = 1; i <= ProxyLog::TAIL_LINES + 5; ++i)
            said += "line " + QByteArray::number(i) + "\n";
        QVERIFY(write(log, said + "the last, unended"));
        QStringList expected{"Последние строки журнала:"};
        for (int i = 7; i <= ProxyLog::TAIL_LINES + 5; ++i)
            expected << QString("  line %1").arg(i);
        expected << "  the last, unended";
        // join puts newlines only between the lines, so the text must not end with one.
        QCOMPARE(QString::fromStdString(proxy_log.last_lines()), expected.join('\n'));
    }

    void real_listing_sees_a_taken_port()
    {
        // a listener of our own on the first free port from 6080
        const int free_port = [] { return VncRunner().get_free_port(); }();
        const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        QVERIFY(listener >= 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(free_port));
        address.sin6_addr = in6addr_any;
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // Only now does the port appear in a listing of listeners; bind alone does not put it
        // there.
        QCOMPARE(::listen(listener, 1), 0);
        VncRunner runner;
        // A new runner searches from the start again and meets the port just taken. The check asks
        // for a higher port, not for the next one, since other programs may hold those in between.
        const int chosen = runner.get_free_port();
        ::close(listener);
        QVERIFY(chosen > free_port);
    }
};

// Sets up a QCoreApplication, which needs no display, so these tests also run where no window
// could be opened.
QTEST_GUILESS_MAIN(TestVncRunner)
#include "tst_vncrunner.moc"
