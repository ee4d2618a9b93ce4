/*
 * Starts the program under setsid with its output going to files, then follows it through those
 * files, its process state and /proc. The launcher's pid is the key to the rest: it is also the
 * number of the process group, and the mark in other processes' environments names it.
 * wait_for_address fills in the address and port and wait_for_exit the exit status, so their
 * getters mean something only after those calls. end_problem brings the checks together once a run
 * should be over.
 */
#include "sharingrun.h"

#include "desktop.h"
#include "processtable.h"
#include "sockettable.h"
#include "runmark.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

SharingRun::SharingRun(const Desktop &desktop, const QString &home, const QStringList &environment)
    : SharingRun(desktop, home, environment, QString())
{
}

SharingRun::SharingRun(const Desktop &desktop, const QString &home, const QStringList &environment,
                       const QString &working_directory, const QString &wrapper)
    : home_path(home)
{
    process = std::make_unique<QProcess>();
    // Starts from the tests' current environment, so an override of PATH made before this reaches
    // the program.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("DISPLAY", desktop.display());
    env.remove("XAUTHORITY");
    // the test desktop is plain X11, whatever session the tests run in
    env.remove("XDG_SESSION_TYPE");
    env.remove("WAYLAND_DISPLAY");
    // nothing reaches the session bus of whoever runs the tests
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("QT_QPA_PLATFORM");
    // Applied after the settings above, so an entry can replace one or bring a removed variable
    // back. The split is at the first sign: "A=b=c" sets A to "b=c".
    for (const QString &entry : environment) {
        const int equals = entry.indexOf('=');
        if (equals == entry.size() - 1)
            env.remove(entry.left(equals));
        else
            env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(streams.filePath("stdout"));
    process->setStandardErrorFile(streams.filePath("stderr"));
    process->setWorkingDirectory(working_directory.isEmpty() ? home : working_directory);
    // setsid execs the program itself: the pid is the launcher's
    if (wrapper.isEmpty())
        process->start("/usr/bin/setsid", {binary()});
    else
        process->start("/usr/bin/setsid", {"/bin/sh", "-c", wrapper, binary()});
    process->closeWriteChannel();
    // launcher_pid stays 0 when the start failed; send_signal and remaining test for that.
    if (process->waitForStarted(10000))
        launcher_pid = process->processId();
}

SharingRun::~SharingRun()
{
    // Once the process has been reaped its pid may belong to another program, so the state is
    // checked before the kill.
    if (process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(launcher_pid), SIGKILL);
        process->waitForFinished(5000);
    }
}

QString SharingRun::binary()
{
    // An empty variable counts as unset, and the path built in at compile time is used.
    const QByteArray chosen = qgetenv("VESKOR_SHARE_BINARY");
    return chosen.isEmpty() ? QStringLiteral(VESKOR_BINARY) : QString::fromLocal8Bit(chosen);
}

QString SharingRun::wait_for_password(const Desktop &desktop)
{
    if (!wait_for_address())
        return {};
    return desktop.copy_password(desktop.wait_for_window("Veskor"));
}

bool SharingRun::wait_for_address(int timeout_ms)
{
    // the whole address, noVNC's settings after "#" included, once its line is complete
    static const QRegularExpression line("Адрес для подключения: (https://[^:\\s]+:(\\d+)/share\\.html\\S*)\n");
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        // The file is read before the state is checked, so an address printed just before the
        // program ended is still found.
        read_streams();
        const auto match = line.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            address_line = match.captured(1);
            port = match.captured(2).toInt();
            return true;
        }
        if (process->state() == QProcess::NotRunning)
            return false;
        // a line is looked for every 50 ms, or at once when the run ends
        process->waitForFinished(50);
    }
    return false;
}

// Replaces both buffers with the files' whole contents, so repeated calls never double the text. A
// file that cannot be opened leaves its buffer as it was.
void SharingRun::read_streams()
{
    QFile out(streams.filePath("stdout")), err(streams.filePath("stderr"));
    if (out.open(QIODevice::ReadOnly))
        output = out.readAll();
    if (err.open(QIODevice::ReadOnly))
        errors = err.readAll();
}

bool SharingRun::wait_for_exit(int timeout_ms)
{
    // waitForFinished returns false for a process that has already ended, so the state is tested
    // first.
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(timeout_ms))
        return false;
    read_streams();
    exit_status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    return true;
}

int SharingRun::status() const
{
    // Stays -1 until wait_for_exit has succeeded, the same value as for an end by a signal.
    return exit_status;
}

QString SharingRun::standard_error()
{
    read_streams();
    return QString::fromUtf8(errors);
}

QString SharingRun::standard_output()
{
    read_streams();
    return QString::fromUtf8(output);
}

