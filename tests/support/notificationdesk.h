#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A session bus and, when asked, dunst showing notifications on a display.
// dunst's context menu runs a picker of the test's (its dmenu setting) that
// chooses the line holding the label the test named, as a click would.
class NotificationDesk {
public:
    NotificationDesk(const QString &display, bool with_daemon);
    ~NotificationDesk();
    NotificationDesk(const NotificationDesk &) = delete;
    NotificationDesk &operator=(const NotificationDesk &) = delete;

    bool ok() const { return address.startsWith("unix:"); }
    QString bus_address() const { return address; }

    // Every notification closed so far, oldest first: {summary, body, timeout}.
    // This closes the ones shown. The history keeps no urgency; dunst shows a
    // critical one until closed (timeout 0) and others for a while.
    QList<QStringList> shown();
    // The same, leaving the ones shown alone: those closed by the program,
    // the user or their timeout.
    QList<QStringList> history();
    // Waits until a notification with this summary was shown; its body and
    // its timeout, a line each.
    QString wait_for(const QString &summary, int timeout_ms = 20000);

    // Every Notify call seen on the bus so far, oldest first: {summary,
    // body, actions joined by '|', expire timeout, replaced id}.
    QList<QStringList> notify_calls();
    // Waits until a Notify call's summary is this one, past the first
    // `earlier` such calls.
    QStringList wait_for_call(const QString &summary, int timeout_ms = 20000, int earlier = 0);
    // How many CloseNotification calls were seen.
    int close_calls();
    // Picks the action with this label from the notifications shown, as the
    // user does in dunst's menu; false when the menu did not offer it.
    bool pick(const QString &label);

private:
    QString run(const QStringList &arguments);
    QString monitor_text();

    QTemporaryDir files;
    QProcess bus, daemon, monitor;
    QString address;
    QByteArray monitored;
};
