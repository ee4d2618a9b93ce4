// A partner who acts on the desktop (tests/helpers/controller.py), a window that records what reaches the desktop (xev), and what the X server holds down.
#pragma once

#include "desktop.h"
#include "farhost.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

// A partner driven line by line (tests/helpers/controller.py).
class Controller {
public:
    Controller(int web_port, const QString &password, const QString &source)
    {
        process.start("/usr/bin/python3", {CONTROLLER, QString::number(web_port), password, "--source", source});
    }
    // A partner on the far host, at its own address or at `source`, one the
    // far host was given (FarHost::add_addresses).
    Controller(int web_port, const QString &password, const FarHost &far, const QString &source = QString())
    {
        QStringList command = far.launcher();
        command << "/usr/bin/python3" << CONTROLLER << QString::number(web_port) << password << "--host" << FarHost::NEAR_ADDRESS;
        if (!source.isEmpty())
            command << "--source" << source;
        process.start(command.takeFirst(), command);
    }
    ~Controller()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    // The next report, after sending `command` when given.
    QJsonObject ask(const QString &command = {}, int timeout_ms = 30000)
    {
        if (!command.isEmpty())
            process.write(command.toUtf8() + "\n");
        QElapsedTimer waited;
        waited.start();
        while (!buffer.contains('\n') && waited.elapsed() < timeout_ms && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(50);
            buffer += process.readAllStandardOutput();
        }
        buffer += process.readAllStandardOutput();
        const int end = buffer.indexOf('\n');
        if (end < 0)
            return QJsonObject{{"error", "no answer: " + QString::fromUtf8(process.readAllStandardError())}};
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        return QJsonDocument::fromJson(line).object();
    }

private:
    QProcess process;
    QByteArray buffer;
};

// A window that records the keys and clicks it gets (xev).
class InputRecorder {
public:
    explicit InputRecorder(const Desktop &desktop) : desktop(desktop)
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", desktop.display());
        xev.setProcessEnvironment(environment);
        // in a corner where neither the password window nor a dialog is placed;
        // line-buffered, or xev holds its lines in the pipe until an event comes
        xev.start("stdbuf", {"-oL", "xev", "-geometry", "200x150+780+580", "-event", "keyboard", "-event", "button"});
        static const QRegularExpression outer("Outer window is (0x[0-9a-fA-F]+)");
        QElapsedTimer waited;
        waited.start();
        while (!outer.match(QString::fromLatin1(events)).hasMatch() && waited.elapsed() < 20000) {
            xev.waitForReadyRead(50);
            events += xev.readAllStandardOutput();
        }
        window = QString::number(outer.match(QString::fromLatin1(events)).captured(1).toUInt(nullptr, 16));
        // mapped, and framed by the window manager: its place is final
        while ((!desktop.run("xwininfo", {"-id", window}).contains("IsViewable") ||
                !desktop.run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}).contains(" = ")) &&
               waited.elapsed() < 20000)
            QThread::msleep(20);
        const auto area = desktop.geometry(window);
        inside_x = area.value(0) + 100;
        inside_y = area.value(1) + 75;
    }
    ~InputRecorder()
    {
        xev.kill();
        xev.waitForFinished(5000);
    }
    // The recorder has the keyboard focus, whoever clicked.
    void focus() { desktop.run("xdotool", {"windowfocus", "--sync", window}); }
    // Forgets what was recorded so far.
    void clear()
    {
        xev.waitForReadyRead(100);
        xev.readAllStandardOutput();
        events.clear();
    }
    // The symbols of the keys pressed so far, in order, as the window got
    // them (xev: "state 0x4, keycode 54 (keysym 0x63, c)"), "+Control" added
    // where Control was held; modifier keys left out. Once `count` have come.
    QStringList pressed(int count, int timeout_ms = 10000)
    {
        static const QRegularExpression press(
            "KeyPress event.*?state 0x([0-9a-f]+), keycode \\d+ \\(keysym 0x[0-9a-f]+, ([^)]+)\\)",
            QRegularExpression::DotMatchesEverythingOption);
        static const QStringList modifiers{"Shift_L", "Shift_R", "Control_L", "Control_R", "ISO_Level3_Shift", "Mode_switch"};
        QElapsedTimer waited;
        waited.start();
        QStringList names;
        for (;;) {
            names.clear();
            for (auto match = press.globalMatch(QString::fromUtf8(events)); match.hasNext();) {
                const auto found = match.next();
                if (modifiers.contains(found.captured(2)))
                    continue;
                const bool control = found.captured(1).toUInt(nullptr, 16) & 0x4;
                names << found.captured(2) + (control ? "+Control" : "");
            }
            if (names.size() >= count || waited.elapsed() > timeout_ms)
                return names;
            xev.waitForReadyRead(50);
            events += xev.readAllStandardOutput();
        }
    }
    // The symbols pressed so far, as pressed() names them, without waiting.
    QStringList pressed_now()
    {
        xev.waitForReadyRead(20);
        events += xev.readAllStandardOutput();
        return pressed(0);
    }
    // How often `what` ("MappingNotify event") stands in what was recorded
    // since the last clear().
    int seen(const QByteArray &what)
    {
        xev.waitForReadyRead(20);
        events += xev.readAllStandardOutput();
        return events.count(what);
    }
    // What arrived within `within_ms`: "ButtonPress", "KeyPress" or both.
    QStringList received(int within_ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < within_ms) {
            xev.waitForReadyRead(50);
            events += xev.readAllStandardOutput();
            if (events.contains("ButtonPress") && events.contains("KeyPress"))
                break;
        }
        QStringList kinds;
        for (const char *kind : {"ButtonPress", "KeyPress"}) {
            if (events.contains(kind))
                kinds << kind;
        }
        return kinds;
    }

    int inside_x = 0, inside_y = 0;

private:
    const Desktop &desktop;
    QProcess xev;
    QByteArray events;
    QString window;
};

// Whether any of the keys that carry these symbols is down on the desktop now.
bool any_key_down(const Desktop &desktop, const QStringList &names);
// `count` symbols the `us` layout lacks (Cyrillic letters in turn, each then
// lent a spare key), as decimal keysyms.
QStringList lent_symbols(int count);
// The X keysym of a name ("Control_L"), as the controller takes it.
unsigned long keysym_of(const char *name);
