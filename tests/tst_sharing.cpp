// The sharing start against a real X server, x11vnc and websockify.
#include "desktop.h"
#include "hostprobe.h"
#include "portholder.h"
#include "remotepartner.h"
#include "pathoverride.h"
#include "processtable.h"
#include "sockettable.h"
#include "sharingrun.h"
#include "environmentoverride.h"
#include "farhost.h"
#include "privatedirectory.h"
#include "runmark.h"
#include "vncrunner.h"
#include "announcer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Processes started by this test program's runners.
QStringList run_processes()
{
    QStringList found;
    // Looks for processes by the mark they carry, with this program's pid as the launcher.
    // Anything an earlier slot left running is found as well, not just the current runner's
    // processes.
    for (pid_t pid : SharingRun::marked_by(::getpid()))
        found << QString::number(pid);
    return found;
}

void write_cookie_file(const QString &path, const QString &cookie)
{
    // family "wild" with no display number: valid for any display
    QProcess xauth;
    xauth.start("xauth", {"-f", path, "nmerge", "-"});
    // The lengths are hexadecimal. 0012 announces the 18 bytes of the protocol name after it, 0010
    // the 16 bytes of the cookie, so `cookie` has to be exactly 32 hex digits.
    xauth.write(QString("ffff 0000 0000 0012 4d49542d4d414749432d434f4f4b49452d31 0010 %1\n").arg(cookie).toLatin1());
    // xauth reads its entries up to the end of input, so it finishes only once this channel is
    // closed. The wait then lets it write the file before a server or a client looks for it.
    xauth.closeWriteChannel();
    xauth.waitForFinished(10000);
}

// What a client speaking plain HTTP gets from the port before it closes.
QByteArray plain_answer(int port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    // The answer stays empty if there is no connection or the request is not written whole, just
    // as it does when the peer closes without a word.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::write(fd, request.constData(), static_cast<size_t>(request.size())) == request.size()) {
        // Bounds each read to ten seconds. A read that times out returns -1 and ends the loop like
        // a closed connection, and what came before it is kept.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<int>(n));
    }
    ::close(fd);
    return answer;
}

// An executable script in `directory`.
void write_script(const QString &directory, const QString &name, const QString &text)
{
    // A failed check here returns from this helper only. The calling slot goes on, already marked
    // as failed.
    QFile file(directory + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // Writes out Qt's buffer and gives up the write handle before anything executes the script.
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// What another local user (nobody) gets trying the run's ways in: a look at
// the server's directory and its socket, a connection to that socket, and
// listeners of its own on the proxy's port. One JSON object: "uid", then
// per attempt "ok" or the errno's name.
QJsonObject tried_by_another_user(const QString &server_socket, int web_port)
{
    // Each attempt closes its socket before the next one begins, so an EADDRINUSE comes from
    // somebody else's socket and not from the listener tried just before. On Linux, SO_REUSEPORT
    // lets sockets share a port only when they belong to the same user, and SO_REUSEADDR does not
    // help against a socket that is listening. Asking for both therefore shows that the port stays
    // closed even to a program that tries hard.
    static const char *const attempts = R"(
import errno, json, os, socket, sys
path, port = sys.argv[1], int(sys.argv[2])
def attempt(act):
    try:
        act()
        return "ok"
    except OSError as error:
        return errno.errorcode.get(error.errno, str(error.errno))
def connect():
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
def listen(family, host, v6only=None):
    # with every sharing option a socket may ask for
    def act():
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            if v6only is not None:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, v6only)
            s.bind((host, port))
            s.listen()
    return act
print(json.dumps({
    "uid": os.geteuid(),
    "directory": attempt(lambda: os.stat(os.path.dirname(path))),
    "entry": attempt(lambda: os.stat(path)),
    "server": attempt(connect),
    "[::] both families": attempt(listen(socket.AF_INET6, "::", 0)),
    "[::] IPv6 only": attempt(listen(socket.AF_INET6, "::", 1)),
    "0.0.0.0": attempt(listen(socket.AF_INET, "0.0.0.0")),
    "127.0.0.1": attempt(listen(socket.AF_INET, "127.0.0.1")),
    "[::1]": attempt(listen(socket.AF_INET6, "::1")),
}))
)";
    QProcess other;
    // The other user may have no access to the directory the tests were started in, while / is
    // open to everybody.
    other.setWorkingDirectory("/");
    // A separate process, because the change of user must not touch the test program. Changing the
    // uid needs root, and without --clear-groups the caller's supplementary groups would remain
    // and could open what is meant to be shut. After -c, Python counts the two last arguments as
    // sys.argv[1] and sys.argv[2].
    other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", attempts,
                            server_socket, QString::number(web_port)});
    other.closeWriteChannel();
    if (!other.waitForFinished(20000)) {
        other.kill();
        other.waitForFinished(5000);
        return {{"error", "timeout"}};
    }
    // Kept in a variable because reading empties the buffer, and the text is needed again when it
    // is not JSON. In that case the object is empty and both output streams are returned under
    // "error", so the caller's uid check can show the reason.
    const QByteArray out = other.readAllStandardOutput();
    const QJsonObject result = QJsonDocument::fromJson(out).object();
    return result.isEmpty() ? QJsonObject{{"error", QString::fromUtf8(out + other.readAllStandardError())}} : result;
}

} // namespace

