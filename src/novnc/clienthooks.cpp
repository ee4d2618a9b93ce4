// x11vnc's client hooks: the private pipes its -accept, -afteraccept and -gone commands speak through, and failed passwords in its log.
#include "clienthooks.h"

#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every failed VNC password leaves this in the server's log.
const char *const FAILURE_LINE = "authentication failed";

std::string server_log()
{
    const char *home = std::getenv("HOME");
    return home ? std::string(home) + "/.vnc/x11vnc.log" : std::string();
}

} // namespace

ClientHooks::SetupFailedException::SetupFailedException(const std::string &message) : std::runtime_error(message) {}

ClientHooks::~ClientHooks()
{
    for (int *fd : {&events, &answers}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!directory.empty()) {
        ::unlink((directory + "/events").c_str());
        ::unlink((directory + "/answers").c_str());
        ::rmdir(directory.c_str());
    }
}

void ClientHooks::create(const std::string &directory_template)
{
    std::string made = directory_template;
    if (!::mkdtemp(made.data()))
        throw SetupFailedException("Не удалось создать каталог для связи с сервером VNC: " +
                                   std::string(std::strerror(errno)) + ".");
    directory = made;
    const std::string events_path = directory + "/events", answers_path = directory + "/answers";
    // read and write ends held here: writers never block, readers never see
    // the end of the stream
    if (::mkfifo(events_path.c_str(), 0600) != 0 || ::mkfifo(answers_path.c_str(), 0600) != 0 ||
        (events = ::open(events_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0 ||
        (answers = ::open(answers_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
        throw SetupFailedException("Не удалось создать каналы для связи с сервером VNC: " +
                                   std::string(std::strerror(errno)) + ".");
    struct stat info {};
    log_offset = ::stat(server_log().c_str(), &info) == 0 ? info.st_size : 0;
}

std::string ClientHooks::server_options() const
{
    // single quotes: the variables are x11vnc's to expand when a hook runs
    const std::string events_path = directory + "/events", answers_path = directory + "/answers";
    // an answer names its client: one left over by a hook that never read
    // it is passed over, not taken for another client's
    return "-accept 'echo accept $RFB_CLIENT_ID >" + events_path + "; while read id a <" + answers_path +
           "; do test \"$id\" = \"$RFB_CLIENT_ID\" && break; done; test \"$a\" = yes' -afteraccept 'echo in $RFB_CLIENT_ID >" + events_path +
           "' -gone 'echo gone $RFB_CLIENT_ID $RFB_STATE >" + events_path + "'";
}

std::vector<ClientHooks::Event> ClientHooks::read_events()
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(events, buffer, sizeof buffer)) > 0)
        pending.append(buffer, static_cast<size_t>(n));
    std::vector<Event> found;
    const auto end = pending.rfind('\n');
    if (end == std::string::npos)
        return found;
    for (const std::string &line : text::split_lines(pending.substr(0, end + 1))) {
        std::istringstream words(line);
        std::string kind, client, state;
        words >> kind >> client >> state;
        if (kind == "accept")
            found.push_back({Event::Kind::Accept, client, {}});
        else if (kind == "in")
            found.push_back({Event::Kind::LoggedIn, client, {}});
        else if (kind == "gone")
            found.push_back({Event::Kind::Gone, client, state});
    }
    pending.erase(0, end + 1);
    return found;
}

void ClientHooks::answer(const std::string &client, bool admit)
{
    const std::string line = client + (admit ? " yes\n" : " no\n");
    ssize_t written;
    do {
        written = ::write(answers, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

int ClientHooks::new_logged_failures()
{
    const std::string log = server_log();
    struct stat info {};
    if (log.empty() || ::stat(log.c_str(), &info) != 0)
        return 0;
    // a restarted server starts its log afresh
    if (info.st_size < log_offset)
        log_offset = 0;
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string added;
    char buffer[8192];
    ssize_t n;
    while ((n = ::pread(fd, buffer, sizeof buffer, log_offset)) > 0) {
        added.append(buffer, static_cast<size_t>(n));
        log_offset += n;
    }
    ::close(fd);
    int failures = 0;
    for (size_t at = added.find(FAILURE_LINE); at != std::string::npos; at = added.find(FAILURE_LINE, at + 1))
        ++failures;
    return failures;
}
