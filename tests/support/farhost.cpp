#include "farhost.h"

#include <QProcess>
#include <QThread>
#include <unistd.h>

namespace {

// Whether the program ran and succeeded; what it printed in `output`.
bool succeeds(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ip(const QStringList &arguments)
{
    return succeeds("ip", arguments);
}

} // namespace

FarHost::FarHost()
    : name(QString("veskor-test-%1").arg(::getpid())), near_side(QString("vkh%1").arg(::getpid() % 100000)),
      far_side(QString("vkp%1").arg(::getpid() % 100000))
{
    if (::geteuid() != 0 || !ip({"netns", "add", name}))
        return;
    // addresses at once, without duplicate detection: usable at once
    linked = ip({"link", "add", near_side, "type", "veth", "peer", "name", far_side, "netns", name}) &&
             ip({"addr", "add", QString(NEAR_ADDRESS) + "/16", "dev", near_side}) &&
             ip({"addr", "add", QString(NEAR_ADDRESS6) + "/64", "dev", near_side, "nodad"}) &&
             ip({"link", "set", near_side, "up"}) &&
             ip({"-n", name, "addr", "add", QString(FAR_ADDRESS) + "/16", "dev", far_side}) &&
             ip({"-n", name, "addr", "add", QString(FAR_ADDRESS6) + "/64", "dev", far_side, "nodad"}) &&
             far_side_without_duplicate_detection() && ip({"-n", name, "link", "set", far_side, "up"}) &&
             ip({"-n", name, "link", "set", "lo", "up"}) && settled();
}

bool FarHost::far_side_without_duplicate_detection()
{
    // the link-local address the kernel gives the far side is otherwise
    // tentative for about 2 s after the link comes up; its arrival then is
    // a change of network to a browser there, which aborts what it is
    // loading (net::ERR_NETWORK_CHANGED)
    return succeeds("ip", {"netns", "exec", name, "sh", "-c",
                           QString("echo 0 > /proc/sys/net/ipv6/conf/%1/accept_dad").arg(far_side)});
}

bool FarHost::settled()
{
    // the link's carrier and its link-local address arrive a moment after
    // it is set up; a browser started before that hears them as a change
    for (int attempt = 0; attempt < 200; ++attempt) {
        QByteArray link, local;
        if (succeeds("ip", {"-n", name, "link", "show", far_side}, &link) &&
            succeeds("ip", {"-n", name, "-6", "addr", "show", "dev", far_side, "scope", "link"}, &local) &&
            link.contains("state UP") && local.contains("fe80:") && !local.contains("tentative"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QStringList FarHost::add_addresses(int count, Spread spread)
{
    QStringList added;
    QByteArray batch;
    // the IPv6 /56 is reached through a route of the link's own, which goes
    // with the link
    if (spread == Spread::IPv6Slash56 && !ip({"-6", "route", "replace", "fd5e:7e57:0:100::/56", "dev", near_side}))
        return {};
    for (int i = 0; i < count; ++i) {
        QString address, prefix = "16";
        if (spread == Spread::Packed)
            address = QString("198.18.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
        else if (spread == Spread::IPv4Networks)
            address = QString("198.18.%1.7").arg(10 + i);
        else {
            // Index 10 gives fd5e:7e57:0:10a::7; from 256 on the addresses repeat.
            address = QString("fd5e:7e57:0:1%1::7").arg(i % 256, 2, 16, QChar('0'));
            prefix = "128";
            batch += QString("addr add %1/%2 dev %3 nodad\n").arg(address, prefix, far_side).toLatin1();
            added << address;
            continue;
        }
        batch += QString("addr add %1/%2 dev %3\n").arg(address, prefix, far_side).toLatin1();
        added << address;
    }

    QProcess process;
    process.start("ip", {"-n", name, "-batch", "-"});
    process.write(batch);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    // One failed line empties the result, though addresses before it may have been added.
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return ok ? added : QStringList();
}

FarHost::~FarHost()
{
    // Deleting one end of a veth pair removes the other too.
    ip({"link", "del", near_side});
    ip({"netns", "del", name});
}

bool FarHost::limit_toward(double mbit)
{
    const QString rate = QString("%1kbit").arg(static_cast<long>(mbit * 1000));
    // a queue of half a second, as a slow link's modem keeps
    return succeeds("tc", {"qdisc", "replace", "dev", near_side, "root", "tbf", "rate", rate, "burst", "16kb",
                           "latency", "500ms"});
}

// Takes the far end down without deleting it, so the near interface stays while nothing answers
// behind it.
bool FarHost::cut()
{
    return ip({"-n", name, "link", "set", far_side, "down"});
}

bool FarHost::cut(const QString &address)
{
    // the far side's own filters send what it sends from the address, and
    // what arrives for it, to a device that is down (this kernel has no
    // drop action)
    const QString sink = far_side + "d";
    const QStringList tc{"-n", name};
    const auto lost = [&](const QString &direction, const QString &end) {
        return succeeds("tc", tc + QStringList{"filter", "add", "dev", far_side, direction, "protocol", "ip", "prio", "1",
                                               "u32", "match", "ip", end, address + "/32", "action", "mirred",
                                               "egress", "redirect", "dev", sink});
    };
    return (ip({"-n", name, "link", "show", sink}) || ip({"-n", name, "link", "add", sink, "type", "ifb"})) &&
           succeeds("tc", tc + QStringList{"qdisc", "add", "dev", far_side, "clsact"}) && lost("egress", "src") &&
           lost("ingress", "dst");
}

bool FarHost::restore()
{
    // a cut address's filters go with their queue, where there is one
    succeeds("tc", {"-n", name, "qdisc", "del", "dev", far_side, "clsact"});
    return ip({"-n", name, "link", "set", far_side, "up"}) &&
           ip({"-n", name, "addr", "replace", QString(FAR_ADDRESS6) + "/64", "dev", far_side, "nodad"});
}
