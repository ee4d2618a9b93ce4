/*
 * Runs a private D-Bus session with a dbus-monitor listening on it and, if asked, a dunst daemon,
 * and reports on notifications from two sides. What the daemon displayed comes from its history,
 * fetched through dunstctl; what programs asked for comes from the monitor's text, which is
 * gathered in one growing buffer and parsed anew on each call. The bus has to start first, because
 * its address is handed to the other processes in their environment. The history, the waiting on
 * it and the picking of actions need the daemon, while the call records need only the monitor.
 */
#include "notificationdesk.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

NotificationDesk::NotificationDesk(const QString &display, bool with_daemon)
{
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted(10000))
        return;
    QElapsedTimer waited;
    waited.start();
    // The address arrives as one line on the bus's output; without it in time, address stays empty
    // and ok() is false.
    while (!bus.canReadLine() && waited.elapsed() < 10000)
        bus.waitForReadyRead(100);
    address = QString::fromLatin1(bus.readLine()).trimmed();
    // Only the child processes get the display and bus address; the test's own environment is left
    // as it was.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    monitor.setProcessEnvironment(environment);
    monitor.start("dbus-monitor", {"--session", "interface='org.freedesktop.Notifications'"});
    monitor.waitForStarted(10000);
    if (!with_daemon)
        return;
    // the picker: the menu's lines come on standard input, the chosen one goes out
    const QString picker = files.filePath("picker");
    QFile script(picker);
    script.open(QIODevice::WriteOnly);
    // tee records every menu line in "offered" for pick() to check, while grep prints the first
    // line containing the text in "wanted". -F takes the label literally, and -e keeps one that
    // begins with a dash from being read as an option.
    script.write(QString("#!/bin/sh\ntee -a %1/offered | grep -F -m1 -e \"$(cat %1/wanted)\"\n").arg(files.path()).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(files.filePath("dunstrc"));
    config.open(QIODevice::WriteOnly);
    config.write(QString("[global]\n    dmenu = %1\n").arg(picker).toUtf8());
    config.close();
    daemon.setProcessEnvironment(environment);
    daemon.start("dunst", {"-config", files.filePath("dunstrc")});
    // dunst answers its control tool once it owns the notification name
    while (waited.elapsed() < 20000 && run({"is-paused"}).trimmed() != "false")
        QThread::msleep(20);
}

