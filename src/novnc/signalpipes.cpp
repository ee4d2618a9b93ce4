// The launcher's signals brought into its loop: a self-pipe for SIGINT, SIGTERM and SIGHUP, and one for children that ended.
#include "signalpipes.h"

#include "systemerror.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};
// A byte for every child that ended, for the supervision of the servers.
int child_pipe[2] = {-1, -1};

void write_byte(int fd, unsigned char byte)
{
    // A signal can land between a failed call and the caller's look at errno, so the write must
    // leave errno as it was.
    const int saved_errno = errno;
    // The result is dropped on purpose: the pipe is non-blocking, so a full one loses this byte
    // instead of hanging the handler, and the bytes already in it keep it readable.
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

void child_ended(int)
{
    write_byte(child_pipe[1], 0);
}

} // namespace

void SignalPipes::install(void (*handler)(int))
{
    const char *const failure = "Не удалось установить обработчики сигналов";
    // Calling this again keeps the existing pipes, so descriptors already given to the loop stay
    // valid.
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError(failure);
    if (child_pipe[0] < 0 && ::pipe2(child_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError(failure);
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signum : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(signum, &action, nullptr) != 0)
            throw SystemError(failure);
    }
    action.sa_handler = child_ended;
    // Children that merely stop or continue raise no SIGCHLD.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (::sigaction(SIGCHLD, &action, nullptr) != 0)
        throw SystemError(failure);
}

void SignalPipes::note(int signum)
{
    write_byte(signal_pipe[1], static_cast<unsigned char>(signum));
}

int SignalPipes::signals_fd()
{
    return signal_pipe[0];
}

int SignalPipes::children_fd()
{
    return child_pipe[0];
}

bool SignalPipes::signal_pending()
{
    pollfd pipe_end{signal_pipe[0], POLLIN, 0};
    // A zero timeout makes this a look without waiting; the byte stays for take_signals().
    return ::poll(&pipe_end, 1, 0) > 0;
}

int SignalPipes::take_signals()
{
    int first = 0;
    unsigned char received;
    // Reads until the non-blocking pipe is empty. SIGINT followed by SIGTERM returns 2, and the 15
    // is discarded.
    while (::read(signal_pipe[0], &received, 1) == 1) {
        if (!first)
            first = received;
    }
    return first;
}

void SignalPipes::drain_children()
{
    unsigned char bytes[64];
    while (::read(child_pipe[0], bytes, sizeof bytes) > 0) {
    }
}
