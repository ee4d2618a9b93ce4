// A process's TCP connections looked at through the process itself (pidfd_getfd): their ends and resent data, without walking the kernel's connection tables.
#include "processsockets.h"

#include "handles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// By their system calls: the C library's declarations of these are not
// usable from C++ in this release.
int pidfd_open(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Gives this process a descriptor of its own for the same open socket that number `fd` names in
// the target process; on failure -1, with errno left for tcp_of() to tell the cases apart.
int pidfd_getfd(int pidfd, int fd)
{
    return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
}

// A failed query gives -1, which matches no family or type tcp_of() accepts and differs from the 0
// it wants of SO_ACCEPTCONN, so a socket that cannot be asked is passed over.
int option(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// Address and port of a socket's end.
bool end_of(const sockaddr_storage &end, PeerAddress &address, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (end.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(end);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (end.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(end);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    } else {
        return false;
    }
    const auto parsed = PeerAddress::from_text(text);
    if (parsed)
        address = *parsed;
    return bool(parsed);
}

} // namespace

std::optional<std::vector<ProcessSockets::Connection>> ProcessSockets::tcp_of(pid_t pid)
{
    const UniqueFd process(pidfd_open(pid));
    // ESRCH means the process is gone and so holds nothing, which is an empty list; other errors
    // mean it could not be looked at.
    if (!process.valid())
        return errno == ESRCH ? std::optional<std::vector<Connection>>(std::vector<Connection>()) : std::nullopt;
    std::vector<Connection> found;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DirectoryStream descriptors(fds);
    for (std::string name; descriptors.next(name);) {
        char target[64];
        const ssize_t n = ::readlink((fds + "/" + name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        // readlink() writes no terminator; the byte kept back in its size argument leaves room for
        // this one.
        target[n] = '\0';
        Connection connection;
        // A link such as "socket:[48213]" gives inode 48213; files, pipes and devices do not match
        // and are skipped.
        if (std::sscanf(target, "socket:[%lu]", &connection.inode) != 1)
            continue;
        // a copy of the process's descriptor, closed at once: the connection
        // itself is left as it is
        const UniqueFd socket(pidfd_getfd(process.get(), std::atoi(name.c_str())));
        if (!socket.valid()) {
            // These refuse the whole method, not one descriptor; going on would return a list that
            // wrongly reads as no connections.
            if (errno == EPERM || errno == ENOSYS)
                return std::nullopt;
            continue; // closed meanwhile
        }
        const int domain = option(socket.get(), SOL_SOCKET, SO_DOMAIN);
        if ((domain != AF_INET && domain != AF_INET6) || option(socket.get(), SOL_SOCKET, SO_TYPE) != SOCK_STREAM ||
            option(socket.get(), SOL_SOCKET, SO_ACCEPTCONN) != 0)
            continue;
        sockaddr_storage local{}, remote{};
        socklen_t local_length = sizeof local, remote_length = sizeof remote;
        PeerAddress local_address;
        int remote_port = 0;
        // getpeername() fails on a socket without a partner, which keeps unconnected ones out. The
        // local address is parsed only because end_of() fills both parts; just its port is kept.
        if (::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&local), &local_length) != 0 ||
            ::getpeername(socket.get(), reinterpret_cast<sockaddr *>(&remote), &remote_length) != 0 ||
            !end_of(local, local_address, connection.local_port) || !end_of(remote, connection.remote_address, remote_port))
            continue;
        tcp_info info{};
        socklen_t info_length = sizeof info;
        // When this fails the connection is still listed, with retransmits 0 and silent_ms -1.
        if (::getsockopt(socket.get(), IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0) {
            connection.retransmits = info.tcpi_retransmits;
            connection.silent_ms = info.tcpi_last_data_recv;
        }
        found.push_back(connection);
    }
    return found;
}
