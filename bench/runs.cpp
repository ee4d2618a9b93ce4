// The measured runs: the tool (A), its two servers started by hand (B), and a minimal Qt window.
#include "runs.h"

#include "display.h"
#include "proxycertificate.h"
#include "servercommands.h"

#include "desktop.h"
#include "processtable.h"
#include "sharingrun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// A successful connect means that a socket is listening on the port, not that the server has
// answered anything. The connection is closed at once, so the server sees a client that leaves
// straight away.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The same probe for a UNIX socket: it fails while the path does not exist or nobody listens on
// it.
bool accepts_at(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    // The path must leave room for its closing null byte, which the zeroed address supplies. On
    // Linux sun_path has 108 bytes, so a name of 107 bytes fits and one of 108 is refused.
    if (name.size() >= static_cast<int>(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::copy(name.begin(), name.end(), address.sun_path);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Binding to port 0 lets the kernel choose a port, and getsockname reads which one it took. The
// socket is closed before returning, so the port is not reserved for the caller. Returns 0 when
// either call fails.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

double now_ms()
{
    // The monotonic clock does not jump when the system time is set. Only differences between two
    // readings mean anything; they cannot be compared with wall-clock times.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Sorts its own copy, so the caller's rounds keep their order. An even count averages the middle
// two: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long status_kb(qint64 pid, const char *field)
{
    const QString status = QString::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (const QString &line : status.split('\n')) {
        // A prefix match, so the field is passed with its colon. The tab after the name stays in
        // the first piece, which makes the number piece 1: "VmHWM:", "51200", "kB" gives 51200.
        // Without a matching line the result is 0.
        if (line.startsWith(field))
            return line.split(' ', Qt::SkipEmptyParts).value(1).toLong();
    }
    return 0;
}

double make_key_pair(const QString &directory)
{
    const double start = now_ms();
    ProxyCertificate certificate;
    certificate.ensure_in(directory.toStdString());
    return now_ms() - start;
}

void copy_key_pair(const QString &from, const QString &home)
{
    // where the tool keeps them, private as it makes them
    const QString to = home + "/.local/share/veskor-share";
    QDir().mkpath(to);
    // Only the owner may enter the directory. The permissions are set explicitly because mkpath
    // leaves them to the umask.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString &name : QDir(from).entryList(QDir::Files)) {
        // QFile::copy does not overwrite an existing file, and the copy takes over the source's
        // permissions, so they are narrowed to the owner afterwards.
        QFile::copy(from + "/" + name, to + "/" + name);
        QFile::setPermissions(to + "/" + name, QFile::ReadOwner | QFile::WriteOwner);
    }
}

double cpu_ms(qint64 pid)
{
    const std::string stat = ProcessTable::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain spaces or a ')', so the fields
    // are counted from the last one.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // after the name: state is field 3; utime and stime are fields 14 and 15
    const QStringList fields = QString::fromStdString(stat.substr(close + 2)).split(' ');
    // Index 0 is field 3, so fields 14 and 15 are at 11 and 12. They count clock ticks: at 100
    // ticks a second, 25 + 5 ticks are 300 ms.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / ::sysconf(_SC_CLK_TCK);
}

double cpu_exact_ms(qint64 pid)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    double total_ns = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // "time on the CPU (ns), time waiting to run, timeslices"
        const std::string line = ProcessTable::read_file((tasks + "/" + task + "/schedstat").toStdString());
        // strtod stops at the first space, so only the time on the CPU is added; an empty line
        // adds 0.
        total_ns += std::strtod(line.c_str(), nullptr);
    }
    return total_ns / 1e6;
}

// Home, keys, window watch and environment are all set up before the clock starts, so the measured
// time begins at the launch itself.
void ToolRun::start(const Desktop &desktop, const QString &key_pair)
{
    home = std::make_unique<QTemporaryDir>();
    if (!key_pair.isEmpty())
        copy_key_pair(key_pair, home->path());
    watch = std::make_unique<WindowWatch>(desktop.display());
    process = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home->path());
    environment.insert("DISPLAY", desktop.display());
    // An inherited value could select a platform other than X11, such as offscreen, and then no
    // window would appear on the display.
    environment.remove("QT_QPA_PLATFORM");
    process->setProcessEnvironment(environment);
    // Errors go straight to the benchmark's own stderr; standard output stays readable for poll(),
    // which looks for the address there.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    started = now_ms();
    process->start(SharingRun::binary(), QStringList{});
}

