// Questions to the kernel's socket diagnostics (NETLINK_SOCK_DIAG): which UNIX sockets are joined to which, without walking any table by hand.
#include "sockdiag.h"

#include "handles.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// TCP_ESTABLISHED, as the kernel reports a connected UNIX socket.
constexpr unsigned ESTABLISHED = 1;

bool send_request(int fd)
{
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = 1u << ESTABLISHED;
    message.request.udiag_show = UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof message);
}

// One answer's peer attribute; 0 when it has none.
unsigned long peer_of(const unix_diag_msg *answer, size_t length)
{
    size_t left = length - NLMSG_ALIGN(sizeof *answer);
    for (auto *attribute = reinterpret_cast<const rtattr *>(answer + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
            uint32_t peer = 0;
            std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
            return peer;
        }
    }
    return 0;
}

} // namespace

std::map<unsigned long, unsigned long> SockDiag::unix_peers()
{
    std::map<unsigned long, unsigned long> peers;
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid() || !send_request(fd.get()))
        return peers;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return peers;
        size_t left = static_cast<size_t>(received);
        for (auto *header = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
                return peers;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto *answer = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
            if (const unsigned long peer = peer_of(answer, header->nlmsg_len - NLMSG_HDRLEN))
                peers[answer->udiag_ino] = peer;
        }
    }
}
