// Owners of kernel handles (a file descriptor, a directory stream), closed with their owner on every path.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    int release()
    {
        const int held = fd;
        fd = -1;
        return held;
    }
    void reset(int other = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }

private:
    int fd = -1;
};

// A named pipe made at `path`, only the user's, with both its ends held by
// the descriptor returned (non-blocking): a writer never blocks or fails for
// want of a reader, and this end never sees the end of the stream. Invalid
// when it could not be made.
inline UniqueFd held_named_pipe(const std::string &path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        return UniqueFd();
    return UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

// The entries of a directory, "." and ".." left out; empty when it cannot be opened.
class DirectoryStream {
public:
    explicit DirectoryStream(const std::string &path) : dir(::opendir(path.c_str())) {}
    ~DirectoryStream()
    {
        if (dir)
            ::closedir(dir);
    }
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;

    bool opened() const { return dir != nullptr; }
    // The next entry's name into `name`; false at the end.
    bool next(std::string &name)
    {
        while (dir) {
            const dirent *entry = ::readdir(dir);
            if (!entry)
                return false;
            name = entry->d_name;
            if (name != "." && name != "..")
                return true;
        }
        return false;
    }

private:
    DIR *dir;
};
