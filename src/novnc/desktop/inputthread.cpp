// The partners' input on a thread of its own: the server's input stream read as it comes, each event put on the desktop only if its partner may act at that moment, and everything a partner holds let go of once they may not.
#include "inputthread.h"

#include "inputinjector.h"
#include "systemerror.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// One line of the stream: "Keysym CLIENT DOWN KEYSYM NAME HINT" or
// "Pointer CLIENT X Y MASK HINT"; a negative client is one the server
// holds to watching only.
struct Event {
    enum class Kind { None, Key, Pointer } kind = Kind::None;
    std::string client;
    bool down = false;
    unsigned long keysym = 0;
    int x = 0, y = 0, mask = 0;

    static Event parse(const std::string &line)
    {
        std::istringstream words(line);
        std::string kind;
        long number = 0;
        Event event;
        if (!(words >> kind >> number) || number <= 0)
            return event;
        char id[24];
        std::snprintf(id, sizeof id, "0x%lx", number);
        event.client = id;
        if (kind == "Keysym") {
            int down = 0;
            if (words >> down >> event.keysym) {
                event.kind = Kind::Key;
                event.down = down != 0;
            }
        } else if (kind == "Pointer") {
            if (words >> event.x >> event.y >> event.mask)
                event.kind = Kind::Pointer;
        }
        return event;
    }
    // Letting go never presses anything: kept when the queue is full.
    bool lets_go() const { return (kind == Kind::Key && !down) || (kind == Kind::Pointer && mask == 0); }
};

void drain(int fd)
{
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

InputThread::InputThread(int fd, Hands &acting) : input_fd(fd), hands(acting)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError("Не удалось создать канал для ввода партнёров");
    wake_read = UniqueFd(ends[0]);
    wake_write = UniqueFd(ends[1]);
    const int wake = wake_write.get();
    hands.on_revoked([wake] {
        // a full pipe already holds a wake
        ssize_t written;
        do {
            written = ::write(wake, "!", 1);
        } while (written < 0 && errno == EINTR);
    });
    // the launcher's signals reach its main thread's self-pipe, never this one
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    worker = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

InputThread::~InputThread()
{
    hands.on_revoked(nullptr);
    stopping = true;
    ssize_t written;
    do {
        written = ::write(wake_write.get(), "x", 1);
    } while (written < 0 && errno == EINTR);
    if (worker.joinable())
        worker.join();
}

void InputThread::run()
{
    using Clock = std::chrono::steady_clock;
    InputInjector injector;
    std::deque<std::string> queued;
    std::string partial;
    // a key was lent to a symbol just now: the queue's first event waits
    bool settling = false;
    Clock::time_point settled_at;

    const auto let_go_of_revoked = [&] {
        for (const std::string &client : injector.holding()) {
            if (!hands.may_act(client))
                injector.release(client);
        }
        // nobody may act: the layout is the user's own again
        if (!hands.anyone_may_act())
            injector.give_back_lent();
    };

    for (;;) {
        int timeout = -1;
        if (settling)
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(settled_at - Clock::now()).count() + 1));
        else if (!queued.empty())
            timeout = 0;
        pollfd fds[2] = {{wake_read.get(), POLLIN, 0}, {input_fd, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            drain(wake_read.get());
            if (stopping)
                break;
            let_go_of_revoked();
        }
        if (fds[1].revents & POLLIN) {
            char buffer[16384];
            ssize_t n;
            while ((n = ::read(input_fd, buffer, sizeof buffer)) > 0) {
                partial.append(buffer, static_cast<size_t>(n));
                size_t start = 0, end;
                while ((end = partial.find('\n', start)) != std::string::npos) {
                    std::string line = partial.substr(start, end - start);
                    start = end + 1;
                    if (queued.size() < MAX_QUEUED || Event::parse(line).lets_go())
                        queued.push_back(std::move(line));
                }
                partial.erase(0, start);
            }
        }
        if (settling && Clock::now() < settled_at)
            continue;
        settling = false;
        // the user's word is read for each event, just before it is put on
        // the desktop: a partner who lost the right has nothing more land
        for (int handled = 0; handled < SLICE && !queued.empty() && !settling; ++handled) {
            const Event event = Event::parse(queued.front());
            if (event.kind == Event::Kind::None || !hands.may_act(event.client)) {
                queued.pop_front();
                continue;
            }
            if (event.kind == Event::Kind::Pointer) {
                injector.pointer(event.client, event.x, event.y, event.mask);
            } else if (injector.key(event.client, event.keysym, event.down) == InputInjector::Outcome::Settling) {
                // pressed once the applications know the new binding
                settling = true;
                settled_at = Clock::now() + std::chrono::milliseconds(InputInjector::LEND_SETTLE_MS);
                continue;
            }
            queued.pop_front();
        }
        injector.flush();
        // a choice made while these were put on the desktop: what the
        // partner pressed meanwhile is let go of now
        if (!queued.empty() || settling)
            continue;
        let_go_of_revoked();
        injector.flush();
    }
}