class TestSharing : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Built in initTestCase rather than with the object, since a check that fails there is
    // reported and stops the whole run.
    std::unique_ptr<Desktop> desktop;
    // Declared last and so destroyed first: the overrides name the home directory and the display,
    // which have to outlast them.
    std::unique_ptr<EnvironmentOverride> environment;

    // Where the runner's password file lies in the test's home.
    QString stored_password_path() const
    {
        // The runner gives the path with a leading ~, which QFile does not expand. The common home
        // is put in, so a slot with a HOME of its own has to do the same replacement with that
        // one.
        return QString::fromStdString(VncRunner::password_file()).replace("~", home.path());
    }

    void expect_ended(VncRunner &runner)
    {
        // Taken before the kill, which clears the runner's web root. Afterwards there would be no
        // path left to look up on disk.
        const std::string web_root = runner.web_root.path();
        const std::string server_socket = runner.server_socket();
        const int web_port = runner.web_port;
        runner.kill_vnc_processes();
        // Asked once, with no waiting: kill_vnc_processes may return only when the processes are
        // gone.
        QVERIFY2(run_processes().isEmpty(), qPrintable(run_processes().join(' ')));
        QVERIFY2(!SharingRun::port_listening(web_port), qPrintable(QString::number(web_port)));
        // A runner without a server socket has nothing to look for here, so an empty path passes,
        // as it does for the web root below.
        QVERIFY(server_socket.empty() || !QFileInfo::exists(QString::fromStdString(server_socket)));
        QVERIFY(runner.web_root.empty());
        QVERIFY(web_root.empty() || !QFileInfo::exists(QString::fromStdString(web_root)));
    }

    void expect_failed_start(VncRunner &runner, const QString &expected_part)
    {
        // Stays empty if the start succeeds, so an unexpected success fails the check on
        // expected_part, provided that part is not empty. An exception of another type is not
        // caught and leaves the helper.
        QString message;
        try {
            runner.start_novnc();
        } catch (const VncRunner::StartFailedException &error) {
            message = QString::fromUtf8(error.what());
        }
        QVERIFY2(message.contains(expected_part), qPrintable(message));
        // nothing of the failed start is left behind
        QCOMPARE(runner.pid_auth, pid_t(0));
        QCOMPARE(runner.pid_novnc, pid_t(0));
        QVERIFY(runner.web_root.empty());
        // After a failed start the processes may take up to five seconds to disappear, while
        // expect_ended grants no delay.
        QTRY_VERIFY_WITH_TIMEOUT(run_processes().isEmpty(), 5000);
        QVERIFY(!SharingRun::port_listening(runner.web_port));
    }

