/*
 * Occupies a TCP port by binding and listening on it without ever accepting, and frees it on
 * destruction.
 */
#include "portholder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

PortHolder::PortHolder(int family, const char *address, int port)
{
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Address reuse lets the bind succeed although old connections on the port linger in
    // TIME_WAIT.
    int yes = 1, no = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, address, &a.sin6_addr);
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    // bound is true only if listening succeeded too; a failure at any step leaves it false, so
    // check it before relying on the port.
    bound = bound && ::listen(fd, 4) == 0;
}

PortHolder::~PortHolder()
{
    if (fd >= 0)
        ::close(fd);
}
