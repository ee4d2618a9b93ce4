// The link between the partner and the proxy.
#include "partnerlink.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const NAMESPACE_PREFIX = "veskor-bench-";
const int QUEUE_PACKETS = 1000;

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.waitForFinished(10000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ip(const QStringList &arguments)
{
    return run("ip", arguments);
}

long long counter(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toLongLong();
}

// The namespace of this process, for the signal handler: it can only exec.
char stale_name[64];

void remove_on_signal(int signal_number)
{
    if (stale_name[0]) {
        // the far end of the veth goes with the namespace, and the near end with it
        const pid_t child = ::fork();
        if (child == 0) {
            const char *arguments[] = {"ip", "netns", "del", stale_name, nullptr};
            ::execvp("ip", const_cast<char **>(arguments));
            ::_exit(127);
        }
        int status = 0;
        if (child > 0)
            ::waitpid(child, &status, 0);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

} // namespace

std::vector<LinkProfile> LinkProfile::all()
{
    return {
        {"loopback", 0, 0, 0, false},
        {"lan", 1000, 1000, 1, true},
        {"vpn", 20, 20, 30, true},
        {"home", 5, 1, 60, true},
        {"mobile", 2, 2, 120, true},
        // a far continent
        {"far", 10, 10, 200, true},
    };
}

std::vector<LinkProfile> LinkProfile::named(const QString &list)
{
    std::vector<LinkProfile> chosen;
    const auto every = all();
    for (const QString &name : list.split(',', Qt::SkipEmptyParts)) {
        const auto found = std::find_if(every.begin(), every.end(), [&](const LinkProfile &p) { return p.name == name; });
        if (found == every.end())
            return {};
        chosen.push_back(*found);
    }
    return chosen;
}

QString LinkProfile::description() const
{
    if (!far)
        return "loopback";
    const auto rate = [](double mbit) {
        return mbit >= 1000 ? QString("%1 Gbit/s").arg(mbit / 1000) : QString("%1 Mbit/s").arg(mbit);
    };
    const QString rates = toward_mbit == back_mbit ? rate(toward_mbit)
                                                   : rate(toward_mbit) + " toward the partner, " + rate(back_mbit) + " back";
    return QString("%1, %2 ms round trip").arg(rates).arg(rtt_ms);
}

void PartnerLink::remove_stale()
{
    QProcess list;
    list.start("ip", {"netns", "list"});
    list.waitForFinished(10000);
    const QRegularExpression mine(QString("^%1(\\d+)").arg(NAMESPACE_PREFIX));
    for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split('\n')) {
        const auto match = mine.match(line);
        if (match.hasMatch() && !QDir(QString("/proc/%1").arg(match.captured(1))).exists())
            ip({"netns", "del", line.section(' ', 0, 0)});
    }
}

PartnerLink::PartnerLink(const LinkProfile &profile)
    : link(profile), name(QString("%1%2").arg(NAMESPACE_PREFIX).arg(::getpid())),
      near_side(QString("vkbn%1").arg(::getpid() % 100000)), far_side(QString("vkbf%1").arg(::getpid() % 100000))
{
    if (!link.far) {
        ready = true;
        return;
    }
    if (::geteuid() != 0 || !ip({"netns", "add", name})) {
        fprintf(stderr, "the partner's network namespace needs root\n");
        return;
    }
    qstrncpy(stale_name, name.toLatin1().constData(), sizeof stale_name);
    ::signal(SIGINT, remove_on_signal);
    ::signal(SIGTERM, remove_on_signal);
    ::signal(SIGHUP, remove_on_signal);
    const QString near_address = QString(NEAR_ADDRESS) + "/24", far_address = QString(FAR_ADDRESS) + "/24";
    ready = ip({"link", "add", near_side, "type", "veth", "peer", "name", far_side, "netns", name}) &&
            ip({"addr", "add", near_address, "dev", near_side}) && ip({"link", "set", near_side, "up"}) &&
            ip({"-n", name, "addr", "add", far_address, "dev", far_side}) &&
            ip({"-n", name, "link", "set", far_side, "up"}) && ip({"-n", name, "link", "set", "lo", "up"});
    // packets as a real link carries them: the rate is counted per packet
    // of a wire's size, not per 64 KiB segment
    run("ethtool", {"-K", near_side, "tso", "off", "gso", "off", "gro", "off"});
    run("ip", {"netns", "exec", name, "ethtool", "-K", far_side, "tso", "off", "gso", "off", "gro", "off"});
    // each direction is shaped where it leaves: toward the partner on this
    // end, back on the partner's end
    ready = ready && shape(near_side, {}, link.toward_mbit) && shape(far_side, name, link.back_mbit);
    if (!ready)
        fprintf(stderr, "the link to the partner could not be made\n");
}

bool PartnerLink::shape(const QString &device, const QString &netns, double mbit)
{
    const QStringList in = netns.isEmpty() ? QStringList{} : QStringList{"-n", netns};
    const QString rate = QString("%1kbit").arg(static_cast<long>(mbit * 1000));
    // a quantum of one packet: the default (rate / 10) is too big at a gigabit
    // a deep queue, as home routers have: a short one drops bursts, and the
    // proxy's TCP, a hop from the queue, recovers from that only by timeouts
    return run("tc", in + QStringList{"qdisc", "add", "dev", device, "root", "handle", "1:", "htb", "default", "1"}) &&
           run("tc", in + QStringList{"class", "add", "dev", device, "parent", "1:", "classid", "1:1", "htb", "rate", rate,
                                      "ceil", rate, "quantum", "1514"}) &&
           run("tc", in + QStringList{"qdisc", "add", "dev", device, "parent", "1:1", "handle", "10:", "pfifo", "limit",
                                      QString::number(QUEUE_PACKETS)});
}

PartnerLink::~PartnerLink()
{
    stop_relay();
    if (!link.far)
        return;
    ip({"link", "del", near_side});
    ip({"netns", "del", name});
    stale_name[0] = 0;
}

bool PartnerLink::lead_to(int port)
{
    stop_relay();
    if (!link.far)
        return true;
    relay = std::make_unique<QProcess>();
    relay->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay->start("ip", {"netns", "exec", name, LINK_RELAY, "127.0.0.1", QString::number(port), NEAR_ADDRESS,
                        QString::number(port), QString::number(link.rtt_ms / 2)});
    relay->waitForReadyRead(10000);
    return relay->readLine().startsWith("ready");
}

void PartnerLink::stop_relay()
{
    if (!relay)
        return;
    relay->terminate();
    if (!relay->waitForFinished(5000)) {
        relay->kill();
        relay->waitForFinished(5000);
    }
    relay.reset();
}

QStringList PartnerLink::launcher() const
{
    return link.far ? QStringList{"ip", "netns", "exec", name} : QStringList{};
}

long long PartnerLink::bytes_toward_partner() const
{
    return link.far ? counter(QString("/sys/class/net/%1/statistics/tx_bytes").arg(near_side)) : -1;
}

long long PartnerLink::bytes_from_partner() const
{
    return link.far ? counter(QString("/sys/class/net/%1/statistics/rx_bytes").arg(near_side)) : -1;
}