// Once ready, further calls change nothing, so wait_all can go on polling this run while others
// are still starting. The times are those of the look that noticed the event, so they are as fine
// as the polling interval.
bool ToolRun::poll()
{
    if (ready_ms >= 0)
        return true;
    // wait_all runs no event loop, so waitForReadyRead(0) is what fetches new output from the
    // pipe, without blocking.
    if (!address && process->bytesAvailable() + (process->waitForReadyRead(0) ? 1 : 0) > 0) {
        output += QString::fromUtf8(process->readAllStandardOutput());
        // Output may arrive in pieces, so it is collected and searched again until the address
        // line is complete with its newline.
        const int at = output.indexOf("/share.html");
        // the whole line, fragment and all
        if (at > 0 && output.indexOf('\n', at) > 0) {
            address = true;
            address_ms = now_ms() - started;
            web_port = output.left(at).section(':', -1).toInt();
            const int begin = output.lastIndexOf("https://", at);
            url = output.mid(begin).section(QRegularExpression("\\s"), 0, 0);
        }
    }
    window = watch->mapped("Veskor");
    if (address && window) {
        ready_ms = now_ms() - started;
        // Read after ready_ms is set, so the walk through /proc does not count in the time to
        // ready.
        cpu_at_ready_ms = cpu_exact_ms(process->processId());
    }
    return ready_ms >= 0;
}

std::pair<double, double> ToolRun::close()
{
    // Kept now, because QProcess reports pid 0 once the process has ended, and the search for
    // remaining processes still needs it.
    const qint64 pid = process->processId();
    const double asked = now_ms();
    watch->request_close(window);
    double exited = -1, gone = -1;
    // The launcher's exit and the end of the run's last process are timed separately, in whichever
    // order they come. One that is not seen within 20 seconds stays -1.
    while ((exited < 0 || gone < 0) && now_ms() - asked < 20000) {
        // waitForFinished returns false for a process that has already ended, so the state is
        // checked as well.
        if (exited < 0 && (process->waitForFinished(0) || process->state() == QProcess::NotRunning))
            exited = now_ms() - asked;
        if (gone < 0 && SharingRun::marked_by(pid).empty())
            gone = now_ms() - asked;
        ::usleep(200);
    }
    return {exited, gone};
}

// Does the slow work ahead of launch(), so that only the servers' start is timed. For
// Kind::Custom, `flags` must be set before this call, as it is copied into the line here.
void FloorRun::prepare(const Desktop &desktop, int vnc, int web_port_, Kind floor_kind)
{
    kind = floor_kind;
    vnc_port = vnc;
    web_port = web_port_;
    socket = home.filePath("rfb");
    QProcess store;
    store.start("sh", {"-c", "x11vnc -storepasswd " + home.filePath("paswd") + " 2>/dev/null"});
    // Answers x11vnc's prompts: the password, its repetition, and yes to writing the file. Closing
    // the channel afterwards means it cannot wait for more input.
    store.write("1234567\n1234567\ny\n");
    store.closeWriteChannel();
    store.waitForFinished(10000);
    for (const QString &entry : QDir("/usr/share/novnc").entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (entry != "novnc.pem")
            QFile::link("/usr/share/novnc/" + entry, web.filePath(entry));
    }
    // the floors behind the tool's proxy serve on a UNIX socket as the tool's
    // server does, the described ones on their TCP port; every floor's proxy
    // uses a certificate of its own, as the tool does
    ProxyCertificate certificate;
    certificate.ensure_in(home.filePath("certificate").toStdString());
    const QString password_file = home.filePath("paswd");
    const std::string lean_proxy = ServerCommands::proxy({web.path().toStdString(), web_port, false, socket.toStdString(),
                                                          certificate.certificate_path(), certificate.key_path(), ""});
    // Both servers run in the background and the shell waits for them, so it remains their parent
    // and family_of(shell_pid) can find them.
    const QString proxy_line = QString::fromStdString(lean_proxy) + " >/dev/null 2>&1 & wait";
    // the tool's proxy line appends to its log there ("~" is this floor's home)
    QDir(home.path()).mkpath(".vnc");
    switch (kind) {
    case Kind::Physical: {
        // the tool's own command lines without its hooks: a change of the
        // tool's flags moves this floor with it
        const std::string server = ServerCommands::server(
            {desktop.display().toStdString(), socket.toStdString(), "", password_file.toStdString(), Display::AUTH_HOME, ""});
        line = QString::fromStdString(server) + " >/dev/null 2>&1 & " + proxy_line;
        break;
    }
    case Kind::Described:
    case Kind::DescribedXdamage:
        // The arg() calls fill the markers by number, not by their place in the text: %3 is the
        // VNC port in both commands, and %8, though it stands early, is filled last. It is
        // "-noxdamage" for Described and empty for DescribedXdamage.
        line = QString("x11vnc -auth %1/.Xauthority -display %2 -rfbport %3 -forever -loop %8 -repeat -localhost "
                       "-shared -rfbauth %4 -o %1/x11vnc.log >/dev/null 2>&1 & "
                       "/usr/bin/python3 -m websockify --cert %6 --key %7 --ssl-only "
                       "--web /usr/share/novnc/ %5 localhost:%3 >/dev/null 2>&1 & wait")
                   .arg(home.path(), desktop.display())
                   .arg(vnc_port)
                   .arg(password_file)
                   .arg(web_port)
                   .arg(QString::fromStdString(certificate.certificate_path()), QString::fromStdString(certificate.key_path()),
                        kind == Kind::Described ? "-noxdamage" : "");
        break;
    case Kind::Tiger:
        // the real server behind Debian's wrapper script, in the foreground
        line = QString("X0tigervnc -display %1 -rfbport -1 -rfbunixpath %2 -SecurityTypes VncAuth -PasswordFile %3 "
                       ">/dev/null 2>&1 & ")
                   .arg(desktop.display(), socket, password_file) +
               proxy_line;
        break;
    case Kind::Custom:
        // The flags are put in unquoted, so the shell splits them into separate arguments.
        line = QString("x11vnc -display %1 -rfbport 0 -rfbportv6 -1 -unixsock %2 -forever -shared -rfbauth %3 %4 "
                       ">/dev/null 2>&1 & ")
                   .arg(desktop.display(), socket, password_file, flags) +
               proxy_line;
        break;
    }
}

