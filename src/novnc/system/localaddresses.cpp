// This machine's own addresses, every interface's (link-local included): whoever connects from one of them is on this machine, as one from loopback is.
#include "localaddresses.h"

#include "peeraddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

std::vector<std::string> LocalAddresses::read()
{
    std::vector<std::string> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        // written the one way the rest of the program writes addresses
        if (const auto address = PeerAddress::from_text(text)) {
            const std::string shown = address->text();
            if (std::find(addresses.begin(), addresses.end(), shown) == addresses.end())
                addresses.push_back(shown);
        }
    }
    ::freeifaddrs(list);
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}
