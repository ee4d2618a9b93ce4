// Questions to the kernel's socket diagnostics (NETLINK_SOCK_DIAG): which UNIX sockets are joined to which, and which TCP sockets listen on a port, without walking any table by hand.
#include "sockdiag.h"

#include "handles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel's TCP states, as it also reports connected UNIX sockets.
constexpr unsigned ESTABLISHED = 1;
constexpr unsigned LISTEN = 10;

// Sends one dump request and hands each answer of at least `answer_size`
// to `each`; false when the kernel could not be asked or answered with an
// error.
bool send_dump(const void *request, size_t size, size_t answer_size, const std::function<void(const nlmsghdr *)> &each)
{
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid())
        return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), request, size, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(size))
        return false;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        size_t left = static_cast<size_t>(received);
        for (auto *header = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(answer_size))
                each(header);
        }
    }
}

// The same for a request of the sock_diag family (unix_diag_req, inet_diag_req_v2).
template <typename Request>
bool dump(const Request &request, size_t answer_size, const std::function<void(const nlmsghdr *)> &each)
{
    struct {
        nlmsghdr header;
        Request request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request = request;
    return send_dump(&message, sizeof message, answer_size, each);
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
    unix_diag_req request{};
    request.sdiag_family = AF_UNIX;
    request.udiag_states = 1u << ESTABLISHED;
    request.udiag_show = UDIAG_SHOW_PEER;
    std::map<unsigned long, unsigned long> peers;
    dump(request, sizeof(unix_diag_msg), [&](const nlmsghdr *header) {
        const auto *answer = static_cast<const unix_diag_msg *>(NLMSG_DATA(header));
        if (const unsigned long peer = peer_of(answer, header->nlmsg_len - NLMSG_HDRLEN))
            peers[answer->udiag_ino] = peer;
    });
    return peers;
}

std::optional<std::vector<unsigned long>> SockDiag::tcp_listeners(int port)
{
    std::vector<unsigned long> inodes;
    for (const int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = static_cast<__u8>(family);
        request.sdiag_protocol = IPPROTO_TCP;
        // only the listening sockets: the kernel skips its connection hash
        request.idiag_states = 1u << LISTEN;
        request.id.idiag_sport = htons(static_cast<uint16_t>(port));
        const bool answered = dump(request, sizeof(inet_diag_msg), [&](const nlmsghdr *header) {
            const auto *answer = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (answer->idiag_state == LISTEN && ntohs(answer->id.idiag_sport) == port && answer->idiag_inode != 0)
                inodes.push_back(answer->idiag_inode);
        });
        if (!answered)
            return std::nullopt;
    }
    return inodes;
}
