// The proxy's private web root: the client's files without the private key, removed with the object.
#include "webroot.h"

#include "runprocesses.h"
#include "shell.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds a throwaway directory of symbolic links to the client's files, leaving out one name.
// Creation drops the object's earlier root, sweeps leftovers of ended runs, makes a fresh
// directory and links into it. The run's mark goes into the directory name, and the sweep reads it
// back to tell whether that launcher still lives. The member path is empty exactly while the
// object owns no directory.
std::string WebRoot::private_base()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // "/run/user/1000" passes if writable and searchable; a path with a space, or a relative one,
    // falls back to /tmp.
    if (runtime && runtime[0] == '/' && std::strlen(runtime) < 200 &&
        std::all_of(runtime, runtime + std::strlen(runtime),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-", c); }) &&
        ::access(runtime, W_OK | X_OK) == 0)
        return runtime;
    return "/tmp";
}

namespace {

const char *const PREFIX = "veskor-share-";
} // namespace

std::string WebRoot::run_directory_template(const std::string &kind)
{
    std::string mark = Shell::own_run_mark();
    // The mark must contain a colon: "812:5567" becomes "812-5567", which remove_abandoned turns
    // back.
    mark[mark.find(':')] = '-';
    return private_base() + "/" + PREFIX + mark + (kind.empty() ? "" : "-" + kind) + "-XXXXXX";
}

namespace {

// Removes a web root: only links inside, then the directory itself.
void remove_tree(const std::string &root)
{
    if (DIR *dir = ::opendir(root.c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // unlink takes away the link itself, never its target, so the client's own files stay.
            if (name != "." && name != "..")
                ::unlink((root + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(root.c_str());
}

// Web roots of this user's runs that ended without their clean-up; their
// names hold the launcher's pid and start time.
void remove_abandoned(const std::string &base)
{
    DIR *dir = ::opendir(base.c_str());
    if (!dir)
        return;
    const std::string prefix = PREFIX;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "<pid>-<start time>-XXXXXX"
        std::string mark = name.substr(prefix.size());
        // For "812-5567-Ab12Cd" the first and last dashes enclose the start time, giving
        // "812:5567"; a name with fewer than two dashes is passed over.
        const auto first = mark.find('-');
        const auto last = mark.rfind('-');
        if (first == std::string::npos || last == first)
            continue;
        mark = mark.substr(0, first) + ":" + mark.substr(first + 1, last - first - 1);
        // lstat does not follow links, so a link bearing such a name is not taken for a directory;
        // the owner check matters in /tmp, which users share.
        struct stat info {};
        const std::string path = base + "/" + name;
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
            !RunProcesses::launcher_alive(mark))
            remove_tree(path);
    }
    ::closedir(dir);
}

} // namespace

WebRoot::CreateFailedException::CreateFailedException(const std::string &message) : std::runtime_error(message) {}

WebRoot::~WebRoot()
{
    remove();
}

void WebRoot::create(const std::string &client_directory, const std::string &excluded_name)
{
    remove();
    // the page the partner opens: without it there is no client to serve
    DIR *client = ::access((client_directory + "vnc.html").c_str(), R_OK) == 0 ? ::opendir(client_directory.c_str()) : nullptr;
    if (!client)
        throw CreateFailedException("Клиент noVNC не найден в " + client_directory + ".");
    remove_abandoned(private_base());
    std::string made = run_directory_template("");
    if (!::mkdtemp(made.data())) {
        // Kept before closedir, which may overwrite errno.
        const int error = errno;
        ::closedir(client);
        throw CreateFailedException("Не удалось создать каталог для клиента noVNC: " + std::string(std::strerror(error)) +
                                    ".");
    }
    // Recorded before linking, so that remove() can find a half-filled directory.
    root = made;
    bool linked = true;
    while (dirent *entry = ::readdir(client)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == excluded_name)
            continue;
        if (::symlink((client_directory + name).c_str(), (root + "/" + name).c_str()) != 0)
            linked = false;
    }
    ::closedir(client);
    // One failed link spoils the whole root: it is removed and the object is empty again before
    // the throw.
    if (!linked) {
        remove();
        throw CreateFailedException("Не удалось подготовить каталог для клиента noVNC.");
    }
}

void WebRoot::remove()
{
    // Makes repeated calls harmless, as when the destructor follows an explicit remove().
    if (root.empty())
        return;
    remove_tree(root);
    root.clear();
}
