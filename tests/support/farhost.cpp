#include "farhost.h"

#include <QProcess>
#include <unistd.h>

namespace {

bool ip(const QStringList &arguments)
{
    QProcess process;
    process.start("ip", arguments);
    process.waitForFinished(10000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

FarHost::FarHost()
    : name(QString("veskor-test-%1").arg(::getpid())), near_side(QString("vkh%1").arg(::getpid() % 100000)),
      far_side(QString("vkp%1").arg(::getpid() % 100000))
{
    if (::geteuid() != 0 || !ip({"netns", "add", name}))
        return;
    linked = ip({"link", "add", near_side, "type", "veth", "peer", "name", far_side, "netns", name}) &&
             ip({"addr", "add", QString(NEAR_ADDRESS) + "/30", "dev", near_side}) && ip({"link", "set", near_side, "up"}) &&
             ip({"-n", name, "addr", "add", QString(FAR_ADDRESS) + "/30", "dev", far_side}) &&
             ip({"-n", name, "link", "set", far_side, "up"}) && ip({"-n", name, "link", "set", "lo", "up"});
}

FarHost::~FarHost()
{
    ip({"link", "del", near_side});
    ip({"netns", "del", name});
}

bool FarHost::cut()
{
    return ip({"-n", name, "link", "set", far_side, "down"});
}
