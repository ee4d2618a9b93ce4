// The real program on a desktop with a window manager: its window, its
// endings, and what its clean-up ends and spares.
#include "desktop.h"
#include "hostprobe.h"
#include "remotepartner.h"
#include "portholder.h"
#include "processtable.h"
#include "sharingrun.h"
#include "sockettable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a row of the fault table prepares before the launcher starts.
enum class Setup {
    // Rows marked so prepare no files or ports: their fault comes from the environment, a tool
    // left out of PATH or a mount.
    Nothing,
    // The test itself listens on ports 6080 to 6179 until the row is over.
    EveryWebPortTaken,
    // An empty plain file stands where the launcher wants its ~/.vnc directory.
    VncDirectoryIsAFile,
    // The directory is given to another user id, which works only when the tests run as root.
    VncDirectoryOfAnotherUser,
    // Both the certificate and its key exist but hold text that is neither.
    BrokenCertificate,
    // Prepares nothing either. It asks for one more check at the end: ~/.vnc must not have been
    // created.
    RefusedBeforeStoring
};

// Runs a harmless sleep under `name`, so that a listing of processes shows a program of that name.
// `exec` replaces bash without a new process, so processId() stays right throughout. The sleep
// ends by itself after 300 seconds, should a failed check skip the kill.
std::unique_ptr<QProcess> start_decoy(const QString &name)
{
    auto process = std::make_unique<QProcess>();
    process->start("bash", {"-c", "exec -a " + name + " sleep 300"});
    process->waitForStarted(5000);
    return process;
}

// The run's process started as `program` by the launcher itself (not one of
// its children), or 0.
pid_t direct_child(const SharingRun &run, const QString &program)
{
    // The proxy's per-connection children may carry the same command line as the proxy, so the
    // parent decides: only a process whose parent is the launcher counts. The command line is
    // searched whole, so a module run by an interpreter is found by its argument.
    for (pid_t pid : SharingRun::marked_by(run.pid())) {
        ProcessTable::Status status;
        const QString command = QString::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(pid) + "/cmdline"));
        // A process may end between the listing and this read; one whose status cannot be read is
        // passed over.
        if (ProcessTable::read_status(pid, status) && status.parent == run.pid() && command.contains(program))
            return pid;
    }
    // Callers must rule out 0 before they signal the result: kill() with pid 0 would hit the
    // test's own process group.
    return 0;
}

} // namespace

// The tests run one after another on one shared desktop, each with a fresh home directory. Windows
// are looked for by the name Veskor and closed by desktop, not by run, so a test must end its run
// before the next one starts. A test that needs two runs at once, or breaks its X server, makes a
// Desktop of its own.
class TestLauncher : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> desktop;

    // Starts a run and waits until its window shows; returns its window id.
    QString start_shown(SharingRun &run, const Desktop &on)
    {
        // Failure is told by an empty string, because QVERIFY leaves its function by a plain
        // `return` and cannot stand in one that returns a value. The callers check for empty.
        if (!run.wait_for_address())
            return {};
        return on.wait_for_window("Veskor");
    }

    // The window as the X server shows it, against the reference picture:
    // texts, fonts and colours, the one-time digits aside.
    void expect_looks_like_reference(const QString &window)
    {
        // Holds the screenshot. It goes with its directory at the end, unless the comparison below
        // decides to keep it.
        QTemporaryDir shots;
        const QString shot = shots.filePath("window.png");
        int exit_code = -1;
        desktop->run("import", {"-window", window, shot}, 20000, &exit_code);
        QCOMPARE(exit_code, 0);
        // Both pictures are brought to one format without transparency, so that only colours are
        // compared. A file that could not be read gives an empty image, which the size checks
        // below catch.
        const QImage seen = QImage(shot).convertToFormat(QImage::Format_RGB32);
        const QImage reference = QImage(QStringLiteral(TEST_DATA "/window.png")).convertToFormat(QImage::Format_RGB32);
        // The sizes come first: the counting below takes both pictures to have the same width and
        // height.
        QCOMPARE(seen.size(), QSize(300, 150));
        QCOMPARE(reference.size(), seen.size());
        // Covers x 90 to 210 and y 100 to 149, down to the window's last row. The password differs
        // from run to run, so these pixels can match no stored picture.
        const QRect digits(90, 100, 121, 50);
        // a pixel matches one of the other picture's within NEAR pixels: the
        // same texts in another release's build of the font move by a pixel,
        // a text missing, moved or recoloured does not match; both ways
        const int NEAR = 2;
        // Counts the pixels of `one` that have no like pixel nearby in `other`. One direction is
        // not enough: where `one` is plain background, a small text present only in `other` can go
        // unnoticed, as background is found right beside it.
        const auto unmatched = [&](const QImage &one, const QImage &other) {
            const auto alike = [](QRgb a, QRgb b) {
                // Each channel may differ by up to 64, which lets through the softer or harder
                // edges of letters: 255 against 191 is alike, 255 against 190 is not.
                return std::abs(qRed(a) - qRed(b)) <= 64 && std::abs(qGreen(a) - qGreen(b)) <= 64 &&
                       std::abs(qBlue(a) - qBlue(b)) <= 64;
            };
            int count = 0;
            for (int y = 0; y < one.height(); ++y) {
                for (int x = 0; x < one.width(); ++x) {
                    // Only the pixel being judged is left out here. A pixel just outside the
                    // digits may still find its match inside them.
                    if (digits.contains(x, y))
                        continue;
                    bool found = false;
                    // Looks at up to 25 places, two pixels each way, and stops at the first match.
                    // Places beyond the picture's edge are skipped by valid(), so a corner pixel
                    // has 9 to choose from.
                    for (int dy = -NEAR; dy <= NEAR && !found; ++dy)
                        for (int dx = -NEAR; dx <= NEAR && !found; ++dx)
                            found = other.valid(x + dx, y + dy) && alike(one.pixel(x, y), other.pixel(x + dx, y + dy));
                    count += !found;
                }
            }
            return count;
        };
        // 300 x 150 less 121 x 50 leaves 38950 pixels.
        const int compared = seen.width() * seen.height() - digits.width() * digits.height();
        // The misses of both directions are added together but measured against one picture's
        // pixels, so a recoloured spot can count twice.
        const int differing = unmatched(seen, reference) + unmatched(reference, seen);
        qInfo("%d of %d pixels differ from the reference", differing, compared);
        // kept to be looked at when it differs
        shots.setAutoRemove(differing * 100 < compared);
        // The limit is under one percent: 389 misses pass (38900 < 38950), 390 fail.
        QVERIFY2(differing * 100 < compared, qPrintable(QString("%1 of %2 pixels differ; seen: %3")
                                                            .arg(differing).arg(compared).arg(shot)));
    }

