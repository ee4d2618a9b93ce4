// The kernel's answer on listening TCP sockets, against the sockets' own
// inodes and the kernel's text tables: only a listener on the asked port,
// of either family, counts; a bound socket, a connection and another port's
// listener do not.
#include "sockdiag.h"
#include "sockettable.h"

#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int tcp(int family)
{
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A TCP socket of this test, closed when it goes.
struct Socket {
    int fd = -1;
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    unsigned long inode() const
    {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
    }

    // Binds to loopback (IPv6 sockets take both families) at `port`, 0 for
    // any; returns the port bound.
    int bind(int family, int port)
    {
        int no = 0;
        if (family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_storage address{};
        socklen_t size;
        if (family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&address);
            in->sin_family = AF_INET;
            in->sin_port = htons(static_cast<uint16_t>(port));
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof *in;
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(static_cast<uint16_t>(port));
            in6->sin6_addr = in6addr_any;
            size = sizeof *in6;
        }
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0)
            return -1;
        size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return -1;
        return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    }
};

std::vector<unsigned long> sorted(std::vector<unsigned long> inodes)
{
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

// The same question put to /proc/net/tcp{,6}.
std::vector<unsigned long> from_tables(int port)
{
    std::vector<unsigned long> inodes;
    for (const auto &listener : SocketTable::listeners()) {
        if (listener.port == port)
            inodes.push_back(listener.inode);
    }
    return sorted(inodes);
}

} // namespace

class TestSockDiag : public QObject {
    Q_OBJECT

private slots:
    void listeners_on_a_port_data()
    {
        QTest::addColumn<int>("family");
        QTest::newRow("IPv4") << AF_INET;
        QTest::newRow("IPv6, both families") << AF_INET6;
    }

    void listeners_on_a_port()
    {
        QFETCH(int, family);
        Socket listener(tcp(family));
        const int port = listener.bind(family, 0);
        QVERIFY(port > 0);

        // bound, not yet listening: the proxy has not started to accept
        auto before = SockDiag::tcp_listeners(port);
        QVERIFY(before.has_value());
        QVERIFY(before->empty());

        QCOMPARE(::listen(listener.fd, 4), 0);
        // a connection to it, and its accepted end, share the port
        Socket client(tcp(family));
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        QCOMPARE(::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&address), &size), 0);
        if (family == AF_INET6)
            reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr = in6addr_loopback;
        QCOMPARE(::connect(client.fd, reinterpret_cast<sockaddr *>(&address), size), 0);
        Socket accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        QVERIFY(accepted.fd >= 0);
        // another port's listener
        Socket other(tcp(family));
        QVERIFY(other.bind(family, 0) > 0);
        QCOMPARE(::listen(other.fd, 4), 0);

        const auto asked = SockDiag::tcp_listeners(port);
        QVERIFY(asked.has_value());
        QCOMPARE(sorted(*asked), std::vector<unsigned long>{listener.inode()});
        QCOMPARE(sorted(*asked), from_tables(port));
    }

    void both_families_on_one_port()
    {
        // an IPv4 socket and an IPv6-only one may hold the same port
        Socket ipv4(tcp(AF_INET));
        const int port = ipv4.bind(AF_INET, 0);
        QVERIFY(port > 0);
        Socket ipv6(tcp(AF_INET6));
        int yes = 1;
        QCOMPARE(::setsockopt(ipv6.fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes), 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(static_cast<uint16_t>(port));
        any.sin6_addr = in6addr_any;
        QCOMPARE(::bind(ipv6.fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
        QCOMPARE(::listen(ipv4.fd, 4), 0);
        QCOMPARE(::listen(ipv6.fd, 4), 0);

        const auto asked = SockDiag::tcp_listeners(port);
        QVERIFY(asked.has_value());
        QCOMPARE(sorted(*asked), sorted({ipv4.inode(), ipv6.inode()}));
        QCOMPARE(sorted(*asked), from_tables(port));
    }
};

QTEST_APPLESS_MAIN(TestSockDiag)
#include "tst_sockdiag.moc"
