// Which TCP ports are taken, and holding a chosen port until its server takes it over.
#include "ports.h"

#include "processtable.h"
#include "text.h"

#include <algorithm>
#include <iterator>
#include <netinet/in.h>
#include "handles.h"

#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

const std::string Ports::GET_PORT_LIST = "netstat -ltn";

std::vector<int> Ports::parse_listing(const std::string &output)
{
    std::vector<int> ports;
    for (const auto &line : text::split_lines(output)) {
        std::istringstream fields(line);
        std::string proto, receive_queue, send_queue, local, foreign, state;
        if (!(fields >> proto >> receive_queue >> send_queue >> local >> foreign >> state) || state != "LISTEN")
            continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        const std::string port = local.substr(colon + 1);
        if (text::is_decimal(port) && std::stoi(port) <= 65535)
            ports.push_back(std::stoi(port));
    }
    return ports;
}

std::vector<int> Ports::claimed_by_starting_servers(const std::vector<pid_t> &except)
{
    // Another run that started a moment ago may not listen yet; its command
    // lines already name its ports.
    std::vector<int> ports;
    for (pid_t pid : ProcessTable::all_pids()) {
        if (std::find(except.begin(), except.end(), pid) != except.end())
            continue;
        // Words of the command line; a shell about to exec a server holds
        // the server's whole line in one argument.
        std::string command_line = ProcessTable::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        std::istringstream stream(command_line);
        const std::vector<std::string> words{std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
        const bool proxy = std::find(words.begin(), words.end(), "websockify") != words.end();
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i - 1] == "-rfbport" && text::is_decimal(words[i]))
                ports.push_back(std::stoi(words[i]));
            if (proxy) {
                // the listening port, and the target after its colon
                const std::string &word = words[i];
                const auto colon = word.rfind(':');
                if (text::is_decimal(word))
                    ports.push_back(std::stoi(word));
                else if (colon != std::string::npos && text::is_decimal(word.substr(colon + 1)))
                    ports.push_back(std::stoi(word.substr(colon + 1)));
            }
        }
    }
    return ports;
}

bool Ports::dual_stack_available()
{
    const UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.valid() && ProcessTable::read_file("/proc/sys/net/ipv6/bindv6only") == "0\n";
}

bool Ports::Reservation::take(int port, Scope scope)
{
    release();
    const bool ipv6 = scope == Scope::DualStack;
    UniqueFd socket_fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid())
        return false;
    int bound;
    if (ipv6) {
        // held on both families at once, as the proxy will listen
        const int both = 0;
        if (::setsockopt(socket_fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both) != 0)
            return false;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_any;
        bound = ::bind(socket_fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(scope == Scope::Loopback ? INADDR_LOOPBACK : INADDR_ANY);
        bound = ::bind(socket_fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    if (bound != 0)
        return false;
    fd = std::move(socket_fd);
    return true;
}

void Ports::Reservation::release()
{
    fd.reset();
}