private slots:
    void initTestCase()
    {
        // A failure here stops the whole program's tests, since QtTest runs none after a failed
        // initTestCase. The tests below therefore use the desktop without checking it again.
        desktop = std::make_unique<Desktop>(true);
        QVERIFY(desktop->ok());
    }

    void window_shows_password_and_closing_ends_the_sharing()
    {
        // Counted before the run starts, so that whatever its servers allocate and leave behind
        // shows as a difference at the end.
        const int segments_before = HostProbe::shared_memory_segments();
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString window = start_shown(run, *desktop);
        QVERIFY2(!window.isEmpty(), qPrintable(run.standard_error()));
        // the client's page; its settings ride in the fragment, which the browser never sends
        const QUrl address(run.address());
        QCOMPARE(address.scheme(), QString("https"));
        QCOMPARE(address.port(), run.web_port());
        QCOMPARE(address.path(), QString("/share.html"));
        QVERIFY2(!address.hasQuery(), qPrintable(run.address()));

        // The list holds x, y, width and height in this order; the checks of the move and the
        // resize below use the same places.
        const auto area = desktop->geometry(window);
        QCOMPARE(area[2], 300);
        QCOMPARE(area[3], 150);
        QCOMPARE(desktop->run("xdotool", {"getwindowname", window}), QString("Veskor"));
        // The window manager handles requests in order: once the move asked
        // after the resize shows, the resize has been refused or done.
        desktop->run("xdotool", {"windowsize", window, "640", "480"});
        desktop->run("xdotool", {"windowmove", "--sync", window, "37", "41"});
        QCOMPARE(desktop->geometry(window).mid(0, 2), (QList<int>{37, 41}));
        QCOMPARE(desktop->geometry(window)[2], 300);
        QCOMPARE(desktop->geometry(window)[3], 150);
        // the icon reaches the window manager
        QVERIFY(desktop->run("xprop", {"-id", window, "_NET_WM_ICON"}).startsWith("_NET_WM_ICON(CARDINAL) = "));
        expect_looks_like_reference(window);

        const QString password = desktop->copy_password(window);
        // Seven digits and nothing else: a leading zero must be kept, so the password is compared
        // as text and never as a number.
        QVERIFY2(QRegularExpression("^\\d{7}$").match(password).hasMatch(), qPrintable(password));
        QVERIFY(!HostProbe::secret_in_processes(password));

        // This partner stays connected while the window is closed, unlike one made by visit(), so
        // the test can see the end of the sharing cut a live connection.
        RemotePartner partner(run.web_port(), password);
        QCOMPARE(partner.wait_connected().value("auth").toString(), QString("ok"));

        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
        QVERIFY2(partner.wait_disconnected(), "the partner stayed connected");
        // Read only after the run has ended, so that lines written during the clean-up are
        // searched too.
        QVERIFY(!run.standard_output().contains(password));
        QVERIFY(!run.standard_error().contains(password));
        // the X server lets go of its side once it has seen the server leave
        QTRY_COMPARE_WITH_TIMEOUT(HostProbe::shared_memory_segments(), segments_before, 10000);
    }

    // An interrupt is an ordinary way to end the sharing and gives 0. The other signals give 128
    // plus their number, as a shell reports them: 143 for SIGTERM (15), 129 for SIGHUP (1).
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
        const int segments_before = HostProbe::shared_memory_segments();
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        if (window_open) {
            QVERIFY(!start_shown(run, *desktop).isEmpty());
        } else {
            // the servers are being started
            QElapsedTimer waited;
            waited.start();
            // Polls every 10 ms until the first server of the run is seen, for at most 20 seconds.
            // wait_for_exit(0) does not wait; it breaks the loop early if the launcher has already
            // ended.
            while (run.remaining(true).isEmpty() && !run.wait_for_exit(0) && waited.elapsed() < 20000)
                QTest::qWait(10);
            // Only notes for whoever reads a failed run: the check that fails the test comes next
            // and could not show the process list.
            if (run.remaining(true).isEmpty())
                qWarning() << "no server seen; pid" << run.pid() << "status" << run.status() << run.standard_error()
                           << desktop->run("sh", {"-c", "ps -eo pid,ppid,pgid,stat,etimes,args | grep -v '\\['"});
            QVERIFY(!run.remaining(true).isEmpty());
        }
        // Sent to the group, the signal also reaches servers that share the launcher's group, as
        // Ctrl-C in a terminal does. Sent to the launcher alone, it leaves ending them to the
        // launcher.
        run.send_signal(signum, to_group);
        EXPECT_CLEAN_END(run, status);
        // The anchors matter: xdotool takes the name as a pattern, and without them any window
        // with Veskor somewhere in its title would count.
        QVERIFY(desktop->run("xdotool", {"search", "--onlyvisible", "--name", "^Veskor$"}).isEmpty());
        // its shared memory is freed, even by a server that had no handler
        // for the signal yet
        QTRY_COMPARE_WITH_TIMEOUT(HostProbe::shared_memory_segments(), segments_before, 10000);
    }

    void a_server_deaf_to_the_end_is_killed_and_its_memory_freed()
    {
        const int segments_before = HostProbe::shared_memory_segments();
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        QVERIFY(!start_shown(run, *desktop).isEmpty());
        const pid_t server = direct_child(run, "x11vnc");
        // Without this check a missing server would give 0, and the SIGSTOP below would stop the
        // test's own process group.
        QVERIFY(server > 0);
        // Shows that the server does own shared memory now; otherwise the wait for 0 further down
        // would prove nothing.
        QVERIFY(HostProbe::shared_memory_of({server}) > 0);
        // stopped, it cannot take the request to end: it is killed in the end
        QCOMPARE(::kill(server, SIGSTOP), 0);
        // A stopped process leaves SIGTERM pending, so a launcher that only asked its server to
        // end would wait for it in vain.
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
        // Asked by the pid of a process that is gone by now: shared memory segments outlive the
        // process that made them until somebody removes them.
        QTRY_COMPARE_WITH_TIMEOUT(HostProbe::shared_memory_of({server}), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(HostProbe::shared_memory_segments(), segments_before, 10000);
    }

    void clean_up_spares_what_is_not_the_runs()
    {
        // The name contains "vnc", the word the launcher greps for in its process listing, so a
        // clean-up that went by the name alone would end this process as well.
        auto viewer = start_decoy("xvncviewer");
        Desktop other(true);
        QVERIFY(other.ok());
        QTemporaryDir home, other_home;
        // A whole second sharing of the same user, on another display and with another home. It
        // starts first, so it is already there when the other run starts and when it cleans up.
        SharingRun second(other, other_home.path());
        const QString second_window = start_shown(second, other);
        QVERIFY(!second_window.isEmpty());
        const QString second_password = other.copy_password(second_window);

        SharingRun run(*desktop, home.path());
        QVERIFY(!start_shown(run, *desktop).isEmpty());
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);

        // Checked before anything else is closed, so only the clean-up of `run` can have ended
        // them.
        QVERIFY(ProcessTable::is_running(static_cast<pid_t>(viewer->processId())));
        QVERIFY(ProcessTable::is_running(static_cast<pid_t>(second.pid())));
        // A launcher still running could have lost its servers. A full login shows that the second
        // run's proxy and VNC server both still work.
        QCOMPARE(RemotePartner::visit(second.web_port(), second_password).value("auth").toString(), QString("ok"));

        // The second run must also end properly by itself, which shows that its own records were
        // not disturbed.
        SharingRun::close_window(other);
        EXPECT_CLEAN_END(second, 0);
        viewer->kill();
        viewer->waitForFinished(5000);
    }

    void killed_launcher_leaves_no_proxy()
    {
        QTemporaryDir home;
        auto first = std::make_unique<SharingRun>(*desktop, home.path());
        const QString window = start_shown(*first, *desktop);
        QVERIFY(!window.isEmpty());
        RemotePartner partner(first->web_port(), desktop->copy_password(window));
        QCOMPARE(partner.wait_connected().value("auth").toString(), QString("ok"));

        // The socket's path is taken while the run is alive and kept, since it is asked about
        // after the launcher's death.
        const std::string server_socket = first->server_socket().toStdString();
        QVERIFY(SocketTable::unix_listener(server_socket) != 0);
        // SIGKILL cannot be caught, so the launcher gets no chance to clean up. Whatever ends its
        // servers now must work without it.
        first->send_signal(SIGKILL);
        QVERIFY(first->wait_for_exit());
        // the server, the proxy and its per-connection children go with the
        // launcher: nothing of the run listens two seconds later
        QTRY_VERIFY_WITH_TIMEOUT(!SharingRun::port_listening(first->web_port()) && !SocketTable::unix_listener(server_socket), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(first->remaining(true).isEmpty(), 2000);
        QVERIFY(partner.wait_disconnected());
        // its password stays behind until another run starts
        const QString dead_password = home.filePath(QString(".vnc/paswd-%1-%2").arg(QSysInfo::machineHostName()).arg(first->pid()));
        // The file's name carries the host and the process id: process 4321 on a host named desk
        // would have paswd-desk-4321. It has to exist here, or its absence below would not show
        // that the next run removed it.
        QVERIFY(QFile::exists(dead_password));
        // the window went with its process; the next run removes the rest,
        // the dead run's password file as soon as it starts
        SharingRun next(*desktop, home.path());
        QVERIFY(!start_shown(next, *desktop).isEmpty());
        // Checked while the next run is still sharing, so the removal belongs to its start and not
        // to its clean-up.
        QVERIFY(!QFile::exists(dead_password));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(next, 0);
        // The first run's object is kept to the end because it can still be asked what is left of
        // a process long dead.
        QVERIFY2(first->remaining().isEmpty(), qPrintable(first->remaining().join('\n')));
    }

    void lost_display_still_cleans_up()
    {
        // A desktop of this test's own, because its X server is killed below and the shared one is
        // needed by the tests that follow.
        Desktop doomed(true);
        QVERIFY(doomed.ok());
        QTemporaryDir home;
        SharingRun run(doomed, home.path());
        QVERIFY(!start_shown(run, doomed).isEmpty());
        doomed.kill_server();
        QVERIFY(run.wait_for_exit());
        // Losing the display is a failure, unlike closing the window: the status is 1 and a
        // message says why, yet the clean-up must be as thorough.
        QCOMPARE(run.status(), 1);
        QVERIFY2(run.standard_error().contains("Не удалось показать окно: нет связи с X-сервером."),
                 qPrintable(run.standard_error()));
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
        QVERIFY(!SharingRun::port_listening(run.web_port()));
    }

    void the_proxy_speaks_to_its_log_only()
    {
        // a session's own runtime directory (mode 0700), as a desktop has
        // it: the toolkit's complaint of none is not the tool's
        QTemporaryDir home, runtime;
        SharingRun run(*desktop, home.path(), {"XDG_RUNTIME_DIR=" + runtime.path()});
        const QString window = start_shown(run, *desktop);
        QVERIFY2(!window.isEmpty(), qPrintable(run.standard_error()));
        // a partner logs in over the proxy's TLS and leaves
        QCOMPARE(RemotePartner::visit(run.web_port(), desktop->copy_password(window)).value("auth").toString(), QString("ok"));
        // Waits until the launcher itself has told of the partner's leaving. Closing the window
        // earlier could end the run before the whole connection had been handled and logged.
        QTRY_VERIFY_WITH_TIMEOUT(run.standard_output().contains("отключился от рабочего стола."), 10000);
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);

        // the terminal has the tool's own lines only, each in Russian
        const QString errors = run.standard_error();
        // Matches one Cyrillic letter anywhere in the line. A line from Python, the toolkit or a
        // server, all in English, has none and fails the check.
        static const QRegularExpression russian("\\p{Cyrillic}");
        for (const QString &line : errors.split('\n', Qt::SkipEmptyParts))
            QVERIFY2(line.contains(russian), qPrintable(errors));

        // what the proxy said of the connection is in its log, the user's alone
        const QString log = home.filePath(".vnc/websockify.log");
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(file.readAll());
        QVERIFY2(logged.contains("WebSocket connection") && logged.contains("connecting to unix socket"), qPrintable(logged));
        // lstat() does not follow a symbolic link, so a link in the log's place would show as a
        // link and fail the check for a regular file.
        struct stat info {};
        QCOMPARE(::lstat(log.toLocal8Bit().constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        // The mask 07777 takes in the set-user-id, set-group-id and sticky bits as well, so the
        // mode must be exactly 0600 with nothing added.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    void interrupt_at_any_moment_of_the_start_data()
    {
        // When Ctrl-C comes after the launcher took charge of it: storing
        // the password, starting the servers and waiting for them lie
        // within the first second.
        QTest::addColumn<int>("after_ms");
        // The steps are closer together at the beginning, and each delay is a row of its own, so a
        // failure names its moment.
        for (int after : {0, 10, 30, 60, 100, 200, 300, 450, 700})
            QTest::newRow(qPrintable(QString("%1 ms").arg(after))) << after;
    }
    void interrupt_at_any_moment_of_the_start()
    {
        QFETCH(int, after_ms);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        // An interrupt before the launcher has its handler would end it by the signal's default
        // action, not with status 0. The delays are therefore counted from here, not from the
        // start of the process.
        QVERIFY(run.wait_until_catching(SIGINT));
        QTest::qWait(after_ms);
        // as the terminal does it: to the whole foreground group
        run.send_signal(SIGINT, true);
        EXPECT_CLEAN_END(run, 0);
        // no failure reported, by us or by a server that got the interrupt
        const QString errors = run.standard_error();
        // "ошибк" is a stem, so it catches the word for error in its different endings. The
        // comparison ignores case, which also covers a word that begins a sentence.
        for (const char *failure : {"Traceback", "KeyboardInterrupt", "ошибк", "не запустился", "Не удалось"})
            QVERIFY2(!errors.contains(QString::fromUtf8(failure), Qt::CaseInsensitive), qPrintable(errors));
    }

    void a_server_that_ends_is_started_again_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("x11vnc") << "x11vnc";
        QTest::newRow("websockify") << "websockify";
    }
    void a_server_that_ends_is_started_again()
    {
        QFETCH(QString, program);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        const QString window = start_shown(run, *desktop);
        QVERIFY(!window.isEmpty());
        // Read before the server is killed, so the login at the end shows that the new server
        // takes the password already given to the partner.
        const QString password = desktop->copy_password(window);
        const QString server_socket = run.server_socket();
        const pid_t first = direct_child(run, program);
        QVERIFY(first > 0);
        QCOMPARE(::kill(first, SIGKILL), 0);
        // Both conditions are needed: between the death of the old server and the start of the new
        // one there is a moment with no such child, when direct_child() gives 0, which also
        // differs from `first`.
        QTRY_VERIFY_WITH_TIMEOUT(direct_child(run, program) != 0 && direct_child(run, program) != first, 10000);
        // what a server killed outright made is freed
        QTRY_COMPARE_WITH_TIMEOUT(HostProbe::shared_memory_of({first}), 0, 10000);
        // same socket and port, same password: the partner gets in as before
        QTRY_VERIFY_WITH_TIMEOUT(SocketTable::unix_listener(server_socket.toStdString()) &&
                                     SharingRun::port_listening(run.web_port()), 10000);
        // Asked anew after the restart and compared with the path from before.
        QCOMPARE(run.server_socket(), server_socket);
        QCOMPARE(RemotePartner::visit(run.web_port(), password).value("auth").toString(), QString("ok"));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
    }

    void a_server_that_keeps_ending_ends_the_run_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("message");
        // Only the beginning of what is expected is compared, by contains(). This text ends with
        // the log's name.
        QTest::newRow("x11vnc") << "x11vnc"
                                << "Сервер x11vnc завершился и раз за разом не запускается снова. Подробности в "
                                   "журнале ~/.vnc/x11vnc.log.";
        // This row also wants the heading of the log's last lines and the two spaces that indent
        // the first of them, so at least one line of the log must follow.
        QTest::newRow("websockify") << "websockify"
                                    << "Прокси websockify завершился и раз за разом не запускается снова. Подробности "
                                       "в журнале ~/.vnc/websockify.log.\nПоследние строки журнала:\n  ";
    }
    void a_server_that_keeps_ending_ends_the_run()
    {
        QFETCH(QString, program);
        QFETCH(QString, message);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path());
        QVERIFY(!start_shown(run, *desktop).isEmpty());
        // every copy ends as soon as it shows, as a server that cannot work would
        QElapsedTimer waited;
        waited.start();
        std::vector<pid_t> killed;
        // Goes on until the launcher gives up, for at most 60 seconds. A killed copy that waits to
        // be collected has an empty command line in /proc, so direct_child() does not return it
        // again.
        while (!run.wait_for_exit(0) && waited.elapsed() < 60000) {
            if (const pid_t server = direct_child(run, program)) {
                ::kill(server, SIGKILL);
                // Remembered because the shared memory of all these copies is asked about after
                // the run, when no process is left to find them by.
                killed.push_back(server);
            }
            QTest::qWait(5);
        }
        // Giving up is a failure, hence status 1, but the rest of the run must still be cleaned
        // up.
        EXPECT_CLEAN_END(run, 1);
        // what the servers killed outright made is freed
        QVERIFY(!killed.empty());
        QTRY_COMPARE_WITH_TIMEOUT(HostProbe::shared_memory_of(killed), 0, 10000);
        QVERIFY2(run.standard_error().contains(message), qPrintable(run.standard_error()));
        QVERIFY(desktop->run("xdotool", {"search", "--onlyvisible", "--name", "^Veskor$"}).isEmpty());
    }

    void nothing_planted_where_the_user_stands_runs()
    {
        // a world-writable directory where anyone may have left modules of
        // the names the proxy's interpreter imports
        QTemporaryDir stand, home;
        // Qt writes each permission group as one hexadecimal digit, so this hexadecimal 7777
        // grants reading, writing and entering to owner, user, group and others. It is not an
        // octal mode.
        QVERIFY(QFile::setPermissions(stand.path(), QFileDevice::Permissions(0x7777)));
        const QString marker = stand.filePath("planted-code-ran");
        // The planted code appends its module's name to the marker file, so after a failure the
        // file tells which modules were run.
        const QString code = QString("open('%1', 'a').write(__name__ + '\\n')\n").arg(marker);
        QVERIFY(QDir(stand.path()).mkpath("websockify"));
        // The package with __main__ would be taken by `python -m websockify`; the others stand in
        // for modules that the real one may import along the way.
        for (const char *module : {"websockify/__init__.py", "websockify/__main__.py", "ssl.py", "socket.py", "numpy.py"}) {
            QFile file(stand.filePath(QString::fromLatin1(module)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(code.toUtf8());
        }
        // Three ways in are tried at once: the module path, the start-up script and, by the last
        // argument, the working directory, which `python -m` would otherwise search first.
        SharingRun run(*desktop, home.path(), {"PYTHONPATH=" + stand.path(), "PYTHONSTARTUP=" + stand.filePath("ssl.py")},
                       stand.path());
        const QString window = start_shown(run, *desktop);
        QVERIFY2(!window.isEmpty(), qPrintable(run.standard_error()));
        // The login makes the proxy handle a TLS connection in full, so modules imported only when
        // a client comes are covered too.
        QCOMPARE(RemotePartner::visit(run.web_port(), desktop->copy_password(window)).value("auth").toString(), QString("ok"));
        SharingRun::close_window(*desktop);
        EXPECT_CLEAN_END(run, 0);
        QVERIFY2(!QFile::exists(marker), "planted code ran");
    }

    void failures_are_reported_data()
    {
        // `inside` runs as root in a mount namespace of the launcher's own
        // (the real system files stay as they are); `message` is a pattern
        // for one whole line of standard error.
        QTest::addColumn<QStringList>("environment");
        // The tools named here are left out of a PATH built for the row; the rest stay reachable,
        // so the launcher fails at the step that needs the missing one.
        QTest::addColumn<QStringList>("missing_tools");
        QTest::addColumn<QString>("inside");
        QTest::addColumn<QString>("message");
        // Kept as int in the table and cast back to Setup in the test, which spares the enum a
        // registration with Qt's type system.
        QTest::addColumn<int>("setup");
        // Already a pattern, so the dot is escaped. {home} is filled in later with the escaped
        // path of the row's own directory.
        const QString certificates = "{home}/\\.local/share/veskor-share/";
        QTest::newRow("no display") << QStringList{"DISPLAY="} << QStringList{} << "" << "Нет доступа к дисплэю\\."
            << int(Setup::Nothing);
        QTest::newRow("display without a number") << QStringList{"DISPLAY=abc"} << QStringList{} << ""
                                                  << "Нет доступа к дисплэю\\."
            << int(Setup::Nothing);
        // The fixed texts are escaped piece by piece, with {host} and {pid} left between them:
        // escape() would put backslashes before the braces, and the later replacement would not
        // find them.
        QTest::newRow("x11vnc missing")
            << QStringList{} << QStringList{"x11vnc"} << ""
            << QRegularExpression::escape("Команда umask 077 ; mkdir -p -m 700 ~/.vnc ; x11vnc -storepasswd ~/.vnc/paswd-") +
                   "{host}-{pid}" + QRegularExpression::escape(" завершилась с ошибкой.")
            << int(Setup::Nothing);
        QTest::newRow("netstat missing") << QStringList{} << QStringList{"netstat"} << ""
                                         << "Команда netstat -ltn завершилась с ошибкой\\."
            << int(Setup::Nothing);
        QTest::newRow("HOME unset") << QStringList{"HOME="} << QStringList{} << ""
                                    << "Не задан домашний каталог пользователя \\(переменная HOME\\)\\."
            << int(Setup::Nothing);
        // The row's home is new and has no certificate, so the launcher has to call openssl. With
        // a certificate in place the missing tool might go unnoticed.
        QTest::newRow("openssl missing, no certificate yet")
            << QStringList{} << QStringList{"openssl"} << ""
            << "Команда umask 077 && openssl req .* завершилась с ошибкой\\." << int(Setup::Nothing);
        QTest::newRow("certificate not a certificate")
            << QStringList{} << QStringList{} << ""
            << "Сертификат прокси " + certificates + "proxy-certificate\\.pem или его ключ " + certificates +
                   "proxy-key\\.pem отсутствует, недоступен или повреждён\\. Удалите оба файла: при следующем "
                   "запуске будут созданы новые\\."
            << int(Setup::BrokenCertificate);
        // An empty file system mounted over the directory hides its content from this launcher and
        // its children only.
        QTest::newRow("proxy interpreter missing")
            << QStringList{} << QStringList{} << "mount -t tmpfs none /opt/nodrel/venvs/veskor-common/bin"
            << "Прокси websockify не запустился на порту \\d+\\. Подробности в журнале ~/\\.vnc/websockify\\.log\\."
            << int(Setup::Nothing);
        QTest::newRow("noVNC client missing")
            << QStringList{} << QStringList{} << "mount -t tmpfs none /usr/share/novnc"
            << "Клиент noVNC не найден в /usr/share/novnc/\\."
            << int(Setup::Nothing);
        QTest::newRow("partner's page missing")
            << QStringList{} << QStringList{} << "mount -t tmpfs none /opt/nodrel/venvs/veskor-common/lib/veskor-share/web"
            << "Страница партнёра не найдена в /opt/nodrel/venvs/veskor-common/lib/veskor-share/web/\\. "
               "Переустановите программу \\(или запустите scripts/setup\\)\\."
            << int(Setup::Nothing);
        // Three rows share this text: either variable alone is enough for the refusal, and so are
        // both together.
        const QString wayland = "Общий доступ к сеансу Wayland не поддерживается\\. Войдите в сеанс X11 \\(Xorg\\) и "
                                "запустите программу снова\\.";
        QTest::newRow("Wayland session") << QStringList{"XDG_SESSION_TYPE=wayland"} << QStringList{} << "" << wayland
            << int(Setup::RefusedBeforeStoring);
        QTest::newRow("Wayland display") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << "" << wayland
            << int(Setup::RefusedBeforeStoring);
        QTest::newRow("Wayland session and display")
            << QStringList{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0"} << QStringList{} << "" << wayland
            << int(Setup::RefusedBeforeStoring);
        QTest::newRow("every web port taken") << QStringList{} << QStringList{} << ""
                                              << "Нет свободного порта для прокси в диапазоне 6080–6179\\."
            << int(Setup::EveryWebPortTaken);
        QTest::newRow("~/.vnc not a directory") << QStringList{} << QStringList{} << ""
                                                << "{home}/\\.vnc — не каталог; пароль VNC хранить негде\\."
            << int(Setup::VncDirectoryIsAFile);
        QTest::newRow("~/.vnc of another user")
            << QStringList{} << QStringList{} << ""
            << "Каталог {home}/\\.vnc принадлежит другому пользователю; хранить в нём пароль VNC нельзя\\."
            << int(Setup::VncDirectoryOfAnotherUser);
    }
    void failures_are_reported()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, missing_tools);
        QFETCH(QString, inside);
        QFETCH(QString, message);
        QFETCH(int, setup);
        QTemporaryDir home, bin, scratch;
        // Added to the row's own variables. Rows that miss no tool keep the PATH of the test
        // itself.
        if (!missing_tools.isEmpty())
            environment << "PATH=" + HostProbe::path_without(bin, missing_tools);
        // Declared outside the switch so that the ports stay taken until the test function
        // returns.
        std::vector<std::unique_ptr<PortHolder>> holders;
        switch (Setup(setup)) {
        case Setup::EveryWebPortTaken:
            // One hundred listeners, 6080 to 6179, the same range the expected message names.
            for (int port = 6080; port < 6180; ++port)
                holders.push_back(std::make_unique<PortHolder>(AF_INET, "0.0.0.0", port));
            break;
        case Setup::VncDirectoryOfAnotherUser:
            QVERIFY(QDir().mkpath(home.filePath(".vnc")));
            QCOMPARE(::chown(home.filePath(".vnc").toLocal8Bit().constData(), 65534, 65534), 0);
            break;
        case Setup::BrokenCertificate:
            QVERIFY(QDir().mkpath(home.filePath(".local/share/veskor-share")));
            // Both files are written, so the launcher finds a pair in place. The row expects it to
            // complain and leave the removal to the user.
            for (const QString name : {"proxy-certificate.pem", "proxy-key.pem"}) {
                QFile broken(home.filePath(".local/share/veskor-share/" + name));
                QVERIFY(broken.open(QIODevice::WriteOnly));
                broken.write("garbage\n");
            }
            break;
        case Setup::VncDirectoryIsAFile:
            // The temporary QFile closes at the end of the statement and leaves an empty file
            // behind.
            QVERIFY(QFile(home.filePath(".vnc")).open(QIODevice::WriteOnly));
            break;
        case Setup::Nothing:
        case Setup::RefusedBeforeStoring:
            break;
        }
        QString wrapper;
        if (!inside.isEmpty()) {
            inside.replace("{tmp}", scratch.path());
            // The outer "$0" is the launcher's path, handed to the inner sh as its own $0. Each
            // step replaces the one before by exec, so the launcher keeps the process id that
            // run.pid() reports and the {pid} pattern needs. The mounts vanish with the namespace
            // when its last process ends.
            wrapper = "exec unshare --mount sh -c '" + inside + " && exec \"$0\"' \"$0\"";
        }
        SharingRun run(*desktop, home.path(), environment, QString(), wrapper);
        QVERIFY(run.wait_for_exit(40000));
        QCOMPARE(run.status(), 1);
        // Filled in only now, because the process id is known only once the run has started. Host
        // and path are escaped, as a dot in them would otherwise match any character.
        message.replace("{pid}", QString::number(run.pid()))
            .replace("{host}", QRegularExpression::escape(QSysInfo::machineHostName()))
            .replace("{home}", QRegularExpression::escape(home.path()));
        // With the multiline option ^ and $ stand at line ends, so the message must fill a whole
        // line, though other lines may surround it.
        const QRegularExpression line("^" + message + "$", QRegularExpression::MultilineOption);
        QVERIFY2(line.match(run.standard_error()).hasMatch(), qPrintable(run.standard_error()));
        // The launcher must not have offered an address to connect to before it failed.
        QVERIFY(!run.standard_output().contains("Адрес"));
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
        QVERIFY(desktop->run("xdotool", {"search", "--onlyvisible", "--name", "^Veskor$"}).isEmpty());
        if (Setup(setup) == Setup::RefusedBeforeStoring) // before any password was drawn or stored
            QVERIFY(!QFileInfo::exists(home.filePath(".vnc")));
    }

    void a_proxy_that_cannot_start_is_heard_data()
    {
        // `inside` runs as root in a mount namespace of the launcher's own;
        // `complaint` is a pattern for the proxy's line
        QTest::addColumn<QString>("inside");
        QTest::addColumn<QString>("complaint");
        // The shell that was to start the interpreter makes this complaint, and the number after
        // "sh:" is a line number, so it is left open.
        QTest::newRow("its interpreter missing") << "mount -t tmpfs none /opt/nodrel/venvs/veskor-common/bin"
                                                 << "sh: \\d+: exec: /opt/nodrel/venvs/veskor-common/bin/python: not found";
        // Python takes an emptied package directory for a namespace package and then misses
        // websockify.__main__, so the pattern allows for a longer name and for the explanation
        // after the semicolon.
        QTest::newRow("its module missing") << "mount -t tmpfs none /opt/nodrel/venvs/veskor-common/lib/veskor-share/websockify"
                                            << "/opt/nodrel/venvs/veskor-common/bin/python: No module named websockify\\S*;.*";
    }
    void a_proxy_that_cannot_start_is_heard()
    {
        QFETCH(QString, inside);
        QFETCH(QString, complaint);
        QTemporaryDir home;
        SharingRun run(*desktop, home.path(), {}, QString(), "exec unshare --mount sh -c '" + inside + " && exec \"$0\"' \"$0\"");
        QVERIFY(run.wait_for_exit(40000));
        QCOMPARE(run.status(), 1);
        // the tool's message, then the last lines of the proxy's log: its complaint the last
        const QRegularExpression told("^Прокси websockify не запустился на порту \\d+\\. Подробности в журнале "
                                      "~/\\.vnc/websockify\\.log\\.\\nПоследние строки журнала:\\n(  .*\\n)*  " +
                                          complaint + "$",
                                      QRegularExpression::MultilineOption);
        QVERIFY2(told.match(run.standard_error()).hasMatch(), qPrintable(run.standard_error()));
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
    }

    void arguments_data()
    {
        // `arguments` stand after the program; "{display}" is the test desktop
        QTest::addColumn<QString>("arguments");
        // Usage errors give 2, which keeps them apart from a sharing that failed, with 1.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        QTest::newRow("--help") << "--help" << 0 << "Использование: veskor-share [--view-only | --ask] [--help] [--version]" << "";
        QTest::newRow("--version") << "--version" << 0 << "veskor-share " VESKOR_VERSION "\n" << "";
        QTest::newRow("unknown option") << "--share-everything" << 2 << ""
                                        << "Неизвестный параметр --share-everything. Справка: veskor-share --help\n";
        // This option belongs to Qt, not to the tool, and must get past the tool's own check for
        // unknown parameters.
        QTest::newRow("the toolkit's -display") << "-display {display}" << 0 << "Адрес для подключения: https://" << "";
        QTest::newRow("--view-only") << "--view-only" << 0 << "Адрес для подключения: https://" << "";
        QTest::newRow("--ask") << "--ask" << 0 << "Адрес для подключения: https://" << "";
        QTest::newRow("--view-only and --ask") << "--view-only --ask" << 2 << ""
                                               << "Укажите только один из параметров --view-only и --ask. Справка: "
                                                  "veskor-share --help\n";
    }
    void arguments()
    {
        QFETCH(QString, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        QTemporaryDir home;
        arguments.replace("{display}", desktop->display());
        // The arguments go into the shell line unquoted, so the shell splits "--view-only --ask"
        // into two words.
        SharingRun run(*desktop, home.path(), {}, QString(), "exec \"$0\" " + arguments);
        // Rows that really share are told by their expected output, which begins with the address
        // line. The others end without help and must not be waited on for a window.
        if (status == 0 && output.startsWith("Адрес")) {
            // the sharing runs as without the option, on the display it names
            QVERIFY(!start_shown(run, *desktop).isEmpty());
            SharingRun::close_window(*desktop);
        }
        EXPECT_CLEAN_END(run, status);
        // An empty expectation means no output at all; any other is compared only at its start,
        // since the address and the rest of the help vary.
        if (output.isEmpty())
            QVERIFY2(run.standard_output().isEmpty(), qPrintable(run.standard_output()));
        else
            QVERIFY2(run.standard_output().startsWith(output), qPrintable(run.standard_output()));
        // An empty `errors` leaves standard error unchecked.
        if (!errors.isEmpty())
            QCOMPARE(run.standard_error(), errors);
        if (!output.startsWith("Адрес")) {
            // nothing was shared: no password stored, no window
            QVERIFY(!QFileInfo::exists(home.filePath(".vnc")));
            QVERIFY(desktop->run("xdotool", {"search", "--onlyvisible", "--name", "^Veskor$"}).isEmpty());
        }
    }

    void failing_listing_at_the_end_is_reported()
    {
        QTemporaryDir home, bin;
        QFile ps(bin.filePath("ps"));
        QVERIFY(ps.open(QIODevice::WriteOnly));
        // ps works while the sharing starts and fails once the window is closed
        ps.write(QString("#!/bin/sh\n[ -e %1/broken ] && exit 1\nexec /bin/ps \"$@\"\n").arg(bin.path()).toUtf8());
        // Closing writes the script out, and Linux refuses to run a file that is still open for
        // writing.
        ps.close();
        ps.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SharingRun run(*desktop, home.path(), {"PATH=" + bin.path() + ":" + qEnvironmentVariable("PATH")});
        QVERIFY(!start_shown(run, *desktop).isEmpty());
        // Creates the flag file the script looks for. From now on ps fails, and the launcher meets
        // that only in its clean-up.
        QFile(bin.filePath("broken")).open(QIODevice::WriteOnly);
        SharingRun::close_window(*desktop);
        QVERIFY(run.wait_for_exit());
        // The run itself went well, but a clean-up that could not list the processes must not pass
        // for a success.
        QCOMPARE(run.status(), 1);
        QVERIFY(run.standard_error().contains("Команда ps -aux | grep \"vnc\" завершилась с ошибкой."));
        // the recorded processes were ended before the listing failed
        QVERIFY2(run.wait_until_nothing_remains(), qPrintable(run.remaining().join('\n')));
    }
};

// Without a GUI application the test program needs no display of its own; QImage works all the
// same, and the event loop that waits and processes rely on is there.
QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
