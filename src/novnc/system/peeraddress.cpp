// A partner's network address: read from the kernel's socket tables, shown as people write it, and grouped as the front door counts it.
#include "peeraddress.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>

namespace {

bool hex_digits(const std::string &text)
{
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

std::optional<PeerAddress> PeerAddress::from_kernel(const std::string &hex)
{
    if ((hex.size() != 8 && hex.size() != 32) || !hex_digits(hex))
        return std::nullopt;
    // the kernel prints each 32-bit word of the address in host order
    std::array<unsigned char, 16> raw{};
    for (size_t word = 0; word < hex.size() / 8; ++word) {
        const uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
        std::memcpy(raw.data() + word * 4, &value, 4);
    }
    PeerAddress address;
    address.bytes = raw;
    address.ipv4 = hex.size() == 8;
    return address.unmapped();
}

PeerAddress PeerAddress::unmapped() const
{
    const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (ipv4 || std::memcmp(bytes.data(), mapped_prefix, 12) != 0)
        return *this;
    // a partner reaching a dual-stack listener over IPv4
    PeerAddress address;
    address.ipv4 = true;
    std::memcpy(address.bytes.data(), bytes.data() + 12, 4);
    return address;
}

std::optional<PeerAddress> PeerAddress::from_text(const std::string &text)
{
    PeerAddress address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.ipv4 = true;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1)
        return address.unmapped();
    return std::nullopt;
}

std::string PeerAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ipv4 ? AF_INET : AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

bool PeerAddress::is_loopback() const
{
    static const std::array<unsigned char, 16> ipv6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return ipv4 ? bytes[0] == 127 : bytes == ipv6_loopback;
}

std::string PeerAddress::group() const
{
    // every loopback address is this machine: one local user could
    // otherwise appear as millions of partners
    if (is_loopback())
        return LOOPBACK_GROUP;
    if (ipv4)
        return text();
    PeerAddress prefix = *this;
    std::fill(prefix.bytes.begin() + 8, prefix.bytes.end(), 0);
    return prefix.text() + "/64";
}

std::string PeerAddress::network() const
{
    if (is_loopback())
        return LOOPBACK_GROUP;
    PeerAddress prefix = *this;
    if (ipv4) {
        prefix.bytes[3] = 0;
        return prefix.text() + "/24";
    }
    std::fill(prefix.bytes.begin() + 6, prefix.bytes.end(), 0);
    return prefix.text() + "/48";
}
