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

} // namespace

void Notifier::notify(const std::string &summary, const std::string &body, bool critical)
{
    if (!session_bus_present())
        return;
    // the bus needs an application object; a failed start may have none yet
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "veskor-share";
        static char *argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // lives until the program ends
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints.insert("urgency", QVariant::fromValue<uchar>(critical ? 2 : 1));
    hints.insert("desktop-entry", QString("veskor-share"));
    call << QString("Veskor") << 0u << QString("/usr/share/icons/orrisk/128x128/apps/veskor.png")
         << QString::fromStdString(summary) << QString::fromStdString(body) << QStringList() << hints << -1;
    // no service to start on the user's behalf: only one already running shows it
    call.setAutoStartService(false);
    if (critical)
        bus.call(call, QDBus::Block, 2000);
    else
        bus.send(call);
}
