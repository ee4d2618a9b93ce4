// Loaded into the VNC server (LD_PRELOAD) so that its sleeps between polls of
// the screen end as soon as the desktop changes. x11vnc sleeps by select() on
// no descriptors; such a select here also waits on the named pipe given in
// VESKOR_SERVER_WAKE, where the launcher writes whenever the X server reports
// a change; the sleep that follows a wake is skipped, so that the server
// polls at once. Every other select is the C library's own.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

using Select = int (*)(int, fd_set *, fd_set *, fd_set *, timeval *);

Select real_select = nullptr;
int wake_fd = -1;
// x11vnc naps after a poll that found little, then sleeps its pause before
// the next poll: a wake ends the nap, and the pause right after it too.
bool woken = false;

__attribute__((constructor)) void open_wake_pipe()
{
    real_select = reinterpret_cast<Select>(::dlsym(RTLD_NEXT, "select"));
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
    pollfd wake{wake_fd, POLLIN, 0};
    const int ready = ::ppoll(&wake, 1, &sleep, nullptr);
    if (ready < 0)
        return -1;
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
