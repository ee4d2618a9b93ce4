// A TCP relay that holds every chunk it reads for a fixed time before it
// writes it on, in both directions: the delay of a long link, which this
// kernel cannot add itself (no netem). It never drops data, so a link made
// with it has delay but no loss.
//
//   link_relay LISTEN_ADDRESS PORT TARGET_ADDRESS PORT HOLD_MS [ARRIVALS]
//
// With ARRIVALS, the file gets a line "MS BYTES" for each read of what the
// target sends (MS: milliseconds since the epoch), written as the relay ends:
// when the target's bytes reached the far end of the link.
//
// HOLD_MS given as "+N" holds nothing until the relay gets SIGUSR1, then N
// milliseconds: a link that becomes a long one once the partner is in.
// Prints "ready" on standard output once it listens; ends on SIGTERM.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

struct Chunk {
    double due;
    std::vector<char> bytes;
    size_t written = 0;
};

// One direction of a connection: read from `from`, held, written to `to`.
struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> held;
    bool ended = false; // `from` said no more
    bool closed = false; // `to` was told so
};

struct Connection {
    int a = -1, b = -1;
    Direction up, down; // a -> b, b -> a
    bool dead = false;
    ~Connection()
    {
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
    }
};

volatile sig_atomic_t stopping = 0;

volatile sig_atomic_t holding = 1;

void on_hold(int)
{
    holding = 1;
}

void on_term(int)
{
    stopping = 1;
}

void quick(int fd)
{
    // the relay adds only its hold: no Nagle wait on either side
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool resolve(const char *host, const char *port, sockaddr_storage &address, socklen_t &length)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host, port, &hints, &found) != 0 || !found)
        return false;
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

double epoch_ms()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Reads what is there into a new held chunk; false when the connection
// failed. Each read is noted in `arrivals` when given.
bool take(Direction &direction, double hold_ms, std::vector<std::pair<double, ssize_t>> *arrivals)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(direction.from, buffer, sizeof buffer);
        if (n > 0) {
            if (arrivals)
                arrivals->emplace_back(epoch_ms(), n);
            direction.held.push_back({now_ms() + hold_ms, std::vector<char>(buffer, buffer + n)});
            continue;
        }
        if (n == 0) {
            direction.ended = true;
            return true;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Writes the chunks whose time has come; false when the connection failed.
bool give(Direction &direction)
{
    const double now = now_ms();
    while (!direction.held.empty() && direction.held.front().due <= now) {
        Chunk &chunk = direction.held.front();
        const ssize_t n = ::send(direction.to, chunk.bytes.data() + chunk.written, chunk.bytes.size() - chunk.written,
                                 MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        chunk.written += static_cast<size_t>(n);
        if (chunk.written < chunk.bytes.size())
            return true;
        direction.held.pop_front();
    }
    if (direction.ended && direction.held.empty() && !direction.closed) {
        ::shutdown(direction.to, SHUT_WR);
        direction.closed = true;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s LISTEN_ADDRESS PORT TARGET_ADDRESS PORT HOLD_MS [ARRIVALS]\n", argv[0]);
        return 2;
    }
    const bool hold_later = argv[5][0] == '+';
    const double hold_ms = std::atof(argv[5] + (hold_later ? 1 : 0));
    if (hold_later)
        holding = 0;
    sockaddr_storage listen_address{}, target{};
    socklen_t listen_length = 0, target_length = 0;
    if (!resolve(argv[1], argv[2], listen_address, listen_length) || !resolve(argv[3], argv[4], target, target_length)) {
        fprintf(stderr, "link_relay: bad address\n");
        return 2;
    }
    struct sigaction action{};
    action.sa_handler = on_term;
    ::sigaction(SIGTERM, &action, nullptr);
    struct sigaction hold{};
    hold.sa_handler = on_hold;
    ::sigaction(SIGUSR1, &hold, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // a benchmark that dies leaves no relay behind
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    const int listener = ::socket(listen_address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&listen_address), listen_length) != 0 ||
        ::listen(listener, 64) != 0) {
        perror("link_relay: listen");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    std::vector<std::pair<double, ssize_t>> arrivals;
    std::vector<std::unique_ptr<Connection>> connections;
    while (!stopping) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        double next_due = -1;
        for (const auto &c : connections) {
            for (Direction *d : {&c->up, &c->down}) {
                short from_events = d->ended ? 0 : POLLIN;
                short to_events = 0;
                if (!d->held.empty()) {
                    const double due = d->held.front().due;
                    if (due <= now_ms())
                        to_events = POLLOUT;
                    else if (next_due < 0 || due < next_due)
                        next_due = due;
                }
                fds.push_back({d->from, from_events, 0});
                fds.push_back({d->to, to_events, 0});
            }
        }
        timespec timeout{};
        timespec *wait = nullptr;
        if (next_due >= 0) {
            const double rest = std::max(0.0, next_due - now_ms());
            timeout.tv_sec = static_cast<time_t>(rest / 1000);
            timeout.tv_nsec = static_cast<long>((rest - timeout.tv_sec * 1000.0) * 1e6);
            wait = &timeout;
        }
        if (::ppoll(fds.data(), fds.size(), wait, nullptr) < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            for (;;) {
                const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted < 0)
                    break;
                const int onward = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // a blocking connect: the far end is one short hop away
                if (::connect(onward, reinterpret_cast<sockaddr *>(&target), target_length) != 0) {
                    ::close(onward);
                    ::close(accepted);
                    continue;
                }
                quick(accepted);
                quick(onward);
                auto c = std::make_unique<Connection>();
                c->a = accepted;
                c->b = onward;
                c->up.from = c->down.to = accepted;
                c->up.to = c->down.from = onward;
                connections.push_back(std::move(c));
            }
        }
        // every connection is served at each turn; errors end the pair
        for (auto &c : connections) {
            for (Direction *d : {&c->up, &c->down}) {
                if (!d->ended && !take(*d, holding ? hold_ms : 0, d == &c->down && argc == 7 ? &arrivals : nullptr))
                    c->dead = true;
                if (!give(*d))
                    c->dead = true;
            }
            if (c->up.closed && c->down.closed)
                c->dead = true;
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const std::unique_ptr<Connection> &c) { return c->dead; }),
                          connections.end());
    }
    ::close(listener);
    if (argc == 7) {
        FILE *file = std::fopen(argv[6], "w");
        if (!file)
            return 1;
        for (const auto &[at, bytes] : arrivals)
            std::fprintf(file, "%.1f %zd\n", at, bytes);
        std::fclose(file);
    }
    return 0;
}