private slots:
    void initTestCase()
    {
        desktop = std::make_unique<Desktop>(false);
        QVERIFY(desktop->ok());
        // Needs the desktop, whose display number is known only once it is up. The empty
        // XAUTHORITY keeps the authority file of whoever runs the tests out of play.
        environment = std::make_unique<EnvironmentOverride>(std::initializer_list<QPair<const char *, QByteArray>>{
            {"HOME", home.path().toLocal8Bit()}, {"DISPLAY", desktop->display().toLocal8Bit()}, {"XAUTHORITY", {}}});
    }

    void cleanupTestCase()
    {
        // Puts the variables back while the home directory and the display they name still exist.
        environment.reset();
    }

    void partner_reaches_the_desktop()
    {
        const std::string password = "0493817";
        VncRunner runner;
        runner.set_password(password);
        // Qt keeps permissions as four hex digits: owner, current user, group, others. The mask
        // 0x0777 drops the owner digit, so 0x0700 reads as everything for the current user and
        // nothing for group and others.
        QCOMPARE(QFileInfo(home.filePath(".vnc")).permissions() & 0x0777, QFileDevice::Permissions(0x0700));
        QFileInfo stored(stored_password_path());
        // A stored VNC password is one block of eight bytes whatever its length, so the seven
        // characters here still make a file of 8.
        QCOMPARE(stored.size(), qint64(8));
        QCOMPARE(stored.permissions() & 0x0777, QFileDevice::Permissions(0x0600));
        QFile stored_file(stored.filePath());
        QVERIFY(stored_file.open(QIODevice::ReadOnly));
        QVERIFY(!stored_file.readAll().contains(password.c_str()));

        // Begins as true, so that a start which never calls the callback fails the check below
        // instead of passing unnoticed.
        bool exposed_while_starting = true;
        // The callback looks while the start is still under way, the check after it looks at the
        // finished run. A password passed to a short-lived helper would show up only in the first.
        runner.start_novnc([&] { exposed_while_starting = HostProbe::secret_in_processes(QString::fromStdString(password)); });
        QVERIFY(!exposed_while_starting);
        QVERIFY(!HostProbe::secret_in_processes(QString::fromStdString(password)));
        QVERIFY(runner.pid_auth > 0);
        QVERIFY(runner.pid_novnc > 0);

        // the VNC server listens on no TCP port, only on its UNIX socket in
        // a directory no other user may enter
        const auto server_sockets = ProcessTable::socket_inodes(ProcessTable::family_of(runner.pid_auth));
        // An inode number ties a line of the socket tables to a process that holds the socket. A
        // TCP listener is the server's if its inode is among those of the server's process family.
        for (const auto &listener : SocketTable::listeners())
            QVERIFY2(!server_sockets.count(listener.inode), qPrintable(QString::number(listener.port)));
        // The same match the other way round: whoever listens at the socket path must be the
        // server itself and not some other process.
        QVERIFY(server_sockets.count(SocketTable::unix_listener(runner.server_socket())));
        struct stat directory {};
        QCOMPARE(::stat(QFileInfo(QString::fromStdString(runner.server_socket())).path().toLocal8Bit().constData(), &directory), 0);
        // The mask 07777 takes in the set-id and sticky bits too, so the mode has to be 0700 and
        // nothing more.
        QCOMPARE(directory.st_mode & 07777, mode_t(0700));
        QCOMPARE(directory.st_uid, ::geteuid());
        // the server's sleeps between polls end when the desktop changes
        QVERIFY(runner.server_wake_fd() >= 0);
        // The memory map lists the libraries the process has really loaded, not those it was asked
        // to load.
        QVERIFY(QString::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(runner.pid_auth) + "/maps"))
                    .contains("/libveskor-wakeablesleep.so"));

        const QJsonObject partner = RemotePartner::visit(runner.web_port, QString::fromStdString(password));
        QCOMPARE(partner.value("auth").toString(), QString("ok"));
        // The partner learns the screen's size only after the login, so the right numbers show
        // that the session went on past the password.
        QCOMPARE(partner.value("width").toInt(), 1024);
        QCOMPARE(partner.value("height").toInt(), 768);

        // As long as the real password, so only its characters can be the reason for the refusal.
        const QJsonObject intruder = RemotePartner::visit(runner.web_port, "1111111");
        QCOMPARE(intruder.value("auth").toString(), QString("failed"));

        const auto client = RemotePartner::fetch(runner.web_port, "/vnc.html");
        QCOMPARE(client.first, 200);
        QVERIFY(client.second.contains("noVNC"));
        // the page the partner is sent to: the tool's own, which shows the client's
        const auto page = RemotePartner::fetch(runner.web_port, "/share.html");
        QCOMPARE(page.first, 200);
        QVERIFY(page.second.contains("veskor/share.js"));
        QCOMPARE(RemotePartner::fetch(runner.web_port, "/veskor/share.js").first, 200);
        // Whatever lies in the web root can be downloaded, so the file with the private key must
        // not be there. The directory listing below is searched for it as well.
        QCOMPARE(RemotePartner::fetch(runner.web_port, "/novnc.pem").first, 404);
        // TLS only: plain HTTP and a plain WebSocket get no answer
        for (const QByteArray &request :
             {QByteArray("GET /vnc.html HTTP/1.1\r\nHost: x\r\n\r\n"),
              QByteArray("GET /websockify HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")}) {
            // Some bytes may well come back, such as a TLS alert. Only an HTTP status line or the
            // RFB greeting would mean that the request was served unencrypted.
            const QByteArray answer = plain_answer(runner.web_port, request);
            QVERIFY2(!answer.contains("HTTP/1.") && !answer.contains("RFB"), answer.constData());
        }
        const auto listing = RemotePartner::fetch(runner.web_port, "/");
        QCOMPARE(listing.first, 200);
        QVERIFY(listing.second.contains("vnc.html"));
        QVERIFY(!listing.second.contains("novnc.pem"));
        QVERIFY(!listing.second.contains("PRIVATE KEY"));

        expect_ended(runner);
        // the one-time password does not outlive its run
        QVERIFY(!QFile::exists(stored.filePath()));
    }

    // x11vnc, left to itself, times a new client's first frames to guess
    // its link, and polls no screen meanwhile: a client a round trip away
    // that asks for an area again with each frame then kept it from the
    // screen for 1.5 s three times over. The change below is seen within
    // tens of milliseconds.
    void a_partner_asking_for_an_area_again_sees_the_desktop_change()
    {
        const std::string password = "5172839";
        desktop->run("xsetroot", {"-solid", "#204060"});
        VncRunner runner;
        runner.set_password(password);
        runner.start_novnc();
        const QJsonObject seen = RemotePartner::watch(
            runner.web_port, QString::fromStdString(password), 100, 100,
            [&] { desktop->run("xsetroot", {"-solid", "#c08020"}); }, 3000);
        QCOMPARE(QJsonDocument(seen).toJson(QJsonDocument::Compact), QByteArray(R"({"changed":[192,128,32]})"));
        expect_ended(runner);
    }

    // Small changes in quick succession all over the screen, each only a
    // few pixels: what the partner's server holds of the screen at the end
    // is what the desktop shows.
    void quick_small_changes_all_over_the_screen_reach_the_partner()
    {
        const std::string password = "6283914";
        desktop->run("xsetroot", {"-solid", "#204060"});
        const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(
            xcb_connect(desktop->display().toLatin1().constData(), nullptr), xcb_disconnect);
        xcb_connection_t *connection = own.get();
        QVERIFY(!xcb_connection_has_error(connection));
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        // one spot every 23 rows, down the whole screen, 6 pixels square
        constexpr int x = 200, spacing = 23, side = 6, rounds = 12;
        std::vector<xcb_window_t> spots;
        for (int y = 0; y + side <= screen->height_in_pixels; y += spacing) {
            const xcb_window_t spot = xcb_generate_id(connection);
            const uint32_t values[] = {0x204060, 1};
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, spot, screen->root, x, static_cast<int16_t>(y), side,
                              side, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(connection, spot);
            spots.push_back(spot);
        }
        xcb_flush(connection);
        const auto colour = [](int round, size_t spot) {
            return static_cast<uint32_t>((round * 53 + spot * 29) % 256 << 16 | (spot * 7 + 40) % 256 << 8 |
                                         (round * 17 + 90) % 256);
        };
        QMap<int, QString> expected;
        for (size_t i = 0; i < spots.size(); ++i)
            expected[static_cast<int>(i) * spacing + side / 2] = QString("%1").arg(colour(rounds - 1, i), 6, 16, QChar('0'));

        VncRunner runner;
        runner.set_password(password);
        runner.start_novnc();
        const QJsonObject seen = RemotePartner::watch_column(
            runner.web_port, QString::fromStdString(password), x + side / 2, expected,
            [&] {
                // the server woken after every few changes, as the launcher
                // wakes it when the X server reports one: it then polls
                // more often than every 20 ms, and each poll finds some spots
                // changed since it last read them, others about to change
                for (int round = 0; round < rounds; ++round) {
                    for (size_t i = 0; i < spots.size(); ++i) {
                        const uint32_t pixel = colour(round, i);
                        xcb_change_window_attributes(connection, spots[i], XCB_CW_BACK_PIXEL, &pixel);
                        xcb_clear_area(connection, 0, spots[i], 0, 0, 0, 0);
                        if (i % 4 == 3) {
                            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                            QCOMPARE(::write(runner.server_wake_fd(), "!", 1), ssize_t(1));
                            ::usleep(1500);
                        }
                    }
                }
                xcb_flush(connection);
            },
            5000);
        QCOMPARE(QJsonDocument(seen).toJson(QJsonDocument::Compact), QByteArray(R"({"matched":true})"));
        expect_ended(runner);
    }

    void another_user_cannot_reach_the_server()
    {
        // the run's directories under one everybody may pass through, so
        // that only the server's own directory can keep others out
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::Permissions(0x7755)));
        // Has to be in place before the start, which chooses where the run's directories go.
        EnvironmentOverride own({{"XDG_RUNTIME_DIR", runtime.path().toLocal8Bit()}});
        VncRunner runner;
        runner.set_password("4455667");
        runner.start_novnc();
        const QString server_socket = QString::fromStdString(runner.server_socket());
        const QJsonObject other = tried_by_another_user(server_socket, runner.web_port);
        // the VNC server answers on no TCP port: nothing of it listens there,
        // nor is bound to be listening later
        const auto server_sockets = ProcessTable::socket_inodes(ProcessTable::family_of(runner.pid_auth));
        QStringList server_ports;
        for (const auto &listener : SocketTable::listeners(true))
            if (server_sockets.count(listener.inode))
                server_ports << QString::fromStdString(listener.address.text()) + ":" + QString::number(listener.port);
        // Worked out while the run is up: once the server has ended, neither its inodes nor its
        // listener can be found.
        const bool serving = server_sockets.count(SocketTable::unix_listener(runner.server_socket())) != 0;
        // shut out the others, the user's partner still gets in
        const QJsonObject partner = RemotePartner::visit(runner.web_port, "4455667");
        // Ends the run before the checks, because a failed QVERIFY leaves the slot at once and the
        // clean-up would then go unchecked.
        expect_ended(runner);

        // Had the run's directory gone elsewhere, the results would say nothing about the
        // permissions set up above.
        QVERIFY2(server_socket.startsWith(runtime.path() + "/"), qPrintable(server_socket));
        QVERIFY(serving);
        QVERIFY2(server_ports.isEmpty(), qPrintable(server_ports.join(' ')));
        const QByteArray seen = QJsonDocument(other).toJson(QJsonDocument::Compact);
        // Comes before the results, which count only if they were gathered as user 65534. If the
        // script failed there is no uid, -1 takes its place and the message shows the error.
        QVERIFY2(other.value("uid").toInt(-1) == 65534, seen.constData());
        // the directory is in sight, what it holds out of reach
        QVERIFY2(other.value("directory").toString() == "ok", seen.constData());
        // Looking at a directory needs passage through its parents only, looking at something in
        // it needs passage through the directory itself. With mode 0700 the first succeeds and the
        // second ends in EACCES.
        QVERIFY2(other.value("entry").toString() == "EACCES", seen.constData());
        QVERIFY2(other.value("server").toString() == "EACCES", seen.constData());
        // the proxy's port is held on every address of both families, so
        // no one else can listen there in its place
        for (const char *where : {"[::] both families", "[::] IPv6 only", "0.0.0.0", "127.0.0.1", "[::1]"})
            QVERIFY2(other.value(where).toString() == "EADDRINUSE", qPrintable(QString(where) + ": " + seen));
        QCOMPARE(partner.value("auth").toString(), QString("ok"));
    }

    void password_file_replaced()
    {
        VncRunner runner;
        runner.set_password("1111111");
        QFile file(stored_password_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray first = file.readAll();
        file.close();
        runner.set_password("2222222");
        // Opens the path afresh, so the bytes read are those of whatever file now bears the name,
        // even if it is a new one.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() != first);
        QCOMPARE(file.permissions() & 0x0777, QFileDevice::Permissions(0x0600));
        file.close();
        // files of runs that ended without a clean-up go at the next one
        // files of this host's runs that ended without a clean-up go at the
        // next one; another host's are not ours to judge by their pid
        const QString dead_run = QString(stored_password_path()).replace(QRegularExpression("-\\d+$"), "-999999999");
        // Both made-up names end in a pid no process can have. The first keeps the rest of this
        // run's own file name, so it counts as a dead run of this host. The second differs in the
        // host part, and that alone has to save it.
        const QString other_host = home.filePath(".vnc/paswd-elsewhere.example-999999999");
        for (const QString &path : {dead_run, other_host}) {
            // Opening for writing creates an empty file, closed again at the end of each round.
            // The name is enough, the content plays no part.
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        // Nothing was started here, so the clean-up of password files has to work without any
        // process to end.
        runner.kill_vnc_processes();
        QVERIFY(!file.exists());
        QVERIFY(!QFile::exists(dead_run));
        QVERIFY(QFile::exists(other_host));
        // The runner rightly leaves this file alone, so the slot removes it from the home it
        // shares with the others.
        QFile::remove(other_host);
    }

    void first_run_makes_the_log_directory_before_the_server_starts()
    {
        // A user's first run: no ~/.vnc until the password's store makes it,
        // and the server cannot open its log there before. A slow mkdir
        // stands in for a store that a busy machine runs late. The proxy's
        // key pair is there from a run before, as on any run but the first.
        {
            VncRunner earlier;
            earlier.set_password("2718281");
            earlier.start_novnc();
            expect_ended(earlier);
        }
        // Takes away the log directory and the password file only. The proxy's key pair lies under
        // .local/share and stays, so making a new one cannot delay the start and hide the wrong
        // order.
        QVERIFY(QDir(home.filePath(".vnc")).removeRecursively());
        QTemporaryDir bin;
        // The real mkdir is called by its full path. By name alone the script would find itself
        // first on PATH and never end.
        write_script(bin.path(), "mkdir", "#!/bin/sh\nsleep 0.5\nexec /bin/mkdir \"$@\"\n");
        PathOverride path(bin.path(), PathOverride::Prepend);

        VncRunner runner;
        // Unlike set_password in the other slots, this lets the start begin while the password is
        // still being stored, which is the overlap under test.
        runner.begin_set_password("3141592");
        QString failure;
        try {
            runner.start_novnc();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        // The checks below can leave the slot, so the slow mkdir is taken off PATH before them.
        path.restore();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The log can exist only if its directory was there when the server opened it.
        QVERIFY(QFileInfo(home.filePath(".vnc/x11vnc.log")).isFile());
        QCOMPARE(RemotePartner::visit(runner.web_port, "3141592").value("auth").toString(), QString("ok"));
        expect_ended(runner);
    }

    void unsafe_vnc_directory_data()
    {
        QTest::addColumn<bool>("foreign_owner");
        QTest::newRow("world-writable, with a link planted at the password file") << false;
        QTest::newRow("owned by another user") << true;
    }
    void unsafe_vnc_directory()
    {
        QFETCH(bool, foreign_owner);
        QTemporaryDir own_home, elsewhere;
        EnvironmentOverride own({{"HOME", own_home.path().toLocal8Bit()}});
        const QString directory = own_home.filePath(".vnc");
        QVERIFY(QDir().mkpath(directory));
        // All four digits full: anybody may create, rename or delete files in the directory.
        QVERIFY(QFile::setPermissions(directory, QFileDevice::Permissions(0x7777)));
        // whoever could write there would choose the password: a link to a
        // file of theirs, or a file they made
        const QString target = elsewhere.filePath("chosen");
        QFile chosen(target);
        QVERIFY(chosen.open(QIODevice::WriteOnly));
        chosen.write("attacker");
        chosen.close();
        const QString stored = QString::fromStdString(VncRunner::password_file()).replace("~", own_home.path());
        // The link has the very name the runner is about to write, so writing through it would
        // land in the file of another's choice.
        QVERIFY(QFile::link(target, stored));
        if (foreign_owner)
            QCOMPARE(::chown(directory.toLocal8Bit().constData(), 65534, 65534), 0);

        VncRunner runner;
        QString refusal;
        try {
            runner.set_password("8675309");
        } catch (const std::exception &error) {
            refusal = QString::fromUtf8(error.what());
        }
        own.restore();
        if (foreign_owner) {
            // Compared as a whole, so the text must also name the right directory.
            QCOMPARE(refusal, QString("Каталог %1 принадлежит другому пользователю; хранить в нём пароль VNC нельзя.")
                                  .arg(directory));
            // A directory of another user is refused outright. The checks below are for one that
            // the runner puts in order and goes on to use.
            return;
        }
        // No refusal: wrong permissions on the user's own directory are corrected to 0700, and
        // only a foreign owner is an error.
        QCOMPARE(refusal, QString());
        struct stat info {};
        QCOMPARE(::stat(directory.toLocal8Bit().constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        // The size below cannot tell the cases apart, since the link's target has eight bytes too
        // and a size is read through a link. This check shows that the link was replaced and not
        // followed.
        QVERIFY(!QFileInfo(stored).isSymLink());
        QCOMPARE(QFileInfo(stored).size(), qint64(8));
        QVERIFY(chosen.open(QIODevice::ReadOnly));
        QCOMPARE(chosen.readAll(), QByteArray("attacker"));
    }

    void private_directories_of_dead_runs_are_removed()
    {
        // a web root and a hooks directory left by a launcher that is gone,
        // and the same of a live run (the test's parent stands for it)
        RunMark dead_run, live_run;
        dead_run.pid = 999999999;
        dead_run.start_time = 1;
        ProcessTable::Status parent;
        // The parent's real start time is needed. With a made-up one the mark would count as dead
        // although a process has that pid.
        QVERIFY(ProcessTable::read_status(::getppid(), parent));
        live_run.pid = ::getppid();
        live_run.start_time = parent.start_time;
        const auto named = [](const RunMark &mark, const std::string &kind) {
            // Fills in the six placeholder characters, as making the directory would. A name still
            // ending in XXXXXX would not be one that a real run leaves behind.
            return QString::fromStdString(mark.directory_template(PrivateDirectory::base(), kind)).replace("XXXXXX", "AbC123");
        };
        const QStringList dead{named(dead_run, ""), named(dead_run, "hooks")};
        const QStringList live{named(live_run, ""), named(live_run, "hooks")};
        for (const QString &root : dead + live) {
            QVERIFY(QDir().mkpath(root));
            // A link to an installed file, so that the removal has something to go wrong on: it
            // must delete the link and leave the file it points to, which is checked after the
            // start.
            QVERIFY(QFile::link("/usr/share/novnc/vnc.html", root + "/vnc.html"));
        }
        VncRunner runner;
        runner.set_password("1212121");
        runner.start_novnc();
        for (const QString &root : dead)
            QVERIFY2(!QFileInfo::exists(root), qPrintable(root));
        // The check follows the link, so it covers both the live run's directory and what is in
        // it.
        for (const QString &root : live)
            QVERIFY2(QFileInfo::exists(root + "/vnc.html"), qPrintable(root));
        QVERIFY(QFileInfo::exists("/usr/share/novnc/vnc.html"));
        expect_ended(runner);
        // The runner spares these because their run counts as alive, so the slot removes them
        // itself.
        for (const QString &root : live)
            QVERIFY(QDir(root).removeRecursively());
    }

    void taken_ports_are_skipped_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("address");
        QTest::newRow("ipv4 wildcard") << int(AF_INET) << "0.0.0.0";
        QTest::newRow("ipv4 loopback") << int(AF_INET) << "127.0.0.1";
        QTest::newRow("ipv6 wildcard") << int(AF_INET6) << "::";
    }
    void taken_ports_are_skipped()
    {
        QFETCH(int, family);
        QFETCH(QString, address);
        // A runner that exists just for this line names the port it would take. The next runner,
        // asked under the same conditions, would choose it too, so the holder sits exactly where
        // it matters.
        const int free_port = [] { return VncRunner().get_free_port(); }();
        // Holds the port until the slot ends, through both the start and the visit.
        PortHolder web(family, address.toLatin1(), free_port);
        QVERIFY(web.bound);

        VncRunner runner;
        runner.set_password("5550123");
        runner.start_novnc();
        // The holder covers one address at a time. Each row shows that a single taken address is
        // enough to rule the port out for the proxy.
        QVERIFY(runner.web_port != free_port);
        QCOMPARE(RemotePartner::visit(runner.web_port, "5550123").value("auth").toString(), QString("ok"));
        expect_ended(runner);
    }

    void port_taken_between_scan_and_start()
    {
        // a listing that misses the holders stands in for a program that
        // took the ports after the scan
        const int free_port = [] { return VncRunner().get_free_port(); }();
        PortHolder web(AF_INET6, "::", free_port);
        QVERIFY(web.bound);
        QTemporaryDir bin;
        // A heading without rows reads as a machine on which nothing listens.
        write_script(bin.path(), "netstat", "#!/bin/sh\necho 'Active Internet connections (only servers)'\n");
        PathOverride path(bin.path(), PathOverride::Prepend);

        VncRunner runner;
        runner.set_password("7000007");
        bool started = false;
        try {
            runner.start_novnc();
            started = true;
        } catch (const std::exception &error) {
            // Logged and not passed on, so that PATH is put back before the check on `started`
            // reports the failure.
            qWarning() << error.what();
        }
        path.restore();
        QVERIFY(started);
        // With the listing blind, the runner can learn of the holder only by trying to use the
        // port. Another number shows that it went on to the next one after that.
        QVERIFY(runner.web_port != free_port);
        QCOMPARE(RemotePartner::visit(runner.web_port, "7000007").value("auth").toString(), QString("ok"));
        expect_ended(runner);
    }

    void password_on_no_command_line_while_stored()
    {
        // a stand-in x11vnc on PATH records every command line it is given,
        // then becomes the real one
        QTemporaryDir bin;
        const QString record = bin.filePath("argv");
        // "$*" puts all arguments of a call on one line of the record. The full path in exec is
        // needed because plain x11vnc would lead back to this script.
        write_script(bin.path(), "x11vnc",
                     QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >> %1\nexec /usr/bin/x11vnc \"$@\"\n").arg(record));
        PathOverride path(bin.path(), PathOverride::Prepend);
        VncRunner runner;
        runner.set_password("6029143");
        runner.start_novnc();
        path.restore();
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        const QByteArray lines = recorded.readAll();
        // Both calls have to be on record first. An empty record would hold no password either and
        // prove nothing.
        QVERIFY2(lines.contains("-storepasswd") && lines.contains("-rfbauth"), lines.constData());
        QVERIFY2(!lines.contains("6029143"), lines.constData());
        QCOMPARE(RemotePartner::visit(runner.web_port, "6029143").value("auth").toString(), QString("ok"));
        expect_ended(runner);
    }

    void proxy_reachable_beyond_loopback()
    {
        // a partner on another host reaches the proxy at this side's address
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        VncRunner runner;
        runner.set_password("9090123");
        runner.start_novnc();
        // The launcher runs the visitor on the far side, so the connection arrives at the near
        // address from outside. A proxy bound to loopback alone would pass the other slots and
        // fail here.
        const QJsonObject partner = RemotePartner::visit_from(FarHost::NEAR_ADDRESS, runner.web_port, "9090123", far.launcher());
        expect_ended(runner);
        QCOMPARE(partner.value("auth").toString(), QString("ok"));
    }

    void a_partner_at_the_printed_ipv6_address_gets_in()
    {
        // the start tells the user of this side's IPv6 addresses too when
        // the proxy listens there; a partner takes one of them, another this
        // side's IPv4 address, both to the proxy's one listener
        QVERIFY2(::geteuid() == 0, "a network namespace needs root");
        FarHost far;
        QVERIFY(far.ok());
        VncRunner runner;
        runner.set_password("6161616");
        runner.start_novnc();
        // Copied while the run is up, like all that follows down to expect_ended, so that the
        // checks can wait until the run has ended.
        const bool dual_stack = runner.dual_stack;
        const std::vector<std::string> told = Announcer::addresses(runner.web_port, runner.dual_stack);
        // An IPv6 address needs brackets in a URL, or its colons could not be told from the one
        // before the port. The closing slash keeps a longer port number from matching.
        const std::string printed = "https://[" + std::string(FarHost::NEAR_ADDRESS6) + "]:" + std::to_string(runner.web_port) + "/";
        // rfind with position 0 tests the beginning only, so whatever path follows the port makes
        // no difference.
        const bool among_told = std::any_of(told.begin(), told.end(), [&](const std::string &url) { return url.rfind(printed, 0) == 0; });
        const auto proxy_sockets = ProcessTable::socket_inodes(ProcessTable::family_of(runner.pid_novnc));
        QStringList on_port;
        bool one_listener_both_families = false;
        for (const auto &listener : SocketTable::listeners(true)) {
            if (listener.port != runner.web_port)
                continue;
            on_port << QString::fromStdString(listener.address.text()) + (listener.ipv6 ? " (IPv6 table)" : "");
            // Each match overwrites the last, so this speaks for one socket only. That is enough
            // because the check below also demands exactly one socket on the port.
            one_listener_both_families = listener.ipv6 && proxy_sockets.count(listener.inode);
        }
        const QJsonObject over_ipv6 =
            RemotePartner::visit_from(FarHost::NEAR_ADDRESS6, runner.web_port, "6161616", far.launcher());
        const QJsonObject over_ipv4 =
            RemotePartner::visit_from(FarHost::NEAR_ADDRESS, runner.web_port, "6161616", far.launcher());
        expect_ended(runner);

        // this machine has IPv6, and one socket there may take IPv4 as well
        QVERIFY(dual_stack);
        QVERIFY(among_told);
        // One socket in the IPv6 table and none in the IPv4 one means that an IPv4 partner, too,
        // is served by this listener. Both visits below confirm it.
        QVERIFY2(on_port.size() == 1 && one_listener_both_families, qPrintable(on_port.join(", ")));
        QCOMPARE(over_ipv6.value("auth").toString(), QString("ok"));
        QCOMPARE(over_ipv6.value("width").toInt(), 1024);
        QCOMPARE(over_ipv4.value("auth").toString(), QString("ok"));
    }

    void the_proxy_key_is_the_users_alone()
    {
        QString first_fingerprint;
        // The second round meets the key pair the first one found or made, and its fingerprint has
        // to match.
        for (int run = 0; run < 2; ++run) {
            VncRunner runner;
            runner.set_password("2468024");
            runner.start_novnc();
            const std::string key = runner.certificate.key_path();
            const std::string fingerprint = runner.certificate.fingerprint();
            expect_ended(runner);
            QVERIFY(QString::fromStdString(key).startsWith(home.path() + "/.local/share/veskor-share/"));
            struct stat info {};
            QCOMPARE(::stat(key.c_str(), &info), 0);
            QCOMPARE(info.st_mode & 07777, mode_t(0600));
            QCOMPARE(info.st_uid, ::geteuid());
            // 31 pairs with a colon and one without make 32 bytes, the length of a SHA-256 digest:
            // "AB:CD" would be far too short.
            QVERIFY(QRegularExpression("^([0-9A-F]{2}:){31}[0-9A-F]{2}$").match(QString::fromStdString(fingerprint)).hasMatch());
            // made on the first run, the same afterwards
            if (run == 0)
                first_fingerprint = QString::fromStdString(fingerprint);
            else
                QCOMPARE(QString::fromStdString(fingerprint), first_fingerprint);
            // another user cannot read it, though the home lets them pass
            QVERIFY(QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755)));
            QProcess other;
            other.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "cat", QString::fromStdString(key)});
            QVERIFY(other.waitForFinished(10000));
            QVERIFY(other.exitCode() != 0);
            QVERIFY(!other.readAllStandardOutput().contains("PRIVATE KEY"));
        }
    }

    void a_planted_rc_file_changes_nothing()
    {
        // x11vnc would read ~/.x11vncrc: another port, another password
        QFile rc(home.filePath(".x11vncrc"));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("rfbport 5987\npasswd 1111111\nrfbauth /dev/null\n");
        rc.close();
        VncRunner runner;
        runner.set_password("8080808");
        runner.start_novnc();
        // Asked while the run is up: the server has to be at its own socket, and nothing may
        // listen on the port the planted file names.
        const bool on_own_socket = SocketTable::unix_listener(runner.server_socket()) != 0 && !SharingRun::port_listening(5987);
        // This is the password from the planted file, so a login with it would mean that the file
        // was read.
        const QJsonObject planted = RemotePartner::visit(runner.web_port, "1111111");
        const QJsonObject own = RemotePartner::visit(runner.web_port, "8080808");
        expect_ended(runner);
        // The home is shared, so the file is removed before any check can leave the slot.
        // Otherwise it would lie there for the slots that follow.
        QVERIFY(rc.remove());
        QVERIFY(on_own_socket);
        QCOMPARE(planted.value("auth").toString(), QString("failed"));
        QCOMPARE(own.value("auth").toString(), QString("ok"));
    }

    void unreachable_display()
    {
        QString unused;
        {
            // Lives only within this block. Its display name was a real one, and after the block
            // no server answers to it.
            Desktop gone(false);
            unused = gone.display();
        }
        EnvironmentOverride lost({{"DISPLAY", unused.toLocal8Bit()}});
        VncRunner runner;
        runner.set_password("1234567");
        // The message has to point to the log, where the user can find out why the server did not
        // start.
        expect_failed_start(runner, "~/.vnc/x11vnc.log");
    }

    void x_authority_data()
    {
        QTest::addColumn<QString>("home_cookie");
        QTest::addColumn<QString>("environment_cookie");
        QTest::addColumn<bool>("works");
        const QString good = "00112233445566778899aabbccddeeff", bad = "ffeeddccbbaa99887766554433221100";
        // an empty environment cookie: XAUTHORITY names no file
        QTest::newRow("environment when home has none") << "" << good << true;
        // The server accepts the cookie beginning 0011. The home file holds the one beginning
        // ffee, so the start works only if the environment's file is preferred.
        QTest::newRow("environment before a stale home file") << bad << good << true;
        QTest::newRow("home when the environment names no file") << good << "" << true;
        // The right cookie lies in the home, yet the start must fail: a file named by the
        // environment is used even when its cookie is wrong.
        QTest::newRow("wrong cookie refused") << good << bad << false;
    }
    void x_authority()
    {
        QFETCH(QString, home_cookie);
        QFETCH(QString, environment_cookie);
        QFETCH(bool, works);
        QTemporaryDir files;
        const QString server_file = files.filePath("server"), environment_file = files.filePath("environment");
        write_cookie_file(server_file, "00112233445566778899aabbccddeeff");
        // With no cookie the file is not written, but XAUTHORITY still gets its path below and so
        // points to nothing.
        if (!environment_cookie.isEmpty())
            write_cookie_file(environment_file, environment_cookie);
        QTemporaryDir own_home;
        if (!home_cookie.isEmpty())
            write_cookie_file(own_home.filePath(".Xauthority"), home_cookie);
        // With -auth the X server turns away clients that do not present its cookie, so a start
        // that works proves the right file was used.
        Desktop guarded(false, {"-auth", server_file});
        QVERIFY(guarded.ok());
        EnvironmentOverride own({{"HOME", own_home.path().toLocal8Bit()},
                                 {"DISPLAY", guarded.display().toLocal8Bit()},
                                 {"XAUTHORITY", environment_file.toLocal8Bit()}});

        VncRunner runner;
        runner.set_password("3141592");
        if (works) {
            runner.start_novnc();
            QCOMPARE(RemotePartner::visit(runner.web_port, "3141592").value("auth").toString(), QString("ok"));
            expect_ended(runner);
        } else {
            // The password is stored before this without trouble, as that needs no display. It is
            // the server's start that has to fail.
            expect_failed_start(runner, "x11vnc");
        }
    }

    void interrupt_stops_the_start()
    {
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        VncRunner runner;
        runner.set_password("2718281");
        bool interrupted = false;
        try {
            // The byte is written from the callback, so the interrupt comes in the middle of the
            // start and not before it. The start is given the reading end and has to notice that
            // it became readable.
            runner.start_novnc([&] { QCOMPARE(::write(ends[1], "x", 1), ssize_t(1)); }, ends[0]);
        } catch (const VncRunner::InterruptedException &) {
            // Only this type counts. A start that failed for another reason would throw something
            // else and not pass for an interrupted one.
            interrupted = true;
        }
        ::close(ends[0]);
        ::close(ends[1]);
        QVERIFY(interrupted);
        QVERIFY(runner.web_root.empty());
        // The interrupted start has to clean up by itself: kill_vnc_processes is not called in
        // this slot.
        QTRY_VERIFY_WITH_TIMEOUT(run_processes().isEmpty(), 5000);
    }
};

// Makes an application object without a GUI, so the program itself needs no display before
// initTestCase has started one.
QTEST_GUILESS_MAIN(TestSharing)
#include "tst_sharing.moc"