void FloorRun::launch()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    shell.setProcessEnvironment(environment);
    started = now_ms();
    shell.start("sh", {"-c", line});
    shell.waitForStarted(10000);
    // Kept in a field because processId() falls back to 0 when the shell ends, while stop() and
    // processes() look the family up by it.
    shell_pid = static_cast<pid_t>(shell.processId());
}

bool FloorRun::poll()
{
    // each port is probed only until it accepts: a connection to a server
    // that already listens is a client it has to serve, and a flood of them
    // would slow the very start being measured
    if (vnc_ready_ms < 0 && vnc_accepts())
        vnc_ready_ms = now_ms() - started;
    if (web_ready_ms < 0 && accepts(web_port))
        web_ready_ms = now_ms() - started;
    // The floor is ready when the slower server is: VNC at 180 ms and the proxy at 240 ms give
    // 240.
    if (ready_ms < 0 && vnc_ready_ms >= 0 && web_ready_ms >= 0)
        ready_ms = std::max(vnc_ready_ms, web_ready_ms);
    return ready_ms >= 0;
}

void FloorRun::stop()
{
    // SIGTERM lets x11vnc free its shared memory; the shell ends with its jobs
    for (pid_t pid : ProcessTable::family_of(shell_pid)) {
        // The shell is spared: it sits in `wait` and ends by itself after its jobs, so waiting for
        // the shell also waits for the servers.
        if (pid != shell_pid)
            ::kill(pid, SIGTERM);
    }
    if (!shell.waitForFinished(5000)) {
        // The family is read again, since it may have changed in five seconds; this time the shell
        // is killed too.
        for (pid_t pid : ProcessTable::family_of(shell_pid))
            ::kill(pid, SIGKILL);
        shell.waitForFinished(5000);
    }
    // the servers are gone before the next measurement starts
    const double start = now_ms();
    // A server still listening would answer the next run's first probe on the same port and make
    // it look ready at once. The wait is limited to 30 seconds.
    while ((vnc_accepts() || accepts(web_port)) && now_ms() - start < 30000)
        ::usleep(1000);
}

bool FloorRun::vnc_accepts() const
{
    return kind == Kind::Described || kind == Kind::DescribedXdamage ? accepts(vnc_port) : accepts_at(socket);
}

std::vector<pid_t> FloorRun::processes() const
{
    return ProcessTable::family_of(shell_pid);
}

double floor_run(const Desktop &desktop, int vnc_port, int web_port, FloorRun::Kind kind)
{
    // wait_all takes a vector. The single run is constructed in place, since its QProcess and
    // QTemporaryDir cannot be copied.
    std::vector<FloorRun> runs(1);
    runs[0].prepare(desktop, vnc_port, web_port, kind);
    runs[0].launch();
    wait_all(runs, 60000);
    // Also reached after a timeout, so servers that started only in part are stopped as well;
    // ready_ms is then still -1.
    runs[0].stop();
    return runs[0].ready_ms;
}

MinimalWindow minimal_window(const Desktop &desktop, bool without_gl)
{
    WindowWatch watch(desktop.display());
    QProcess minimal;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", desktop.display());
    environment.remove("QT_QPA_PLATFORM");
    // With this setting Qt's xcb plugin loads no GL integration, which keeps the OpenGL libraries
    // out of the memory figure.
    if (without_gl)
        environment.insert("QT_XCB_GL_INTEGRATION", "none");
    minimal.setProcessEnvironment(environment);
    minimal.start(MINIMAL_LABEL, QStringList{});
    const double start = now_ms();
    while (!watch.mapped("Minimal") && now_ms() - start < 20000)
        ::usleep(1000);
    MinimalWindow measured;
    // Read directly after the window is mapped, before the pause below, to match the moment at
    // which ToolRun::poll() reads the tool's CPU time.
    measured.cpu_at_mapped_ms = cpu_exact_ms(minimal.processId());
    // as long as the tool's window has been open when its peak is read
    ::usleep(300000);
    // The peak has to be read while the process is alive, so this comes before the kill.
    measured.peak_rss_kb = status_kb(minimal.processId(), "VmHWM:");
    minimal.kill();
    minimal.waitForFinished(5000);
    return measured;
}
