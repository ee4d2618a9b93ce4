// The places in the guessing budget that every run of this user took lately: a file in ~/.vnc that each run's launcher reads and writes under a lock, so that all the runs together keep to one budget.
#include "guessledger.h"

#include "handles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sys/file.h>
#include <vector>

namespace {

// The file is a line a place, "MILLISECONDS RUN", only places of the last
// window: a few dozen lines at most.
const size_t LONGEST_FILE = 64 * 1024;

bool read_all(int fd, std::string &text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0 || text.size() > LONGEST_FILE)
            return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string &text)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

template <typename Change> void GuessLedger::update(long long since_ms, long long until_ms, Change change)
{
    const auto old = [since_ms](const Place &place) { return place.at_ms <= since_ms; };
    own.erase(std::remove_if(own.begin(), own.end(), old), own.end());
    UniqueFd file;
    if (!path.empty())
        file.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    int locked = -1;
    if (file.valid()) {
        while ((locked = ::flock(file.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    std::string text;
    if (locked != 0 || !read_all(file.get(), text)) {
        // the file cannot be used: this run keeps to the budget on its own
        std::vector<Place> places(own.begin(), own.end());
        change(places);
        return;
    }
    std::vector<Place> places;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        char *rest = nullptr;
        errno = 0;
        const long long at = std::strtoll(text.c_str() + start, &rest, 10);
        const long by = std::strtol(rest, nullptr, 10);
        if (errno == 0 && rest != text.c_str() + start && at > since_ms && at <= until_ms && by > 0)
            places.push_back({at, static_cast<pid_t>(by)});
        start = end + 1;
    }
    if (!change(places))
        return;
    std::string listing;
    for (const Place &place : places)
        listing += std::to_string(place.at_ms) + " " + std::to_string(place.run) + "\n";
    // a failed write leaves the places of the others as they were read
    write_all(file.get(), listing);
}

int GuessLedger::count(long long now_ms, long long window_ms)
{
    int counted = 0;
    // another run's clock reads a moment later than this one's: a place of
    // the window after now is kept, none further
    update(now_ms - window_ms, now_ms + window_ms, [&](std::vector<Place> &places) {
        counted = static_cast<int>(places.size());
        return false;
    });
    return counted;
}

bool GuessLedger::take_if_fewer(int limit, long long now_ms, long long window_ms)
{
    bool taken = false;
    update(now_ms - window_ms, now_ms + window_ms, [&](std::vector<Place> &places) {
        taken = static_cast<int>(places.size()) < limit;
        if (taken)
            places.push_back({now_ms, run});
        return taken;
    });
    if (taken)
        own.push_back({now_ms, run});
    return taken;
}

void GuessLedger::give_back(long long taken_ms)
{
    const auto mine = [&](const Place &place) { return place.at_ms == taken_ms && place.run == run; };
    const auto found = std::find_if(own.begin(), own.end(), mine);
    if (found == own.end())
        return;
    own.erase(found);
    // every other place is kept as it is
    update(std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), [&](std::vector<Place> &places) {
        const auto listed = std::find_if(places.begin(), places.end(), mine);
        if (listed == places.end())
            return false;
        places.erase(listed);
        return true;
    });
}
