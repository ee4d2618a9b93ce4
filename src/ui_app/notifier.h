// Desktop notifications (org.freedesktop.Notifications over the session bus); silent where no service answers.
#pragma once

#include <QObject>
#include <string>
#include <utility>
#include <vector>

class Notifier {
public:
    // Queued on the session bus; a critical one is sent at once and waited
    // for briefly, since the program may be about to end.
    static void notify(const std::string &summary, const std::string &body, bool critical = false);
    // One that stays until closed, with actions (key, label), in place of
    // `replaces` when not 0; returns its id (0 when none is shown).
    static unsigned notify_lasting(unsigned replaces, const std::string &summary, const std::string &body,
                                   const std::vector<std::pair<std::string, std::string>> &actions);
    // With `wait`, sent at once and waited for briefly, as the program may
    // be about to end.
    static void close(unsigned id, bool wait = false);
    // Calls `action` with the id and the action's key when the user picks
    // one, and `closed` when a notification is closed, for as long as
    // `context` lives.
    static void listen(QObject *context, void (*action)(unsigned, const QString &), void (*closed)(unsigned));
};

// Receives the notification service's signals.
class NotificationSignals : public QObject {
    Q_OBJECT
public:
    NotificationSignals(QObject *parent, void (*action)(unsigned, const QString &), void (*closed)(unsigned))
        : QObject(parent), on_action(action), on_closed(closed)
    {
    }

public slots:
    void action_invoked(uint id, const QString &key) { on_action(id, key); }
    void notification_closed(uint id, uint reason)
    {
        (void)reason;
        on_closed(id);
    }

private:
    void (*on_action)(unsigned, const QString &);
    void (*on_closed)(unsigned);
};
