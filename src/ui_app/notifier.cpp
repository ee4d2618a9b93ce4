// Desktop notifications (org.freedesktop.Notifications over the session bus); silent where no service answers.
#include "notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <sys/stat.h>

namespace {

// A session bus that is already there: without one the bus library would
// launch a bus daemon of its own for the X display, which outlives us.
bool session_bus_present()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

const char *const SERVICE = "org.freedesktop.Notifications";
const char *const PATH = "/org/freedesktop/Notifications";

// The session bus, or nothing when there is none to use.
bool bus_ready()
{
    if (!session_bus_present())
        return false;
    // the bus needs an application object; a failed start may have none yet
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "veskor-share";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // lives until the program ends
    }
    return QDBusConnection::sessionBus().isConnected();
}

QDBusMessage notify_call(unsigned replaces, const std::string &summary, const std::string &body, const QStringList &actions,
                         uchar urgency, int timeout_ms, bool resident)
{
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "Notify");
    QVariantMap hints;
    hints.insert("urgency", QVariant::fromValue<uchar>(urgency));
    hints.insert("desktop-entry", QString("veskor-share"));
    if (resident)
        hints.insert("resident", true); // stays after an action was picked
    call << QString("Veskor") << replaces << QString("/usr/share/icons/orrisk/128x128/apps/veskor.png")
         << QString::fromStdString(summary) << QString::fromStdString(body) << actions << hints << timeout_ms;
    // no service to start on the user's behalf: only one already running shows it
    call.setAutoStartService(false);
    return call;
}

} // namespace

void Notifier::notify(const std::string &summary, const std::string &body, bool critical)
{
    if (!bus_ready())
        return;
    const QDBusMessage call = notify_call(0, summary, body, {}, critical ? 2 : 1, -1, false);
    if (critical)
        QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    else
        QDBusConnection::sessionBus().send(call);
}

unsigned Notifier::notify_lasting(unsigned replaces, const std::string &summary, const std::string &body,
                                  const std::vector<std::pair<std::string, std::string>> &actions)
{
    if (!bus_ready())
        return 0;
    QStringList pairs;
    for (const auto &[key, label] : actions)
        pairs << QString::fromStdString(key) << QString::fromStdString(label);
    // the id is needed to replace and close it: a short wait for the answer
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(notify_call(replaces, summary, body, pairs, 1, 0, true), QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? reply.arguments().first().toUInt() : 0;
}

void Notifier::close(unsigned id, bool wait)
{
    if (!bus_ready())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "CloseNotification");
    call << id;
    call.setAutoStartService(false);
    if (wait)
        QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
    else
        QDBusConnection::sessionBus().send(call);
}

void Notifier::listen(QObject *context, void (*action)(unsigned, const QString &), void (*closed)(unsigned))
{
    if (!bus_ready())
        return;
    auto *signals_ = new NotificationSignals(context, action, closed);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(SERVICE, PATH, SERVICE, "ActionInvoked", signals_, SLOT(action_invoked(uint, QString)));
    bus.connect(SERVICE, PATH, SERVICE, "NotificationClosed", signals_, SLOT(notification_closed(uint, uint)));
}
