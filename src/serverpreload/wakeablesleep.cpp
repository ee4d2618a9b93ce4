// Loaded into the VNC server (LD_PRELOAD) so that its sleeps between polls of
// the screen end as soon as the desktop changes. x11vnc sleeps by select() on
// no descriptors; such a select here also waits on the named pipe given in
// VESKOR_SERVER_WAKE, where the launcher writes whenever the X server reports
// a change; the sleep that follows a wake is skipped, so that the server
// polls at once. Such a sleep also ends when a connection the server accepted
// has something to read (a partner's key waits for no poll: x11vnc reads its
// clients only between sleeps). Every other select is the C library's own.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Select = int (*)(int, fd_set *, fd_set *, fd_set *, timeval *);
using Accept = int (*)(int, sockaddr *, socklen_t *);
using Accept4 = int (*)(int, sockaddr *, socklen_t *, int);
using Close = int (*)(int);

Select real_select = nullptr;
Accept real_accept = nullptr;
Accept4 real_accept4 = nullptr;
Close real_close = nullptr;
// the connections the server accepted and has not closed: its partners
constexpr int MOST_CONNECTIONS = 64;
int connections[MOST_CONNECTIONS];
int connection_count = 0;

void remember(int fd)
{
    if (fd >= 0 && connection_count < MOST_CONNECTIONS)
        connections[connection_count++] = fd;
}

void forget(int fd)
{
    for (int i = 0; i < connection_count; ++i) {
        if (connections[i] == fd) {
            connections[i] = connections[--connection_count];
            return;
        }
    }
}
int wake_fd = -1;
// x11vnc naps after a poll that found little, then sleeps its pause before
// the next poll: a wake ends the nap, and the pause right after it too.
bool woken = false;

__attribute__((constructor)) void open_wake_pipe()
{
    real_select = reinterpret_cast<Select>(::dlsym(RTLD_NEXT, "select"));
    real_accept = reinterpret_cast<Accept>(::dlsym(RTLD_NEXT, "accept"));
    real_accept4 = reinterpret_cast<Accept4>(::dlsym(RTLD_NEXT, "accept4"));
    real_close = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    if (const char *path = std::getenv("VESKOR_SERVER_WAKE"))
        wake_fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // the server's own children (its hooks' shells) sleep as they always do
    ::unsetenv("VESKOR_SERVER_WAKE");
    ::unsetenv("LD_PRELOAD");
}

} // namespace

extern "C" __attribute__((visibility("default"))) int select(int nfds, fd_set *readable, fd_set *writable,
                                                             fd_set *exceptional, timeval *timeout)
{
    if (nfds != 0 || readable || writable || exceptional || !timeout || wake_fd < 0)
        return real_select(nfds, readable, writable, exceptional, timeout);
    if (woken) {
        woken = false;
        return 0;
    }
    const timespec sleep{timeout->tv_sec, timeout->tv_usec * 1000L};
    pollfd watched[1 + MOST_CONNECTIONS];
    watched[0] = {wake_fd, POLLIN, 0};
    for (int i = 0; i < connection_count; ++i)
        watched[1 + i] = {connections[i], POLLIN, 0};
    const int ready = ::ppoll(watched, static_cast<nfds_t>(1 + connection_count), &sleep, nullptr);
    if (ready < 0)
        return -1;
    const pollfd &wake = watched[0];
    if (ready > 0 && !wake.revents) {
        // a partner's input: the server reads it at once, then sleeps again as it would
        return 0;
    }
    if (ready > 0 && (wake.revents & POLLIN)) {
        // one wake for all the changes written so far
        char drained[256];
        while (::read(wake_fd, drained, sizeof drained) > 0) {
        }
        woken = true;
    } else if (ready > 0) {
        // nobody holds the other end any more: plain sleeps from now on,
        // this one too
        ::close(wake_fd);
        wake_fd = -1;
        return real_select(0, nullptr, nullptr, nullptr, timeout);
    }
    // as select after its timeout; x11vnc does not read the time left
    return 0;
}

extern "C" __attribute__((visibility("default"))) int accept(int fd, sockaddr *address, socklen_t *length)
{
    const int accepted = real_accept(fd, address, length);
    remember(accepted);
    return accepted;
}

extern "C" __attribute__((visibility("default"))) int accept4(int fd, sockaddr *address, socklen_t *length, int flags)
{
    const int accepted = real_accept4(fd, address, length, flags);
    remember(accepted);
    return accepted;
}

extern "C" __attribute__((visibility("default"))) int close(int fd)
{
    forget(fd);
    return real_close(fd);
}
