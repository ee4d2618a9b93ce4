/*
 * Starts an X server and, when asked, a window manager as child processes, then drives windows on
 * it through command-line X tools. The constructor learns the display number from the server and
 * stores it; run() puts it into DISPLAY for each tool, and the window helpers are built on run().
 * Waiting is done with time limits, so a window or text that never appears shows as an empty
 * result.
 */
#include "desktop.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

Desktop::Desktop(bool with_window_manager, const QStringList &xvfb_extra)
{
    xvfb = std::make_unique<QProcess>();
    xvfb->setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd picks a free display and tells it on standard output
    xvfb->start("Xvfb", QStringList{"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"} +
                           xvfb_extra);
    if (!xvfb->waitForStarted(10000))
        return;
    QElapsedTimer timer;
    timer.start();
    QByteArray number;
    // The number may come in pieces, and only the newline shows it is whole: "10" could still
    // become "101". The wait also ends when the server exits or after about 20 seconds.
    while (!number.contains('\n') && timer.elapsed() < 20000 && xvfb->state() == QProcess::Running) {
        xvfb->waitForReadyRead(200);
        number += xvfb->readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return;
    // From here ok() is true; the earlier returns leave the name empty. Output "99\n" gives ":99".
    display_name = ":" + QString::fromLatin1(number.trimmed());
    if (with_window_manager) {
        window_manager = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display_name);
        window_manager->setProcessEnvironment(environment);
        window_manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window_manager->start("openbox", QStringList{});
        window_manager->waitForStarted(10000);
        // openbox is ready once it owns the window-manager selection
        QElapsedTimer wm;
        wm.start();
        while (wm.elapsed() < 10000) {
            int code = -1;
            run("wmctrl", {"-m"}, 5000, &code);
            if (code == 0)
                break;
            QThread::msleep(50);
        }
    }
}

Desktop::~Desktop()
{
    // The window manager goes first, being a client of the server.
    for (auto *process : {window_manager.get(), xvfb.get()}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

qint64 Desktop::server_pid() const
{
    return xvfb ? xvfb->processId() : 0;
}

void Desktop::kill_server()
{
    if (window_manager) {
        window_manager->kill();
        window_manager->waitForFinished(5000);
    }
    xvfb->kill();
    xvfb->waitForFinished(5000);
}

QString Desktop::run(const QString &program, const QStringList &arguments, int timeout_ms, int *exit_code) const
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_name);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A tool that reads standard input sees its end instead of waiting until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(2000);
    }
    // A tool killed on timeout counts as crashed, so the caller gets -1.
    if (exit_code)
        *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString Desktop::wait_for_window(const QString &title, int timeout_ms) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        // The title is used as a regular expression, anchored at both ends: "Share" doesn't find
        // "Share settings".
        const QString found = run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, 5000);
        if (!found.isEmpty())
            return found.split('\n').first();
        QThread::msleep(50);
    }
    return {};
}

QList<int> Desktop::geometry(const QString &window) const
{
    // xwininfo's absolute position; xdotool's is off by the frame under
    // a reparenting window manager
    QList<int> values{0, 0, 0, 0};
    // In the order of the result: a line "Width: 400" sets values[2] to 400, and a missing line
    // leaves 0.
    const QStringList keys{"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
    for (const QString &line : run("xwininfo", {"-id", window}).split('\n')) {
        for (int index = 0; index < keys.size(); ++index) {
            if (line.trimmed().startsWith(keys[index]))
                values[index] = line.trimmed().mid(keys[index].size()).trimmed().toInt();
        }
    }
    return values;
}

QString Desktop::copy_password(const QString &window) const
{
    // The click point is counted from the client area's corner: a window at (200, 150) is clicked
    // at (310, 262).
    const auto area = geometry(window);
    run("xdotool", {"windowactivate", "--sync", window});
    // the digits stand near the left edge of the field at (90, 100)
    run("xdotool", {"mousemove", QString::number(area[0] + 110), QString::number(area[1] + 112)});
    run("xdotool", {"click", "--repeat", "2", "--delay", "80", "1"});
    run("xdotool", {"key", "--clearmodifiers", "ctrl+c"});
    QElapsedTimer timer;
    timer.start();
    QString copied;
    // The window handles the key press in its own time, so the clipboard is read again until it
    // holds text, for about 5 seconds.
    while (copied.isEmpty() && timer.elapsed() < 5000) {
        copied = run("xclip", {"-o", "-selection", "clipboard"}, 3000);
        if (copied.isEmpty())
            QThread::msleep(50);
    }
    return copied;
}
