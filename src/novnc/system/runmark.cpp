// A run's mark: the launcher's pid and start time, carried by the run's processes and named in its private directories.
#include "runmark.h"

#include "processtable.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>
#include <vector>

const char *const RunMark::ENVIRONMENT = "VESKOR_SHARE_RUN";
// directory_template() writes this prefix and of_directory() looks for it, so directories made
// under another prefix are not recognised.
const char *const RunMark::DIRECTORY_PREFIX = "veskor-share-";

namespace {

// An empty word is refused. The cast matters because the character tests are undefined for
// negative char values.
bool all_of(const std::string &word, int (*accepts)(int))
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) { return accepts(static_cast<unsigned char>(c)); });
}

// Empty parts are kept, so the number of parts is one more than the separators and callers can
// check the shape by counting.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::optional<RunMark> from_numbers(const std::string &pid, const std::string &start_time)
{
    // The length limits come before the conversions: 9 digits fit a 32-bit pid and 19 fit an
    // unsigned 64-bit number, so neither conversion can throw.
    if (!all_of(pid, ::isdigit) || pid.size() > 9 || !all_of(start_time, ::isdigit) || start_time.size() > 19)
        return std::nullopt;
    RunMark mark;
    mark.pid = static_cast<pid_t>(std::stol(pid));
    mark.start_time = std::stoull(start_time);
    return mark;
}

} // namespace

// The mark is made at the first call and kept from then on, so a process forked after that still
// sees its parent's mark.
const RunMark &RunMark::own()
{
    // Never destroyed: the clean-up at exit() still reads it.
    static const RunMark *const mark = [] {
        ProcessTable::Status self;
        ProcessTable::read_status(::getpid(), self);
        auto *made = new RunMark;
        made->pid = ::getpid();
        made->start_time = self.start_time;
        return made;
    }();
    return *mark;
}

std::string RunMark::text() const
{
    return std::to_string(pid) + ":" + std::to_string(start_time);
}

std::optional<RunMark> RunMark::parse(const std::string &text)
{
    const auto parts = split(text, ':');
    return parts.size() == 2 ? from_numbers(parts[0], parts[1]) : std::nullopt;
}

bool RunMark::alive() const
{
    ProcessTable::Status status;
    // Comparing the start time keeps a reused pid from passing for the old launcher; a zombie
    // counts as ended though its /proc entry remains.
    return pid > 0 && ProcessTable::read_status(pid, status) && status.start_time == start_time && status.state != 'Z';
}

// The kind must be lowercase letters only, or of_directory() will not read the name back; a dash
// in it would add a part.
std::string RunMark::directory_template(const std::string &base, const std::string &kind) const
{
    return base + "/" + DIRECTORY_PREFIX + std::to_string(pid) + "-" + std::to_string(start_time) +
           (kind.empty() ? "" : "-" + kind) + "-XXXXXX";
}

std::optional<RunMark> RunMark::of_directory(const std::string &name)
{
    const std::string prefix = DIRECTORY_PREFIX;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    // pid, start time, an optional kind, and mkdtemp's six characters
    const auto parts = split(name.substr(prefix.size()), '-');
    // "812-99120-tls-a1B2c3" splits into four parts with the kind third; without a kind there are
    // three. The pid and start time come first either way.
    if (parts.size() < 3 || parts.size() > 4 || parts.back().size() != 6 || !all_of(parts.back(), ::isalnum) ||
        (parts.size() == 4 && !all_of(parts[2], ::islower)))
        return std::nullopt;
    return from_numbers(parts[0], parts[1]);
}