void SharingRun::send_signal(int signum, bool to_group) const
{
    // A negative pid addresses the whole group: launcher 4321 gives kill(-4321). The guard matters
    // because kill with 0 would signal the tests' own group.
    if (launcher_pid > 0)
        ::kill(to_group ? -static_cast<pid_t>(launcher_pid) : static_cast<pid_t>(launcher_pid), signum);
}

bool SharingRun::wait_until_catching(int signum, int timeout_ms) const
{
    QElapsedTimer timer;
    timer.start();
    const std::string status_path = "/proc/" + std::to_string(launcher_pid) + "/status";
    while (timer.elapsed() < timeout_ms) {
        const QString status = QString::fromStdString(ProcessTable::read_file(status_path));
        // SigCgt is a hexadecimal mask in which signal n has bit n - 1. For SIGTERM, 15, the mask
        // is shifted right by 14, so 4000 passes the test.
        static const QRegularExpression caught("SigCgt:\\s*([0-9a-f]+)");
        const auto match = caught.match(status);
        // the group must exist too: setsid has made the launcher its leader
        if (match.hasMatch() && (match.captured(1).toULongLong(nullptr, 16) >> (signum - 1)) & 1 &&
            ::getpgid(static_cast<pid_t>(launcher_pid)) == launcher_pid)
            return true;
        // An empty status means that the process is gone, and waiting longer would not help.
        if (status.isEmpty())
            return false;
        QThread::msleep(1);
    }
    return false;
}

// Children inherit the environment, so the mark finds them even after they have left the
// launcher's group or lost their parent.
std::vector<pid_t> SharingRun::marked_by(qint64 launcher)
{
    std::vector<pid_t> found;
    for (pid_t pid : ProcessTable::all_pids()) {
        if (!ProcessTable::is_running(pid))
            continue;
        const auto mark = RunMark::parse(ProcessTable::environment_value(pid, RunMark::ENVIRONMENT));
        if (mark && mark->pid == launcher)
            found.push_back(pid);
    }
    return found;
}

// The launcher itself is left out, so this can be asked while it still runs. Entries have the form
// "pid command line", which server_socket searches. A run that never started has nothing
// remaining.
QStringList SharingRun::remaining(bool marked_only) const
{
    QStringList alive;
    if (launcher_pid <= 0)
        return alive;
    const auto marked = marked_by(launcher_pid);
    const QByteArray home = home_path.toLocal8Bit();
    for (pid_t pid : ProcessTable::all_pids()) {
        if (pid == launcher_pid || !ProcessTable::is_running(pid))
            continue;
        QByteArray command = QByteArray::fromStdString(ProcessTable::read_file("/proc/" + std::to_string(pid) + "/cmdline"));
        // The kernel separates the arguments with NUL bytes; spaces make them one readable text.
        command.replace('\0', ' ');
        if (std::find(marked.begin(), marked.end(), pid) != marked.end() || (!marked_only && command.contains(home)))
            alive << QString::number(pid) + " " + QString::fromLocal8Bit(command);
    }
    return alive;
}

bool SharingRun::wait_until_nothing_remains(int timeout_ms, bool marked_only) const
{
    QElapsedTimer timer;
    timer.start();
    // Looks before it checks the time, so even a limit of 0 gives one full look.
    while (!remaining(marked_only).isEmpty()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

void SharingRun::close_window(const Desktop &desktop)
{
    desktop.run("wmctrl", {"-c", "Veskor"});
}

QString SharingRun::end_problem(int status, bool marked_only)
{
    // The exit comes first: it sets exit_status for the next check, and only from then on are the
    // launcher's children given their 5 seconds to go. The first problem found is returned and the
    // later checks are skipped.
    if (!wait_for_exit())
        return "the launcher did not end";
    if (exit_status != status)
        return QString("status %1 instead of %2; standard error:\n%3").arg(exit_status).arg(status).arg(standard_error());
    if (!wait_until_nothing_remains(5000, marked_only))
        return "left running:\n" + remaining(marked_only).join('\n');
    // A port of 0 means that no address was read in this run, so there is none to check.
    if (port && port_listening(port))
        return QString("port %1 still listened on").arg(port);
    return {};
}

bool SharingRun::port_listening(int port)
{
    for (const auto &listener : SocketTable::listeners()) {
        if (listener.port == port)
            return true;
    }
    return false;
}

QString SharingRun::server_socket() const
{
    // The quotes are optional because the option may stand inside a shell's command line;
    // -unixsock '/tmp/s' and -unixsock /tmp/s both give /tmp/s.
    static const QRegularExpression option("-unixsock '?([^' ]+)'?");
    // Only marked processes are searched, so another run's server is not taken for this one's.
    for (const QString &process : remaining(true)) {
        const auto match = option.match(process);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}
