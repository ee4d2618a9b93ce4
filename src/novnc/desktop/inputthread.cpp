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
#include <map>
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
    // Letting go never presses anything: kept when the queues are full.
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

namespace {

// Said once a run on the launcher's standard error, not for every key.
void tell_once(bool &told, const char *message)
{
    if (told)
        return;
    told = true;
    std::fputs(message, stderr);
    std::fflush(stderr);
}

} // namespace

void InputThread::run()
{
    using Clock = InputInjector::Clock;
    InputInjector injector;
    // each partner's events in their order, the partners served in turn
    std::map<std::string, std::deque<Event>> queues;
    size_t queued = 0;
    // a partner whose next key waits for a spare key, and until when
    std::map<std::string, Clock::time_point> waiting;
    std::string partial;
    bool told_not_a_key = false, told_harmful = false;

    const auto let_go_of_revoked = [&] {
        for (const std::string &client : injector.holding()) {
            if (!hands.may_act(client))
                injector.release(client);
        }
        // nobody may act: the layout is the user's own again
        if (!hands.anyone_may_act())
            injector.give_back_lent();
    };
    const auto ready = [&](const std::string &client, Clock::time_point now) {
        const auto wait = waiting.find(client);
        return wait == waiting.end() || wait->second <= now;
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        for (const auto &queue : queues) {
            if (ready(queue.first, now)) {
                timeout = 0;
                break;
            }
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(waiting[queue.first] - now).count();
            timeout = timeout < 0 ? static_cast<int>(until) : std::min(timeout, static_cast<int>(until));
        }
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
                    Event event = Event::parse(partial.substr(start, end - start));
                    start = end + 1;
                    if (event.kind != Event::Kind::None && (queued < MAX_QUEUED || event.lets_go())) {
                        queues[event.client].push_back(std::move(event));
                        ++queued;
                    }
                }
                partial.erase(0, start);
            }
        }
        const Clock::time_point served = Clock::now();
        // the spare keys the next presses need, lent together
        std::vector<unsigned long> upcoming;
        for (const auto &queue : queues) {
            for (const Event &event : queue.second) {
                if (upcoming.size() >= LOOK_AHEAD)
                    break;
                if (event.kind == Event::Kind::Key && event.down && hands.may_act(event.client))
                    upcoming.push_back(event.keysym);
            }
        }
        if (!upcoming.empty())
            injector.prepare(upcoming, served);
        // the user's word is read for each event, just before it is put on
        // the desktop: a partner who lost the right has nothing more land
        for (auto queue = queues.begin(); queue != queues.end();) {
            const std::string &client = queue->first;
            std::deque<Event> &events = queue->second;
            if (ready(client, served))
                waiting.erase(client);
            for (int handled = 0; handled < SLICE && !events.empty() && !waiting.count(client); ++handled) {
                const Event &event = events.front();
                if (hands.may_act(event.client)) {
                    if (event.kind == Event::Kind::Pointer) {
                        injector.pointer(event.client, event.x, event.y, event.mask);
                    } else {
                        switch (injector.key(event.client, event.keysym, event.down, served)) {
                        case InputInjector::Outcome::Later:
                            waiting[client] = std::max(served + std::chrono::milliseconds(1), injector.free_at());
                            continue;
                        case InputInjector::Outcome::NotAKey:
                            tell_once(told_not_a_key, "Партнёр прислал символ, которого нет ни на одной клавиатуре: "
                                                      "такие символы на рабочий стол не попадают.\n");
                            break;
                        case InputInjector::Outcome::Harmful:
                            tell_once(told_harmful, "Партнёр нажал клавишу, которая управляет X-сервером или "
                                                    "компьютером (завершение сеанса, переключение консоли): такие "
                                                    "клавиши не нажимаются.\n");
                            break;
                        default:
                            break;
                        }
                    }
                }
                events.pop_front();
                --queued;
            }
            queue = events.empty() ? queues.erase(queue) : std::next(queue);
        }
        injector.flush();
        // a choice made while these were put on the desktop: what the
        // partner pressed meanwhile is let go of now
        if (!queues.empty())
            continue;
        let_go_of_revoked();
        injector.flush();
    }
}