NotificationDesk::~NotificationDesk()
{
    // The bus goes last, since the other two are connected to it. Each process gets five seconds
    // to end by itself before it is killed.
    for (QProcess *process : {&monitor, &daemon, &bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
}

QList<QStringList> NotificationDesk::shown()
{
    // dunst's history lists only closed notifications, so those still on display are closed first
    // to make them appear in it.
    run({"close-all"});
    return history();
}

QList<QStringList> NotificationDesk::history()
{
    // The reply's "data" is an array of groups, each an array of notifications whose fields are
    // objects with the value under "data". A reply that is not JSON gives an empty list.
    const QJsonObject history = QJsonDocument::fromJson(run({"history"}).toUtf8()).object();
    QList<QStringList> found;
    for (const QJsonValue &group : history.value("data").toArray()) {
        for (const QJsonValue &entry : group.toArray()) {
            const QJsonObject notification = entry.toObject();
            // dunst lists the newest first; prepending turns that into oldest first.
            found.prepend({notification.value("summary").toObject().value("data").toString(),
                           notification.value("body").toObject().value("data").toString(),
                           QString::number(notification.value("timeout").toObject().value("data").toInt())});
        }
    }
    return found;
}

QString NotificationDesk::wait_for(const QString &summary, int timeout_ms)
{
    QElapsedTimer waited;
    waited.start();
    do {
        // Each round closes whatever is on display, because shown() does. A test that needs a
        // notification to stay up, for instance to pick its action, should wait with
        // wait_for_call() instead.
        for (const QStringList &notification : shown()) {
            if (notification.value(0) == summary)
                return notification.value(1) + "\n" + notification.value(2);
        }
        QThread::msleep(50);
    } while (waited.elapsed() < timeout_ms);
    return {};
}

QString NotificationDesk::monitor_text()
{
    monitor.waitForReadyRead(50);
    // The buffer is never emptied, so callers see everything since the start. Decoding it whole
    // also mends a UTF-8 character that was split between two reads.
    monitored += monitor.readAllStandardOutput();
    return QString::fromUtf8(monitored);
}

QList<QStringList> NotificationDesk::notify_calls()
{
    // dbus-monitor prints a method call's header, then one argument a line
    // (the actions as an array of strings, the hints as an array of entries)
    QList<QStringList> calls;
    // The split looks ahead without consuming the next header's first words, so every block still
    // begins with its own kind of message.
    const QStringList blocks = monitor_text().split(QRegularExpression("\\n(?=method call|signal|method return|error)"));
    static const QRegularExpression string("^\\s*string \"(.*)\"$", QRegularExpression::DotMatchesEverythingOption),
        number("^\\s*(?:int32|uint32) (-?\\d+)$");
    for (const QString &block : blocks) {
        if (!block.startsWith("method call") || !block.contains("member=Notify"))
            continue;
        QStringList strings, numbers, actions;
        // depth tells whether a line is inside an array, arrays how many have begun. A string at
        // depth 1 is an action while arrays is 1; in the hints arrays is at least 2, so their
        // strings are dropped.
        int depth = 0, arrays = 0;
        // a string's line breaks are printed as they are: its lines joined first
        QStringList lines;
        bool open_string = false;
        for (const QString &line : block.split('\n').mid(1)) {
            if (open_string)
                lines.last() += '\n' + line;
            else
                lines << line;
            const QString &joined = lines.last();
            // A string stays open until a line ends in its closing quote. The body "a", line
            // break, "b" is printed as string "a and then b", and the second line is appended to
            // the first before matching.
            open_string = joined.trimmed().startsWith("string \"") && !string.match(joined).hasMatch();
        }
        for (const QString &line : lines) {
            if (line.trimmed().startsWith("array [")) {
                ++depth;
                ++arrays;
            } else if (line.trimmed() == "]") {
                --depth;
            }
            const auto text = string.match(line), value = number.match(line);
            // the first array holds the actions, the second the hints
            if (text.hasMatch() && depth == 0)
                strings << text.captured(1);
            else if (text.hasMatch() && depth == 1 && arrays == 1)
                actions << text.captured(1);
            else if (value.hasMatch() && depth == 0)
                numbers << value.captured(1);
        }
        // app name, icon, summary, body; replaces id, then the expire timeout
        if (numbers.size() < 2)
            continue; // not read whole yet
        // Actions arrive as key and label in turn: the key "open" with the label "Show" gives
        // "open|Show".
        calls << QStringList{strings.value(2), strings.value(3), actions.join('|'), numbers.value(1), numbers.value(0)};
    }
    return calls;
}

QStringList NotificationDesk::wait_for_call(const QString &summary, int timeout_ms, int earlier)
{
    QElapsedTimer waited;
    waited.start();
    do {
        // Counting restarts each round because notify_calls() returns all calls again. With
        // earlier = 1 the first match raises passed to 1 and the second is returned. The pause
        // between rounds is the wait inside monitor_text().
        int passed = 0;
        for (const QStringList &call : notify_calls()) {
            if (call.value(0) == summary && passed++ == earlier)
                return call;
        }
    } while (waited.elapsed() < timeout_ms);
    return {};
}

int NotificationDesk::close_calls()
{
    // This counts over the whole buffer, so compare with an earlier count to learn about new
    // calls.
    return monitor_text().count("member=CloseNotification");
}

bool NotificationDesk::pick(const QString &label)
{
    // The label must be on disk before the menu opens, since the picker reads it then.
    QFile wanted(files.filePath("wanted"));
    if (!wanted.open(QIODevice::WriteOnly))
        return false;
    wanted.write(label.toUtf8());
    wanted.close();
    // The picker appends to this file, so an earlier menu's lines would otherwise satisfy the wait
    // below.
    QFile::remove(files.filePath("offered"));
    run({"context"});
    // the menu runs on its own time: wait for what it offered
    QElapsedTimer waited;
    waited.start();
    do {
        QFile offered(files.filePath("offered"));
        if (offered.open(QIODevice::ReadOnly) && QString::fromUtf8(offered.readAll()).contains(label))
            return true;
        QThread::msleep(20);
    } while (waited.elapsed() < 10000);
    return false;
}

// Runs one dunstctl command on the private bus and returns its output. If the tool cannot start or
// prints nothing the result is empty, which the constructor's wait for "false" takes as not ready
// yet.
QString NotificationDesk::run(const QStringList &arguments)
{
    QProcess control;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    control.setProcessEnvironment(environment);
    control.start("dunstctl", arguments);
    control.waitForFinished(10000);
    return QString::fromUtf8(control.readAllStandardOutput());
}
