// Checks the partner's link against its profile: the round trip of a byte
// and the rate each way, measured through the relay from the partner's host.
//
//   link_check [--profiles lan,vpn,...]
//
// Prints one line per profile; exits 1 when a link could not be made or
// carried nothing. It asserts nothing about the figures themselves.
#include "partnerlink.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Measures each far link by running this program in two roles. The parent makes the link, listens
// on its near address, serves one connection from a thread and starts itself again with --client
// through the link's launcher. That client times ten echoes and one bulk transfer each way, then
// prints three numbers, which the parent reads from its standard output. A profile that does not
// deliver exactly three is counted as failed, and the loop goes on to the next.
double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Moves exactly size bytes, since a stream may hand them over in pieces: a 4-byte size can arrive
// as 1 and then 3. An error or a closed peer gives false; MSG_NOSIGNAL turns a send to a gone peer
// into such an error instead of a signal that ends the process.
bool whole(int fd, char *data, size_t size, bool reading)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = reading ? ::read(fd, data + done, size - done) : ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The far side's end: 'p' echoes a byte, 'd' N sends N bytes, 'u' N takes
// N bytes and answers one.
void serve(int connection)
{
    // Without this, small answers could be held back to be joined with later data, and the echo
    // would look slower than the link.
    const int one = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(1 << 20);
    char command = 0;
    while (whole(connection, &command, 1, true)) {
        if (command == 'p') {
            whole(connection, &command, 1, false);
            continue;
        }
        uint32_t size = 0;
        // The size travels in the host's own byte order; both ends are this same program.
        if (!whole(connection, reinterpret_cast<char *>(&size), 4, true))
            break;
        for (uint32_t left = size; left > 0;) {
            // The buffer is reused: 25,000,000 bytes go as 23 full parts of 1,048,576 and a last
            // one of 882,752.
            const size_t part = std::min<size_t>(left, buffer.size());
            if (!whole(connection, buffer.data(), part, command == 'u'))
                return;
            left -= static_cast<uint32_t>(part);
        }
        if (command == 'u')
            whole(connection, &command, 1, false);
    }
    ::close(connection);
}

// Runs on the partner's host, through the relay: "rtt toward back" in ms and Mbit/s.
int client(int port, double toward_mbit, double back_mbit)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The client dials loopback on its own host, at the port the parent gave to lead_to().
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<double> trips;
    char byte = 'p';
    for (int i = 0; i < 10; ++i) {
        const double start = now_ms();
        byte = 'p';
        if (!whole(fd, &byte, 1, false) || !whole(fd, &byte, 1, true))
            return 1;
        trips.push_back(now_ms() - start);
    }
    // Sorted for the median: of ten trips the one at index 5 is printed, so a single slow trip
    // does not shift the figure.
    std::sort(trips.begin(), trips.end());
    // about two seconds' worth at the rate asked about each way
    const auto transfer = [&](char command, double mbit) {
        // 100 Mbit/s gives 25,000,000 bytes; 0.2 Mbit/s would give 50,000 and is raised to 64,000,
        // so that a slow link still carries a measurable amount.
        uint32_t size = static_cast<uint32_t>(std::max(64e3, mbit * 1e6 / 8 * 2));
        std::vector<char> buffer(size);
        const double start = now_ms();
        whole(fd, &command, 1, false);
        whole(fd, reinterpret_cast<char *>(&size), 4, false);
        if (command == 'd')
            whole(fd, buffer.data(), size, true);
        else {
            whole(fd, buffer.data(), size, false);
            // send() returns once the data is in the local buffer; the answering byte shows that
            // the far side has taken all of it, and only then may the clock stop.
            whole(fd, &command, 1, true);
        }
        // Kilobits per millisecond are Mbit/s: 25,000,000 bytes in 2,000 ms make 100. The time
        // includes the link's delay, so a long round trip lowers the figure a little.
        return size * 8 / 1e3 / (now_ms() - start);
    };
    const double toward = transfer('d', toward_mbit);
    const double back = transfer('u', back_mbit);
    printf("%.2f %.2f %.2f\n", trips[trips.size() / 2], toward, back);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Must come before the parent's work, or the client would set up links of its own.
    if (arguments.value(1) == "--client")
        return client(arguments.value(2).toInt(), arguments.value(3).toDouble(), arguments.value(4).toDouble());
    const int at = arguments.indexOf("--profiles");
    const auto profiles = LinkProfile::named(at > 0 ? arguments.value(at + 1) : "lan,vpn,home,mobile,far");
    if (profiles.empty())
        return 2;
    PartnerLink::remove_stale();
    int failed = 0;
    for (const LinkProfile &profile : profiles) {
        if (!profile.far)
            continue;
        PartnerLink link(profile);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, PartnerLink::NEAR_ADDRESS, &address.sin_addr);
        // The port was left at 0, so bind() picks a free one and getsockname() reads it back into
        // address.
        socklen_t length = sizeof address;
        if (!link.ok() || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            fprintf(stderr, "%s: no link\n", qPrintable(profile.name));
            ++failed;
            ::close(listener);
            continue;
        }
        const int port = ntohs(address.sin_port);
        std::thread server([listener] {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0)
                serve(connection);
        });
        QProcess partner;
        // Errors pass through to the terminal; standard output is kept apart, as it is parsed
        // below.
        partner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (link.lead_to(port)) {
            // The rates are capped at 100, which keeps each transfer to 25 MB; a faster link can
            // still measure above that.
            partner.start(link.launcher().value(0),
                          link.launcher().mid(1) + QStringList{QCoreApplication::applicationFilePath(), "--client",
                                                               QString::number(port),
                                                               QString::number(std::min(profile.toward_mbit, 100.0)),
                                                               QString::number(std::min(profile.back_mbit, 100.0))});
            partner.waitForFinished(60000);
        }
        const QStringList figures = QString::fromUtf8(partner.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        // The shutdown above makes a waiting accept() return -1 if no client connected, so the
        // join does not hang on it.
        server.join();
        // The client prints only at its end, so a failed connection or echo, or a relay that was
        // not set up, shows here as too few figures.
        if (figures.size() != 3) {
            fprintf(stderr, "%s: nothing carried\n", qPrintable(profile.name));
            ++failed;
            continue;
        }
        printf("%-7s %-50s round trip %6.1f ms, toward the partner %7.2f Mbit/s, back %7.2f Mbit/s\n",
               qPrintable(profile.name), qPrintable(profile.description()), figures[0].toDouble(),
               figures[1].toDouble(), figures[2].toDouble());
        fflush(stdout);
    }
    return failed ? 1 : 0;
}
